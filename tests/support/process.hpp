#pragma once
// Child processes of the tests: a spawned program with its standard output on a
// pipe, shell commands, captured command output, and ffprobe's frame count.
// Each object belongs to the test thread that made it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqtest {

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

// Runs a shell command; its exit status (-1 when it could not run).
int runCommand(const std::string& command);

// Runs argv (argv[0] looked up in PATH) with standard input from /dev/null, standard error inherited, and gives
// what it wrote on standard output. After timeoutSeconds the command is killed. exitStatus receives the exit
// code, or -1 when the command was killed or could not be started.
std::string runCapture(const std::vector<std::string>& argv, int timeoutSeconds, int* exitStatus = nullptr);

// Video frames that ffprobe decodes from url (the first video stream), or -1 when it gives no count.
// extraArgs go before the input, e.g. {"-read_intervals", "%+8"} to bound a live read.
long ffprobeCountFrames(const std::string& url, const std::vector<std::string>& extraArgs = {},
                        int timeoutSeconds = 120);

// Number of threads of this process (from /proc/self/task).
int threadCount();

// Spawns argv with standard input and output bound to the given descriptors
// (stdinFd -1: /dev/null; stdoutFd -1: inherited). Throws std::runtime_error.
pid_t spawnWith(const std::vector<std::string>& argv, int stdinFd, int stdoutFd);
// Reaps pid, waiting at most graceSeconds; then SIGTERM, and SIGKILL when it
// still runs after five more seconds.
void endChild(pid_t pid, double graceSeconds);

}  // namespace vqtest
