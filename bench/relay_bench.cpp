// Relay throughput against its peers, measured side by side in one run.
//
//   relay_bench --road NAME=PORT:TARGET [--road ...] [--cpu NAME=PID[,PID..] ...]
//               [--widths 1,8,64] [--rounds 7] [--mb 200]
//
// Every road is one way to the same body (nginx directly, nginx as a reverse
// proxy, the relay of a vqproxy daemon). A run of a road at a width fetches
// the body again and again over `width` connections at once (one request per
// connection) until at least --mb megabytes have arrived, and gives MB/s from
// its first connect to its last byte. A round runs every road once at every
// width, roads in an order rotated from round to round, so that ratios are
// taken between runs of the same round (paired). For a road named in --cpu,
// the CPU time of those processes over its runs (the kernel's per-thread
// scheduler clocks, else utime + stime) is divided by the bytes of those runs. Each summary gives the ratios to every other road
// as median, min and max over the rounds.
// Prints one JSON object per line: one per run, then one summary per road and width.
#include "numbers.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct road {
    std::string name;
    unsigned short port = 0;
    std::string target;
    std::vector<int> cpu_pids;
};

// GET target from 127.0.0.1:port, read to the end; the body bytes (after the
// header block), or 0 when the reply is not a 200.
std::size_t fetch(unsigned short port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to port " + std::to_string(port));
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    static thread_local std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    std::string head;
    bool in_body = false;
    bool ok = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (in_body) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        ok = head.compare(0, 12, "HTTP/1.1 200") == 0 || head.compare(0, 12, "HTTP/1.0 200") == 0;
        total = head.size() - end - 4;
        in_body = true;
    }
    ::close(fd);
    return ok ? total : 0;
}

// The processes' clock ticks (utime + stime, 10 ms steps), their dead threads included.
double tick_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11) utime = std::atof(field.c_str());
        if (i == 12) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The time the scheduler ran each live thread of the process, in nanoseconds
// (/proc/PID/task/TID/schedstat, first field); -1 when the kernel keeps none.
double thread_clock_seconds(int pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(folder.c_str());
    if (!tasks) return -1;
    double total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(folder + "/" + entry->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) {
            total += ns / 1e9;
            any = true;
        }
    }
    ::closedir(tasks);
    return any ? total : -1;
}

// CPU seconds of the processes so far: the per-thread scheduler clocks where
// the kernel keeps them (exact; the daemons' threads live as long as they do),
// else the clock ticks.
double cpu_seconds(const std::vector<int>& pids) {
    double total = 0;
    for (int pid : pids) {
        const double exact = thread_clock_seconds(pid);
        total += exact >= 0 ? exact : tick_seconds(pid);
    }
    return total;
}

struct run_result {
    double mb_per_s = 0;
    double bytes = 0;
    double cpu = 0;
};

// width connections at once, each fetching again until the run has at least
// `bytes` in all.
run_result run(const road& r, int width, double bytes) {
    std::atomic<double> received{0};
    std::atomic<bool> failed{false};
    const double cpu0 = cpu_seconds(r.cpu_pids);
    const auto start = clock_type::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < width; ++t) {
        threads.emplace_back([&] {
            while (!failed && received.load() < bytes) {
                std::size_t got = 0;
                try {
                    got = fetch(r.port, r.target);
                } catch (...) {
                }
                if (got == 0) {
                    failed = true;
                    break;
                }
                double seen = received.load();
                while (!received.compare_exchange_weak(seen, seen + static_cast<double>(got))) {
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (failed) throw std::runtime_error("a request of " + r.name + " failed");
    run_result out;
    out.bytes = received.load();
    out.mb_per_s = out.bytes / 1e6 / seconds;
    out.cpu = cpu_seconds(r.cpu_pids) - cpu0;
    return out;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const std::size_t i = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<road> roads;
    std::map<std::string, std::vector<int>> cpu;
    std::vector<int> widths = {1, 8, 64};
    int rounds = 7;
    double mb = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        const std::size_t eq = value.find('=');
        if (key == "--road" && eq != std::string::npos) {
            road r;
            r.name = value.substr(0, eq);
            const std::size_t colon = value.find(':', eq);
            r.port = static_cast<unsigned short>(std::atoi(value.substr(eq + 1, colon - eq - 1).c_str()));
            r.target = value.substr(colon + 1);
            roads.push_back(r);
        } else if (key == "--cpu" && eq != std::string::npos) {
            cpu[value.substr(0, eq)] = vqbench::numbers(value.substr(eq + 1));
        } else if (key == "--widths") {
            widths = vqbench::numbers(value);
        } else if (key == "--rounds") {
            rounds = std::atoi(value.c_str());
        } else if (key == "--mb") {
            mb = std::atof(value.c_str());
        }
    }
    if (roads.size() < 2) {
        std::fprintf(stderr, "usage: relay_bench --road NAME=PORT:TARGET (two or more) [--cpu NAME=PID,..] "
                             "[--widths 1,8,64] [--rounds 7] [--mb 200]\n");
        return 2;
    }
    for (auto& r : roads) r.cpu_pids = cpu[r.name];
    try {
        // One warm-up run of every road at every width, not counted.
        for (int w : widths)
            for (const auto& r : roads) run(r, w, mb * 1e6 / 10);
        // results[w][road][round]
        std::map<int, std::vector<std::vector<run_result>>> results;
        for (int w : widths) results[w].assign(roads.size(), {});
        for (int round = 0; round < rounds; ++round) {
            for (int w : widths) {
                for (std::size_t k = 0; k < roads.size(); ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(round)) % roads.size();
                    const run_result x = run(roads[i], w, mb * 1e6);
                    results[w][i].push_back(x);
                    std::printf("{\"run\":%d,\"road\":\"%s\",\"width\":%d,\"mb_per_s\":%.1f,\"mb\":%.1f,\"cpu\":%.3f}\n",
                                round, roads[i].name.c_str(), w, x.mb_per_s, x.bytes / 1e6, x.cpu);
                    std::fflush(stdout);
                }
            }
        }
        for (int w : widths) {
            for (std::size_t i = 0; i < roads.size(); ++i) {
                std::vector<double> rate;
                double cpu_total = 0, bytes = 0;
                for (const run_result& x : results[w][i]) {
                    rate.push_back(x.mb_per_s);
                    cpu_total += x.cpu;
                    bytes += x.bytes;
                }
                // Ratios to every other road, paired round by round.
                std::string ratios;
                for (std::size_t j = 0; j < roads.size(); ++j) {
                    if (j == i) continue;
                    std::vector<double> ratio;
                    for (std::size_t k = 0; k < results[w][i].size(); ++k)
                        ratio.push_back(results[w][i][k].mb_per_s / results[w][j][k].mb_per_s);
                    char text[200];
                    std::snprintf(text, sizeof text, "%s\"%s\":[%.3f,%.3f,%.3f]", ratios.empty() ? "" : ",",
                                  roads[j].name.c_str(), quantile(ratio, 0.5), quantile(ratio, 0), quantile(ratio, 1));
                    ratios += text;
                }
                std::printf("{\"summary\":true,\"road\":\"%s\",\"width\":%d,\"mb_per_s\":%.1f,\"mb_per_s_min\":%.1f,"
                            "\"mb_per_s_max\":%.1f,\"ratio_to\":{%s},\"cpu_s_per_gb\":%s}\n",
                            roads[i].name.c_str(), w, quantile(rate, 0.5), quantile(rate, 0), quantile(rate, 1),
                            ratios.c_str(),
                            roads[i].cpu_pids.empty() ? "null" : std::to_string(cpu_total / (bytes / 1e9)).c_str());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
