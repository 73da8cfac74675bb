/*
 * Runs a private nginx on loopback for tests and builds the HLS media it serves. The constructor
 * writes a config into a prefix directory, spawns nginx in the foreground and polls until its port
 * accepts connections. When it picks ports itself, it tries fresh ones. The access log uses a
 * tab-separated format, and accessLog reads it back into entries. hlsMediaFolder makes a
 * three-variant HLS set with ffmpeg once per parent directory, shared between processes through a
 * lock file.
 */
#include "support/nginx_process.hpp"

#include "support/http_client.hpp"
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace vqtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

// The ephemeral port is released at once, so another socket may take it before nginx binds; the
// constructor's retries cover that case.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind an ephemeral port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// root is made absolute because nginx resolves a relative root against the -p prefix, not the
// test's working directory.
NginxProcess::NginxProcess(const std::string& root, const std::string& serverExtra, int port,
                             const std::string& httpExtra)
    : root_(fs::absolute(root).string()), serverExtra_(serverExtra), httpExtra_(httpExtra) {
    // The config's temp paths all lie under tmp, so that directory is made first.
    fs::create_directories(prefix_.path() / "tmp");
    // A port of 0 means pick one: up to five ports from freePort are tried. A port given is tried
    // once. If every try fails, the constructor throws.
    const int tries = port == 0 ? 5 : 1;
    for (int i = 0; i < tries; ++i) {
        if (launch(port == 0 ? freePort() : port)) return;
    }
    throw std::runtime_error("nginx did not start");
}

NginxProcess::~NginxProcess() { stop(); }

bool NginxProcess::launch(int port) {
    const std::string conf = prefix_.str() + "/nginx.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        // daemon off and master_process off keep nginx as the single spawned process, so the pid
        // held here is the server itself and signals reach it directly.
        out << "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid " << prefix_.str() << "/nginx.pid;\n"
               "error_log " << prefix_.str() << "/error.log warn;\n"
               "events { worker_connections 1024; }\n"
               "http {\n"
               "    include /etc/nginx/mime.types;\n"
               "    default_type application/octet-stream;\n"
               "    sendfile on;\n"
               "    tcp_nodelay on;\n"
               "    keepalive_timeout 5;\n"
               "    log_format vq \"$request_uri\\t$status\\t$http_cookie\\t$http_user_agent\\t$body_bytes_sent\";\n"
               "    access_log " << prefix_.str() << "/access.log vq;\n"
               "    client_body_temp_path " << prefix_.str() << "/tmp/body;\n"
               "    proxy_temp_path " << prefix_.str() << "/tmp/proxy;\n"
               "    fastcgi_temp_path " << prefix_.str() << "/tmp/fastcgi;\n"
               "    uwsgi_temp_path " << prefix_.str() << "/tmp/uwsgi;\n"
               "    scgi_temp_path " << prefix_.str() << "/tmp/scgi;\n"
            << httpExtra_ << "\n"
            << "    server {\n"
               "        listen 127.0.0.1:" << port << ";\n"
               "        root " << root_ << ";\n"
            << serverExtra_ << "\n"
            << "    }\n"
               "}\n";
    }
    std::vector<std::string> argv = {"nginx", "-c", conf, "-p", prefix_.str() + "/", "-e",
                                     prefix_.str() + "/error.log"};
    const pid_t pid = spawnWith(argv, -1, -1);

    const auto deadline = Clock::now() + patience(std::chrono::seconds(10));
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // it could not bind or read its config
        // A port that accepts a connection shows that nginx has read its config and bound.
        if (portListening(port)) {
            pid_ = pid;
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    // A child that neither exits nor listens in time is killed and reaped, and the caller may then
    // try another port.
    endChild(pid, 10.0);
    return false;
}

void NginxProcess::stop() {
    // pid_ is positive only after a successful launch and is reset to -1 here, so stop may be
    // called more than once.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    endChild(pid_, 10.0);
    pid_ = -1;
}

std::string NginxProcess::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string NginxProcess::url(const std::string& target) const { return "http://" + hostPort() + target; }

