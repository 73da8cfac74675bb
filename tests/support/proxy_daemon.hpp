#pragma once
// The vqproxy daemon as a child of the test, on a port of its own (--port) or as
// a newcomer starts it (no option, port 8081), with HOME in a folder of its own
// and its log in a file. Every wait on it is bounded. Used on the test's thread.
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vqtest {

class DaemonProcess {
public:
    static constexpr int default_port = 8081;

    // daemon: the vqproxy binary; port 0: the default port, without --port;
    // name: what its HOME and log are called after.
    DaemonProcess(const std::string& daemon, int port, const std::string& name)
        : port_(port == 0 ? default_port : port) {
        home_ = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(port);
        log_ = home_ + ".log";
        const std::string option = port == 0 ? std::string() : " --port " + std::to_string(port);
        const std::string command = "mkdir -p '" + home_ + "' && HOME='" + home_ + "' exec '" + daemon + "'" +
                                    option + " 2> '" + log_ + "'";
        try {
            pid_ = spawnWith({"sh", "-c", command}, -1, -1);  // dies with this process
        } catch (const std::runtime_error&) {
            pid_ = -1;
        }
    }
    // Asks the daemon to end; one that does not within its limit is killed.
    ~DaemonProcess() {
        if (pid_ <= 0 || exited_) return;
        ::kill(pid_, SIGTERM);
        if (exitStatus(std::chrono::seconds(10)) >= 0) return;
        endChild(pid_, 0);  // killed with its group, every wait bounded
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool serving() const {
        return pid_ > 0 && waitFor([this] {
                   return httpGet(port_, "/vqstatus", patience(std::chrono::seconds(1))).status == 200;
               }, std::chrono::seconds(20));
    }
    // The exit status once the daemon ended within limit (waitFor scales it); -1 while it runs.
    int exitStatus(std::chrono::milliseconds limit) {
        if (exited_) return status_;
        waitFor([this] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }, limit);
        return exited_ ? status_ : -1;
    }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // CPU time (user and system) the daemon used so far, in clock ticks.
    long long cpuTicks() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return utime + stime;
    }

private:
    int port_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string home_;
    std::string log_;
};

}  // namespace vqtest
