// vqproxy: runs the streaming proxy in the foreground until SIGINT or SIGTERM.
#include "proxy/control.hpp"
#include "proxy/vqproxy.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* USAGE =
    "Usage: vqproxy [--help | --version]\n"
    "\n"
    "Runs the streaming proxy in the foreground until SIGINT (Ctrl-C) or SIGTERM.\n"
    "It listens on port 8081 of every interface and logs to standard error.\n"
    "Prefetch caches go to $HOME/tmp/vqp.\n"
    "\n"
    "Players ask it for:\n"
    "  http://127.0.0.1:8081/vqplay.m3u8?url=ADDRESS   HLS session\n"
    "  http://127.0.0.1:8081/vqplay?url=ADDRESS        transport-stream session\n"
    "  http://127.0.0.1:8081/vqstatus                  status and errors (JSON)\n"
    "where ADDRESS is the percent-encoded address of the operator's stream, with its\n"
    "\"bands\" key (kbit/s values joined by \".\").\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n";

enum class command_line { run, help, version, refused };

// What the command line asks for; `refused_at` receives the index of the first
// argument that is not taken.
command_line read_command_line(int argc, char** argv, int& refused_at) {
    if (argc <= 1) return command_line::run;
    const char* option = argv[1];
    command_line asked = command_line::refused;
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) asked = command_line::help;
    if (std::strcmp(option, "--version") == 0 || std::strcmp(option, "-V") == 0) asked = command_line::version;
    refused_at = asked == command_line::refused ? 1 : 2;
    return argc > 2 ? command_line::refused : asked;
}

int run_daemon() {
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

}  // namespace

int main(int argc, char** argv) {
    int refused_at = 0;
    switch (read_command_line(argc, argv, refused_at)) {
    case command_line::help:
        std::fputs(USAGE, stdout);
        return 0;
    case command_line::version:
        std::printf("vqproxy %s\n", velquor::proxy::proxy_version());
        return 0;
    case command_line::refused:
        std::fprintf(stderr, "vqproxy: unknown option or argument '%s'\n\n%s", argv[refused_at], USAGE);
        return 2;
    case command_line::run:
        break;
    }
    return run_daemon();
}
