// vqproxy: runs the streaming proxy in the foreground until SIGINT or SIGTERM.
#include "vqproxy.h"

#include <csignal>
#include <cstdio>

int main() {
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
