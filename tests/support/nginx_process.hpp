#pragma once
// nginx (Debian's package) as a static HTTP origin for tests and benchmarks: one
// process in the foreground (no daemon, no master) on 127.0.0.1, with a prefix
// folder of its own for its configuration, logs and temporary files. Also the
// three-variant HLS set it serves, made once by ffmpeg into a shared folder.
// An NginxProcess belongs to the test thread that made it.
#include "support/files.hpp"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vqtest {

// One line of the access log.
struct AccessEntry {
    std::string uri;         // $request_uri, as requested
    int status = 0;
    std::string cookie;      // $http_cookie ("-" when none)
    std::string userAgent;  // $http_user_agent
    std::uint64_t bytes = 0; // $body_bytes_sent
};

class NginxProcess {
public:
    // Serves root at "/" on 127.0.0.1:port (0: a free port is picked; when it is
    // taken before nginx binds it, another one is tried). serverExtra is put
    // inside the server block (locations, limit_rate...), httpExtra inside the
    // http block. Returns once nginx accepts connections; throws
    // std::runtime_error when it does not start.
    explicit NginxProcess(const std::string& root, const std::string& serverExtra = std::string(), int port = 0,
                           const std::string& httpExtra = std::string());
    ~NginxProcess();
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    int port() const { return port_; }
    std::string hostPort() const;                     // "127.0.0.1:<port>"
    std::string url(const std::string& target) const;  // "http://127.0.0.1:<port>" + target
    std::string prefix() const { return prefix_.str(); }

    // The requests served so far, oldest first.
    std::vector<AccessEntry> accessLog() const;

    // Ends nginx (fast shutdown) and reaps it; the port stops answering. The
    // prefix folder stays until the destructor.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    bool launch(int port);

    std::string root_;
    std::string serverExtra_;
    std::string httpExtra_;
    TempDir prefix_{"vq-nginx"};
    int port_ = 0;
    pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound, then released).
int freePort();

// The folder of a three-variant VOD HLS set: "master.m3u8" naming "v0/index.m3u8"
// (480x270), "v1/index.m3u8" (320x180) and "v2/index.m3u8" (256x144), each with
// six 2-second MPEG-TS chunks "seg000.ts" ... "seg005.ts" at 25 frames per
// second (300 frames per variant). Made once with ffmpeg under $VQ_MEDIA_DIR (or
// the temporary folder) and reused; safe against parallel callers. Throws
// std::runtime_error when ffmpeg fails.
std::string hlsMediaFolder();
constexpr long kHlsMediaFrames = 300;
constexpr int kHlsMediaChunks = 6;

}  // namespace vqtest
