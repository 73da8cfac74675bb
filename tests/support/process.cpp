/*
 * Starts and ends the tests' child processes. launch is the single fork-and-exec path behind
 * spawnWith, ChildProcess and runCapture; runCommand goes through std::system instead. Ending a
 * child relies on reapUntil, which polls waitpid without blocking, and on endChildNow, which sends
 * SIGTERM and then SIGKILL to both the process group and the child. Deadlines built by deadlineIn
 * are multiplied by timeScale(). The thread helpers read /proc/self/task.
 */
#include "support/process.hpp"

#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vqtest {
namespace {

using Clock = std::chrono::steady_clock;

// poll needs an int, so the count is capped at 1,000,000 ms, and a deadline already passed gives
// 0.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
}

// A real-time limit of `seconds`, scaled by the tests' time budget.
Clock::time_point deadlineIn(double seconds) {
    // For example, 5.0 seconds with timeScale() at 2 gives 10,000,000 µs.
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * timeScale() * 1e6));
}

// Only spaces and tabs are stripped at the front, and \r as well at the end; a blank text gives
// "". For example, " 300\r" becomes "300".
std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Reaps `pid`, waiting at most until `deadline`; true when it was reaped (or is not our child any more).
bool reapUntil(pid_t pid, Clock::time_point deadline, int* status) {
    for (;;) {
        pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        // An error other than EINTR, such as ECHILD, ends the wait as reaped, so callers never
        // spin on a pid they cannot wait for.
        if (done < 0 && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void endChildNow(pid_t pid, int* status) {
    if (pid <= 0) return;
    // A deadline of now makes this one non-blocking check.
    if (reapUntil(pid, Clock::now(), status)) return;
    ::kill(-pid, SIGTERM);  // its group: a shell's children too
    ::kill(pid, SIGTERM);
    // The child gets 5 scaled seconds after SIGTERM, then up to 30 more after SIGKILL.
    if (reapUntil(pid, deadlineIn(5.0), status)) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    reapUntil(pid, deadlineIn(30.0), status);
}

// Starts argv (argv[0] looked up in PATH) with the given environment
// (nullptr: this process's) and standard input and output (stdinFd -1:
// /dev/null; stdoutFd -1: inherited). The child leads a process group of its
// own and is killed (SIGKILL) when the thread that started it ends, so it never
// outlives a test process that was killed or timed out; a shell it runs should
// `exec` its last command, or its grandchildren go only with the group.
pid_t launch(const std::vector<std::string>& argv, char** envp, int stdinFd, int stdoutFd) {
    if (argv.empty()) throw std::invalid_argument("spawn: empty argv");
    // execvpe takes non-const char*, so args points into these copies, which must outlive the
    // exec.
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    // The write end is CLOEXEC, so a successful exec closes it and the parent's read sees end of
    // file.
    int report[2];  // the child's exec error, if any; closed by a successful exec
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Taken before fork so that the child can compare it with getppid.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl ran sends no death signal, so this check ends such an
        // orphan.
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
        // The signal mask survives exec, so it is cleared to start the program with no signals
        // blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(127);
        // The /dev/null descriptor opened above is closed unless it already is descriptor 0.
        if (in != stdinFd && in != STDIN_FILENO) ::close(in);
        if (stdoutFd >= 0 && ::dup2(stdoutFd, STDOUT_FILENO) < 0) ::_exit(127);
        ::execvpe(args[0], args.data(), envp ? envp : environ);
        // Saved first because errno is shared state that later calls may change.
        const int error = errno;
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    // report[1] was closed first on both paths so that the read below can reach end of file.
    if (pid < 0) {
        ::close(report[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": fork failed");
    }
    ::setpgid(pid, pid);  // also here, so that the group exists before the child runs
    int error = 0;
    ssize_t n;
    // The read blocks until the exec succeeds (end of file) or the child writes its errno.
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A full int means the exec failed, so the child is reaped before the throw.
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

}  // namespace

pid_t spawnWith(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
    return launch(argv, nullptr, stdinFd, stdoutFd);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, bool pipeStdout) {
    // Entries from env override those of environ by name; std::map keeps them sorted and drops
    // duplicates.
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
    // envp points into envStrings, which stays alive until launch returns.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // Without pipeStdout both ends stay -1, so launch keeps the inherited standard output.
    if (pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        pid_ = launch(argv, envp.data(), -1, pipeFds[1]);
    } catch (...) {
        for (int fd : pipeFds)
            if (fd >= 0) ::close(fd);
        throw;
    }
    if (pipeStdout) {
        ::close(pipeFds[1]);
        // Only the read end is kept, so the read end of the pipe sees end of file once the child
        // and its heirs exit.
        out_ = pipeFds[0];
    }
}

ChildProcess::~ChildProcess() {
    // A status in status_ means waitExit already reaped the child, so there is nothing to kill.
    if (pid_ > 0 && !status_) {
        ::kill(-pid_, SIGKILL);  // its group: a shell's children too
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
}

bool ChildProcess::signal(int sig) {
    // Only the child itself is signalled, and never once reaped, since its pid may be reused.
    return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + patience(limit);
    for (;;) {
        // Buffered whole lines are returned first, without their newline; the pipe is read only
        // when none is buffered.
        auto nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Without a pipe, out_ is -1 and nothing is ever read.
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or interrupted poll loops back; the check above then stops at the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
    // The cached status is returned because waitpid would fail once the child has been reaped.
    if (status_) return status_;
    waitFor(
        [&] {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // For example, a child killed by SIGKILL (9) gives 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            return false;
        },
        limit);
    return status_;
}

std::set<int> threadIds() {
    std::set<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            // This skips "." and ".."; every other name is a thread id.
            if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
        }
        ::closedir(dir);
    }
    return ids;
}

std::set<int> threadsSince(const std::set<int>& before) {
    std::set<int> fresh;
    for (int id : threadIds())
        if (!before.count(id)) fresh.insert(id);
    return fresh;
}

bool threadsEndedSince(const std::set<int>& before) {
    // waitFor uses its default limit here.
    return waitFor([&] { return threadsSince(before).empty(); });
}

int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // -1 means std::system could not run the shell; a command ended by a signal also maps to -1.
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void endChild(pid_t pid, double graceSeconds) {
    int status = 0;
    // With graceSeconds 0 there is one non-blocking check before escalating.
    if (pid > 0 && !reapUntil(pid, deadlineIn(graceSeconds), &status)) endChildNow(pid, &status);
}

std::string runCapture(const std::vector<std::string>& argv, int timeoutSeconds, int* exitStatus) {
    // The status stays -1 unless a normal exit is seen below.
    if (exitStatus) *exitStatus = -1;
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t pid;
    try {
        pid = spawnWith(argv, -1, outPipe[1]);
    } catch (...) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw;
    }
    ::close(outPipe[1]);

    auto deadline = deadlineIn(timeoutSeconds);
    std::string out;
    bool killed = false;
    char buffer[65536];
    for (;;) {
        pollfd p{outPipe[0], POLLIN, 0};
        int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // On timeout, the group and the child are killed and the output read so far is returned.
        if (ready == 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes only when every holder of the write end has closed it, including the
        // child's own children.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(outPipe[0]);
    int status = 0;
    // A killed child gets 30 seconds to be reaped, a finished one 10.
    if (!reapUntil(pid, deadlineIn(killed ? 30.0 : 10.0), &status)) endChildNow(pid, &status);
    // A killed child or one ended by a signal leaves the status at -1.
    if (exitStatus && !killed && WIFEXITED(status)) *exitStatus = WEXITSTATUS(status);
    return out;
}

long ffprobeCountFrames(const std::string& url, const std::vector<std::string>& extraArgs, int timeoutSeconds) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // With nw=1:nk=1, only the values are printed, one per line, with no section names or keys.
    for (const char* a : {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                          "default=nw=1:nk=1"})
        argv.emplace_back(a);
    argv.push_back(url);
    std::string out = runCapture(argv, timeoutSeconds);
    // An MPEG-TS input lists its stream under the program and again on its own: the first number counts.
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto nl = out.find('\n', pos);
        std::string line = trim(out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        // The first line made only of digits gives the count; other lines are skipped.
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::stol(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return -1;
}

}  // namespace vqtest