// Each line holds the five tab-separated fields of the log format written in launch: URI, status,
// cookie, user agent and bytes sent. Lines with fewer fields are skipped, and extra fields are
// ignored.
std::vector<AccessEntry> NginxProcess::accessLog() const {
    std::vector<AccessEntry> entries;
    std::ifstream in(prefix_.str() + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', pos);
            fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        if (fields.size() < 5) continue;
        AccessEntry e;
        e.uri = fields[0];
        e.status = std::atoi(fields[1].c_str());
        e.cookie = fields[2];
        e.userAgent = fields[3];
        e.bytes = std::strtoull(fields[4].c_str(), nullptr, 10);
        entries.push_back(e);
    }
    return entries;
}

std::string hlsMediaFolder() {
    // VQ_MEDIA_DIR, when set and not empty, picks the parent folder; otherwise the system temp
    // directory is used.
    const char* dir = std::getenv("VQ_MEDIA_DIR");
    const fs::path parent = dir && *dir ? fs::path(dir) : fs::temp_directory_path();
    const fs::path folder = parent / "vq-test-hls3-v1";
    // A finished set is known by its master playlist, which exists in the folder only after the
    // rename below.
    if (fs::exists(folder / "master.m3u8")) return folder.string();
    fs::create_directories(parent);

    const std::string lock_path = folder.string() + ".lock";
    // The lock file lets concurrent test processes build the set once: the others block on flock
    // and then find the master playlist.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open " + lock_path);
    struct unlock_at_end {
        int fd;
        ~unlock_at_end() {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    } guard{lock};
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Checked again under the lock, since another process may have finished the set while this one
    // waited.
    if (fs::exists(folder / "master.m3u8")) return folder.string();

    // The set is built in a folder named after this process's id and then renamed into place
    // whole, so a reader never sees half a set.
    const fs::path tmp = parent / (".tmp-vq-test-hls3-" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    fs::create_directories(tmp);
    const std::string out = tmp.string();
    int status = -1;
    // The inputs are 12 s long and -hls_time is 2, which gives six segments per variant, seg000 to
    // seg005. -g 50 at 25 frames a second puts a keyframe every 2 s, so segments can cut on time.
    runCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                 "-f", "lavfi", "-i", "testsrc2=size=480x270:rate=25:duration=12",
                 "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=12",
                 "-filter_complex",
                 "[0:v]format=yuv420p,split=3[a][b][c];[a]scale=480:270[v0];[b]scale=320:180[v1];"
                 "[c]scale=256:144[v2]",
                 "-map", "[v0]", "-map", "[v1]", "-map", "[v2]", "-map", "1:a", "-map", "1:a", "-map", "1:a",
                 "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
                 "-b:v:0", "900k", "-maxrate:v:0", "900k", "-bufsize:v:0", "900k",
                 "-b:v:1", "500k", "-maxrate:v:1", "500k", "-bufsize:v:1", "500k",
                 "-b:v:2", "250k", "-maxrate:v:2", "250k", "-bufsize:v:2", "250k",
                 "-c:a", "aac", "-b:a", "64k", "-ac", "2",
                 "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                 "-hls_segment_filename", out + "/v%v/seg%03d.ts", "-master_pl_name", "master.m3u8",
                 "-var_stream_map", "v:0,a:0 v:1,a:1 v:2,a:2", out + "/v%v/index.m3u8"},
                300, &status);
    for (int v = 0; v < 3; ++v) {
        const fs::path last = tmp / ("v" + std::to_string(v)) / "seg005.ts";
        // Each of v0, v1 and v2 must end at seg005.ts with no seg006.ts, matching the six segments
        // above. Otherwise the partial set is removed and the error is thrown.
        if (status != 0 || !fs::exists(last) || fs::exists(tmp / ("v" + std::to_string(v)) / "seg006.ts")) {
            fs::remove_all(tmp, ignored);
            throw std::runtime_error("ffmpeg did not make the HLS set (exit " + std::to_string(status) + ")");
        }
    }
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::rename(tmp, folder);
    return folder.string();
}

}  // namespace vqtest
