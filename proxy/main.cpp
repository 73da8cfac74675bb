// vqproxy: runs the streaming proxy in the foreground until SIGINT or SIGTERM.
#include "proxy/control.hpp"
#include "proxy/vqproxy.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* USAGE =
    "Usage: vqproxy [--port N] | --help | --version\n"
    "\n"
    "Runs the streaming proxy in the foreground until SIGINT (Ctrl-C) or SIGTERM.\n"
    "It listens on port 8081 (or N) of the loopback interface and logs to standard error.\n"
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
    "  --port N       listen on port N (1-65535) instead of 8081, for instance beside\n"
    "                 a proxy that already serves 8081\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n";

enum class command_line { run, help, version, refused };

// A port number in decimal, 1 to 65535, as text; empty when it is none.
std::string port_argument(const char* text) {
    if (!text || !*text || std::strlen(text) > 5) return std::string();
    unsigned long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return std::string();
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    return value >= 1 && value <= 65535 ? std::to_string(value) : std::string();
}

// What the command line asks for; `port` receives the port to listen on and
// `refused_at` the index of the first argument that is not taken.
command_line read_command_line(int argc, char** argv, std::string& port, int& refused_at) {
    port = velquor::proxy::DEFAULT_PORT;
    if (argc <= 1) return command_line::run;
    const char* option = argv[1];
    command_line asked = command_line::refused;
    int taken = 1;
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) asked = command_line::help;
    if (std::strcmp(option, "--version") == 0 || std::strcmp(option, "-V") == 0) asked = command_line::version;
    if (std::strcmp(option, "--port") == 0) {
        port = port_argument(argc > 2 ? argv[2] : nullptr);
        if (port.empty()) {
            refused_at = 2;  // past the end when the number is missing
            return command_line::refused;
        }
        asked = command_line::run;
        taken = 2;
    }
    refused_at = asked == command_line::refused ? 1 : taken + 1;
    return argc > taken + 1 ? command_line::refused : asked;
}

int run_daemon(const std::string& port) {
    // Chunk bodies are megabytes, allocated and freed on every pool thread; with
    // one arena per thread the allocator keeps freed bodies of every arena, which
    // more than doubles the resident memory of a session. One arena keeps it to
    // what the sessions hold (measured by bench/sessions.sh, no loss of speed).
    mallopt(M_ARENA_MAX, 1);
    // Blocks of 256 KiB and more (chunk bodies, the transport-stream buffer, the
    // relay's stages) come from their own mappings and go back to the system when
    // freed. With the allocator's moving threshold they came from the heap after
    // the first chunk, and small allocations between them kept the heap from
    // shrinking: after many sessions the daemon held twice one session's memory
    // (measured by bench/sessions.sh, peak MiB).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Block the signals before any thread starts so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // A daemon that cannot listen serves nobody: it ends at once, after the
    // line that says why.
    if (!velquor::proxy::start_proxy_on(port)) {
        std::fputs("\nvqproxy: cannot listen, exiting\n", stderr);
        return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    stopProxy();
    std::fputs("\n", stderr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int refused_at = 0;
    std::string port;
    switch (read_command_line(argc, argv, port, refused_at)) {
    case command_line::help:
        std::fputs(USAGE, stdout);
        return 0;
    case command_line::version:
        std::printf("vqproxy %s\n", velquor::proxy::proxy_version());
        return 0;
    case command_line::refused:
        if (refused_at < argc)
            std::fprintf(stderr, "vqproxy: unknown option or argument '%s'\n\n%s", argv[refused_at], USAGE);
        else
            std::fprintf(stderr, "vqproxy: '%s' needs a port number (1-65535)\n\n%s", argv[refused_at - 1], USAGE);
        return 2;
    case command_line::run:
        break;
    }
    return run_daemon(port);
}
