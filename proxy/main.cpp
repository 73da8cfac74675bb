// vqproxy: runs the streaming proxy in the foreground until SIGINT or SIGTERM.
#include "proxy/vqproxy.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>

int main() {
    // Chunk bodies are megabytes, allocated and freed on every pool thread; with
    // one arena per thread the allocator keeps freed bodies of every arena, which
    // more than doubles the resident memory of a session. One arena keeps it to
    // what the sessions hold (measured by bench/sessions.sh, no loss of speed).
    mallopt(M_ARENA_MAX, 1);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Block the signals before any thread starts so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    startProxy();
    int received = 0;
    sigwait(&signals, &received);
    stopProxy();
    std::fputs("\n", stderr);
    return 0;
}
