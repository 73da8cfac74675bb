#pragma once
// Helpers of the platform and app tests: a temporary home folder, standard error
// kept aside, child processes, the middleware stand-in server, a test CA made
// with the openssl command, and plain loopback HTTP probes.
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqtest {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vqtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME at a fresh folder for its lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Keeps the process's standard error (descriptor 2) and puts it back when
// destroyed, whatever the code under test pointed it at.
class StderrGuard {
public:
    StderrGuard();
    ~StderrGuard();
    // Points standard error at a file until restored.
    void redirectTo(const std::filesystem::path& file);

private:
    int saved_ = -1;
};

std::string readAll(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& data);

// Polls cond every 5 ms until it holds or the limit passes.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// A child process; killed (SIGKILL) and reaped when destroyed if still running.
class ChildProcess {
public:
    // argv[0] is the program (searched in PATH); env entries "NAME=VALUE" are
    // added to (or replace those of) this process's environment.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {}, bool pipeStdout = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool signal(int sig);
    // One line of standard output (with pipeStdout), waiting at most limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // The exit status (or 128 + signal) once it ended within the limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

struct HttpReply {
    int status = 0;
    std::string head;
    std::string body;
};

// A plain HTTP/1.0 GET to 127.0.0.1:port; nothing when it cannot connect or no
// whole reply comes within the limit.
std::optional<HttpReply> rawGet(int port, const std::string& target,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Whether a TCP connection to 127.0.0.1:port is accepted.
bool portListening(int port);

// Certificates made by a CA of the tests' own, once per process:
// server.pem for IP 127.0.0.1 and "localhost", wrong.pem for another host name.
struct TestCa {
    std::filesystem::path caFile;
    std::filesystem::path serverCert, serverKey;
    std::filesystem::path wrongCert, wrongKey;
    static const TestCa& shared();
};

// The middleware stand-in (tests/platform/support/standin_server.py).
class StandInServer {
public:
    // With a certificate and key it serves HTTPS on a second port as well.
    explicit StandInServer(const std::filesystem::path& cert = {},
                           const std::filesystem::path& key = {});
    int httpPort() const { return http_; }
    int httpsPort() const { return https_; }
    // "127.0.0.1:PORT"
    std::string httpHost() const;
    std::string httpUrl(const std::string& target) const;
    std::string httpsUrl(const std::string& target, const std::string& host = "127.0.0.1") const;
    // The requests the server saw, oldest first.
    nlohmann::json requests() const;

private:
    ChildProcess process_;
    int http_ = 0;
    int https_ = 0;
};

// Matches text against a shape: '#' a decimal digit, '%' an upper-case hex
// digit, '*' any run of characters (also none), any other character itself.
bool matchesShape(const std::string& text, const std::string& shape);
// An upper-case UUID text.
bool isUpperUuid(const std::string& text);

// A mail file as Python's own MIME parser reads it (read_mail.py): "to",
// "subject", "from", "date", "type", "defects", "crlf_only", "longest_line" and
// "parts" (each with "type", "charset", "disposition", "filename", "encoding",
// "text", "hex"). Throws std::runtime_error when the parser gives no answer.
nlohmann::json readMailFile(const std::filesystem::path& file);

// Percent-encodes every byte but unreserved ones (for query values of tests).
std::string escapeQuery(const std::string& text);

}  // namespace vqtest
