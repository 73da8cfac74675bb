#pragma once
// Child processes of the tests: a spawned program with its standard output on a
// pipe, shell commands, captured command output, and ffprobe's frame count.
// Each object belongs to the test thread that made it. A child started here
// leads a process group of its own and is killed when the thread that started
// it ends, so none outlives a test process that was killed or timed out: start
// children from a thread that outlives them (the test's own).
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vqtest {

// A child process, standard input /dev/null; killed (SIGKILL, with its process
// group) and reaped when destroyed if still running.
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
    // Limits here and below are scaled by the tests' time budget (time_budget.hpp).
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
// what it wrote on standard output. After timeoutSeconds (scaled) the command is killed, with its process group. exitStatus receives the exit
// code, or -1 when the command was killed or could not be started.
std::string runCapture(const std::vector<std::string>& argv, int timeoutSeconds, int* exitStatus = nullptr);

// Video frames that ffprobe decodes from url (the first video stream), or -1 when it gives no count.
// extraArgs go before the input, e.g. {"-read_intervals", "%+8"} to bound a live read.
long ffprobeCountFrames(const std::string& url, const std::vector<std::string>& extraArgs = {},
                        int timeoutSeconds = 120);

// Ids of this process's threads (from /proc/self/task).
std::set<int> threadIds();
// Threads listed now that are not in `before`.
std::set<int> threadsSince(const std::set<int>& before);
// Waits (within the tests' time budget) until no thread outside `before` is
// listed: a thread stays in /proc/self/task a moment after its join returned,
// so a count taken right after a join races the kernel.
bool threadsEndedSince(const std::set<int>& before);

// Spawns argv with standard input and output bound to the given descriptors
// (stdinFd -1: /dev/null; stdoutFd -1: inherited). Throws std::runtime_error.
pid_t spawnWith(const std::vector<std::string>& argv, int stdinFd, int stdoutFd);
// Reaps pid, waiting at most graceSeconds; then SIGTERM to its process group,
// and SIGKILL when it still runs after five more seconds.
void endChild(pid_t pid, double graceSeconds);

}  // namespace vqtest
