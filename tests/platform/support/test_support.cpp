#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vqtest {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp replaces the six trailing X characters in place, so the pattern is copied into a
    // writable, NUL-terminated buffer and the real path is read back from it after the call.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside a destructor; a folder that
    // cannot be removed is left behind without any report.
    fs::remove_all(path_, ec);
}

TempHome::TempHome() : dir_("vqhome") {
    // HOME may be unset; previous_ then stays empty and the destructor unsets HOME instead of
    // setting it to an empty string.
    if (const char* home = std::getenv("HOME")) previous_ = home;
    ::setenv("HOME", dir_.path().c_str(), 1);
}

TempHome::~TempHome() {
    if (previous_) {
        ::setenv("HOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    // As with TempHome, an unset variable leaves previous_ empty, so the destructor removes the
    // variable rather than leaving it set to an empty value.
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

StderrGuard::StderrGuard() {
    // Buffered stdio output is flushed before descriptor 2 is duplicated, so text written before
    // the guard cannot end up wherever descriptor 2 points later.
    std::fflush(stderr);
    // If dup fails, saved_ stays negative and the destructor leaves descriptor 2 as it is.
    saved_ = ::dup(STDERR_FILENO);
}

StderrGuard::~StderrGuard() {
    // Flushing first sends output still held in stdio's buffer to the redirected target before the
    // original descriptor is put back over it.
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

void StderrGuard::redirectTo(const fs::path& file) {
    std::fflush(stderr);
    // O_APPEND keeps earlier contents, so several redirections to the same file add to it rather
    // than overwrite each other.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // On success dup2 points descriptor 2 at the file and the temporary descriptor is closed; the
    // file stays open through descriptor 2.
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

std::string readAll(const fs::path& file) {
    // A file that cannot be opened gives an empty string; no error is reported.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& data) {
    // trunc replaces any earlier contents, and binary keeps bytes such as CR LF exactly as given.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // cond is checked before the deadline, so a condition that already holds returns true even
        // with a zero limit, and every sleep is followed by one more check.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, bool pipeStdout) {
    // The child's environment is this process's variables overlaid with env, where env wins on a
    // duplicate name; entries of environ without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& kv : env) merged[kv.first] = kv.second;
    std::vector<std::string> envStrings;
    for (const auto& kv : merged) envStrings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // envp and argp point into envStrings and args, which must outlive the posix_spawnp call; argv
    // is copied because data() on a const string gives only const pointers.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (pipeStdout) {
        // O_CLOEXEC keeps both raw pipe ends out of the child; the child gets the write end only
        // through the dup2 file action, as its descriptor 1.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    // The child's standard input is a pipe that closes with this process.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with an empty signal mask, so signals blocked in the test process are not
    // blocked in the program under test.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag posix_spawnp ignores the mask set above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawnp(&pid_, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end is closed whatever the outcome, so reading out_ sees end
    // of file once the child closes its output or exits.
    if (pipeStdout) {
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    // posix_spawnp returns an error number instead of setting errno, and strerror turns that
    // number into the message.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    // status_ is set only after waitExit has reaped the child. A child that exited but was never
    // waited for is therefore still killed and reaped here, which keeps it from lingering as a
    // zombie.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
}

bool ChildProcess::signal(int sig) {
    // Nothing is sent once the child has been reaped, since its pid may by then belong to another
    // process.
    return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Lines already buffered are returned first, one per call and without the newline; text
        // after the last newline waits for more input.
        auto nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Without pipeStdout, out_ is -1 and the call returns nothing at once.
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or interruption loops back, and the recomputed time left then ends the
        // call once the deadline has passed.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        // End of file or a read error gives nothing; a last line without a newline stays in
        // buffered_.
        if (n <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
    // A reaped status is cached, since a second waitpid on the same pid would fail.
    if (status_) return status_;
    waitFor(
        [&] {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // A child killed by a signal reports 128 plus the signal number, so SIGTERM (15)
                // gives 143.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            return false;
        },
        limit);
    // Still empty if the child did not end within limit.
    return status_;
}

namespace {

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Both the loopback address and the port are put into network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<HttpReply> rawGet(int port, const std::string& target,
                                std::chrono::milliseconds limit) {
    int fd = connectLoopback(port);
    if (fd < 0) return std::nullopt;
    // Under HTTP/1.0 the server closes the connection after its reply, and that close is how the
    // loop below knows the reply is complete.
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process; a short send also counts as failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[8192];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // recv returning 0 means the server closed the connection, which ends the reply.
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto end = data.find("\r\n\r\n");
    // A reply needs a status line starting with HTTP/ and a blank line ending its head; anything
    // else gives nothing.
    if (end == std::string::npos || data.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    HttpReply reply;
    reply.head = data.substr(0, end);
    reply.body = data.substr(end + 4);
    // The status is the number after the first space, so "HTTP/1.0 200 OK" gives 200.
    reply.status = std::atoi(data.c_str() + data.find(' ') + 1);
    return reply;
}

bool portListening(int port) {
    int fd = connectLoopback(port);
    // The connection is closed at once without sending anything.
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

void run(const std::string& command) {
    // std::system runs the command through the shell, which the 2>/dev/null redirections rely on;
    // any nonzero result throws.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void makeCert(const fs::path& dir, const std::string& name, const std::string& san) {
    std::string d = dir.string();
    // Makes a new unencrypted P-256 key (because of -nodes) and a signing request, both named
    // after name inside dir.
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" +
        name + ".key -out " + d + "/" + name + ".csr -subj /CN=" + name + " 2>/dev/null");
    // The extension file gives the certificate its subject alternative names, marks it as not a CA
    // and limits it to server use, so a TLS client matches it against the host it connects to.
    writeFile(dir / (name + ".ext"), "subjectAltName=" + san +
                                         "\nbasicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n");
    // The CA made in shared() signs the request; -CAcreateserial writes a serial file next to
    // ca.pem on first use.
    run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/" + name + ".pem -days 2 -extfile " + d + "/" +
        name + ".ext 2>/dev/null");
}

}  // namespace

const TestCa& TestCa::shared() {
    // Function-local statics build the folder and certificates on the first call only, and the
    // folder outlives ca because statics are destroyed in reverse order of construction.
    static TempDir dir("vqca");
    static TestCa ca = [] {
        std::string d = dir.path().string();
        // The CA is self-signed, and its CA:TRUE and keyCertSign are marked critical so that it
        // may sign the two server certificates below.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            d + "/ca.key -out " + d + "/ca.pem -days 2 -subj '/CN=vq test CA' " +
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
            " 2>/dev/null");
        makeCert(dir.path(), "server", "IP:127.0.0.1,DNS:localhost");
        // Signed by the same CA but naming only another host, so a client that trusts the CA must
        // still refuse it on the host name.
        makeCert(dir.path(), "wrong", "DNS:wrong.invalid");
        TestCa made;
        made.caFile = dir.path() / "ca.pem";
        made.serverCert = dir.path() / "server.pem";
        made.serverKey = dir.path() / "server.key";
        made.wrongCert = dir.path() / "wrong.pem";
        made.wrongKey = dir.path() / "wrong.key";
        return made;
    }();
    return ca;
}

namespace {

std::vector<std::string> standInArgs(const fs::path& cert, const fs::path& key) {
    std::vector<std::string> args = {"python3", std::string(VQ_TEST_SUPPORT_DIR) + "/standin_server.py"};
    // An empty cert means HTTP only, and key is passed only together with cert.
    if (!cert.empty()) {
        args.push_back("--cert");
        args.push_back(cert.string());
        args.push_back("--key");
        args.push_back(key.string());
    }
    return args;
}

}  // namespace

StandInServer::StandInServer(const fs::path& cert, const fs::path& key)
    : process_(standInArgs(cert, key), {}, true) {
    // The script's first output line is a JSON object holding its ports, so the constructor does
    // not return before the server has printed it.
    auto line = process_.readLine(std::chrono::milliseconds(15000));
    if (!line) throw std::runtime_error("stand-in server did not start");
    auto ports = nlohmann::json::parse(*line);
    http_ = ports["http"].get<int>();
    // https_ stays 0 unless the line holds a number for it.
    if (ports["https"].is_number()) https_ = ports["https"].get<int>();
}

std::string StandInServer::httpHost() const {
    return "127.0.0.1:" + std::to_string(http_);
}

std::string StandInServer::httpUrl(const std::string& target) const {
    return "http://" + httpHost() + target;
}

std::string StandInServer::httpsUrl(const std::string& target, const std::string& host) const {
    // The host is kept apart from the port, so a test can reach the HTTPS port under a name other
    // than the address.
    return "https://" + host + ":" + std::to_string(https_) + target;
}

nlohmann::json StandInServer::requests() const {
    // A failed or non-200 reply gives an empty array instead of throwing.
    auto reply = rawGet(http_, "/__requests");
    if (!reply || reply->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(reply->body);
}

bool matchesShape(const std::string& text, const std::string& shape) {
    // starShape is the last '*' seen and starText the text position where its run began; on a
    // mismatch that star takes one more character and matching resumes just after it.
    size_t t = 0, s = 0, starShape = std::string::npos, starText = 0;
    auto one = [](char c, char want) {
        if (want == '#') return c >= '0' && c <= '9';
        if (want == '%') return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        return c == want;
    };
    while (t < text.size()) {
        // A star first matches nothing: s moves past it while t stays.
        if (s < shape.size() && shape[s] == '*') {
            starShape = s++;
            starText = t;
        } else if (s < shape.size() && one(text[t], shape[s])) {
            ++t;
            ++s;
        } else if (starShape != std::string::npos) {
            s = starShape + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (s < shape.size() && shape[s] == '*') ++s;
    // Trailing stars may match nothing. Matching "ab12" against "a*#", the star ends up taking
    // "b1" and '#' takes the "2".
    return s == shape.size();
}

bool isUpperUuid(const std::string& text) {
    // Eight, four, four, four and twelve upper-case hex digits joined by hyphens, 36 characters in
    // all; lower-case letters do not match '%'.
    return matchesShape(text, "%%%%%%%%-%%%%-%%%%-%%%%-%%%%%%%%%%%%");
}

std::string escapeQuery(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char e[4];
            // Every other byte becomes '%' and two upper-case hex digits, so a space gives %20,
            // not '+'; e holds those three characters and the NUL.
            std::snprintf(e, sizeof e, "%%%02X", c);
            out += e;
        }
    }
    return out;
}

nlohmann::json readMailFile(const std::filesystem::path& file) {
    // The script gets the file as its argument and must print one JSON line; the reader is killed
    // and reaped when the function returns.
    ChildProcess reader({"python3", std::string(VQ_TEST_SUPPORT_DIR) + "/read_mail.py", file.string()}, {}, true);
    auto line = reader.readLine(std::chrono::milliseconds(20000));
    if (!line) throw std::runtime_error("read_mail.py gave no answer for " + file.string());
    return nlohmann::json::parse(*line);
}

}  // namespace vqtest
