// Relay throughput and cache-hit latency, against an nginx origin that the
// script bench/relay_bench.sh starts.
//
//   relay_bench --origin-port PORT --cache-dir DIR [--runs N] [--file /chunk2m.bin]
//
// A server runs in this process on an ephemeral loopback port. Each case is
// measured N times (after a warm-up) and the medians are printed side by side:
//   - a 2 MB chunk from nginx directly and through the relay, one connection;
//   - the same with eight connections at once (aggregate throughput of a round);
//   - cache hits of the relay (the 2 MB chunk and a small playlist stored in the
//     encrypted disk cache), against the same bodies relayed from nginx.
#include "proxy/hls_cache.hpp"
#include "proxy/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vp = velquor::proxy;
using clock_type = std::chrono::steady_clock;

namespace {

// GET target from 127.0.0.1:port, read to the end; the bytes received (headers included).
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
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

// Threads wait at it until all of them have arrived; reusable.
class rendezvous {
public:
    explicit rendezvous(int count) : count_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned long generation = generation_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++generation_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return generation != generation_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int count_;
    int arrived_ = 0;
    unsigned long generation_ = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct result {
    double ms = 0;      // median time of one request (or of one round of eight)
    double mb_per_s = 0;  // body megabytes (2^20) per second at that median
};

// One connection: the median time of a request of each case. The cases take
// turns request by request, so that both see the same load on the machine.
struct request_case {
    unsigned short port;
    std::string target;
    std::size_t body;  // bytes of the body (a reply shorter than this is an error)
};

std::vector<result> single(const std::vector<request_case>& cases, int runs) {
    std::vector<std::vector<double>> times(cases.size());
    for (int i = 0; i < runs + 3; ++i) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const auto start = clock_type::now();
            const std::size_t got = fetch(cases[c].port, cases[c].target);
            const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
            if (got < cases[c].body) throw std::runtime_error("short reply for " + cases[c].target);
            if (i >= 3) times[c].push_back(ms);  // three warm-up runs
        }
    }
    std::vector<result> out;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        result r;
        r.ms = median(times[c]);
        r.mb_per_s = cases[c].body / 1048576.0 / (r.ms / 1000.0);
        out.push_back(r);
    }
    return out;
}

// Rounds of eight requests started together: the median round time and the
// aggregate throughput of the eight bodies at that time. The cases take turns
// round by round.
std::vector<result> parallel(const std::vector<request_case>& cases, int runs, int width = 8) {
    std::vector<std::vector<double>> rounds(cases.size());
    rendezvous start_line(width + 1);
    rendezvous finish_line(width + 1);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const int total_rounds = (runs + 2) * static_cast<int>(cases.size());  // two warm-up rounds each
    for (int t = 0; t < width; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < total_rounds; ++round) {
                const auto& c = cases[static_cast<std::size_t>(round) % cases.size()];
                start_line.arrive_and_wait();
                try {
                    if (fetch(c.port, c.target) < c.body) failed = true;
                } catch (...) {
                    failed = true;
                }
                finish_line.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < total_rounds; ++round) {
        const auto begin = clock_type::now();
        start_line.arrive_and_wait();
        finish_line.arrive_and_wait();
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
        if (round >= 2 * static_cast<int>(cases.size()))
            rounds[static_cast<std::size_t>(round) % cases.size()].push_back(ms);
    }
    for (auto& t : threads) t.join();
    if (failed) throw std::runtime_error("a parallel request failed");
    std::vector<result> out;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        result x;
        x.ms = median(rounds[c]);
        x.mb_per_s = width * cases[c].body / 1048576.0 / (x.ms / 1000.0);
        out.push_back(x);
    }
    return out;
}

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void row(const char* name, const result& r, const result* base) {
    if (base)
        std::printf("%-34s %10.3f %12.1f %10.2f\n", name, r.ms, r.mb_per_s, r.mb_per_s / base->mb_per_s);
    else
        std::printf("%-34s %10.3f %12.1f %10s\n", name, r.ms, r.mb_per_s, "-");
}

}  // namespace

int main(int argc, char** argv) {
    int origin_port = 0;
    int runs = 40;
    std::string cache_dir;
    std::string file = "/chunk2m.bin";
    std::string playlist = "/index.m3u8";
    std::string root;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--origin-port") origin_port = std::atoi(argv[i + 1]);
        else if (key == "--runs") runs = std::atoi(argv[i + 1]);
        else if (key == "--cache-dir") cache_dir = argv[i + 1];
        else if (key == "--root") root = argv[i + 1];
        else if (key == "--file") file = argv[i + 1];
    }
    if (origin_port == 0 || cache_dir.empty() || root.empty()) {
        std::fprintf(stderr, "usage: %s --origin-port PORT --root DIR --cache-dir DIR [--runs N]\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<char> chunk = read_file(root + file);
        const std::vector<char> small = read_file(root + playlist);
        if (chunk.empty() || small.empty()) throw std::runtime_error("the origin's files are missing in " + root);

        vp::config_t config;
        config.interface = "127.0.0.1";
        config.port = "0";
        config.pool_size = std::max(2u, std::thread::hardware_concurrency());
        config.cache_path = cache_dir;
        config.ignore_querys = {"token", "e", "user", "os", "hdnts", "vqproxy", "vqbandwidth", "vquseragent"};
        auto srv = std::make_shared<vp::server>(&config);
        srv->run();
        const unsigned short proxy = srv->local_port();
        const unsigned short origin = static_cast<unsigned short>(origin_port);
        const std::string host = "127.0.0.1:" + std::to_string(origin_port);

        // The cached copies live under other paths, so the relayed cases stay misses.
        std::filesystem::create_directories(cache_dir + "/chunks");
        std::filesystem::create_directories(cache_dir + "/playlist2");
        const auto store = [&](const char* folder, const std::string& path, const std::vector<char>& bytes) {
            const std::string name = vp::hls_cache::cache_file_name(&config, "http://" + host + path);
            if (!vp::hls_cache::write_file(vp::hls_cache::file_path(cache_dir, folder, name), bytes))
                throw std::runtime_error("cannot store " + path);
        };
        store(vp::hls_cache::CHUNKS, "/cached" + file, chunk);
        store(vp::hls_cache::PLAYLIST2, "/cached" + playlist, small);

        const std::string relayed = file + "?vqproxy=" + host;
        std::printf("\nrelay benchmark: %zu-byte chunk, %zu-byte playlist, %d runs each, pool of %zu threads\n\n",
                    chunk.size(), small.size(), runs, config.pool_size);
        std::printf("%-34s %10s %12s %10s\n", "case", "median ms", "MB/s", "vs direct");
        std::printf("%-34s %10s %12s %10s\n", "----", "---------", "----", "---------");

        const std::size_t big = chunk.size(), little = small.size();
        const auto ones = single({{origin, file, big}, {proxy, relayed, big}, {proxy, "/cached" + file, big}}, runs);
        const auto eights = parallel({{origin, file, big}, {proxy, relayed, big}}, runs);
        const auto smalls = single({{origin, playlist, little},
                                    {proxy, playlist + "?vqproxy=" + host, little},
                                    {proxy, "/cached" + playlist, little},
                                    {proxy, "/vqstatus", 1}},
                                   runs);
        const result &direct1 = ones[0], &relay1 = ones[1], &hit_chunk = ones[2];
        const result &direct8 = eights[0], &relay8 = eights[1];
        const result &small_direct = smalls[0], &small_relay = smalls[1], &hit_small = smalls[2],
                     &status = smalls[3];

        row("2 MB direct, 1 connection", direct1, nullptr);
        row("2 MB relayed, 1 connection", relay1, &direct1);
        row("2 MB direct, 8 at once (round)", direct8, nullptr);
        row("2 MB relayed, 8 at once (round)", relay8, &direct8);
        row("2 MB cache hit, 1 connection", hit_chunk, &direct1);
        row("playlist direct", small_direct, nullptr);
        row("playlist relayed", small_relay, &small_direct);
        row("playlist cache hit", hit_small, &small_direct);
        std::printf("%-34s %10.3f\n", "server's own reply (/vqstatus)", status.ms);

        const double ratio1 = relay1.mb_per_s / direct1.mb_per_s;
        const double ratio8 = relay8.mb_per_s / direct8.mb_per_s;
        const bool met = ratio1 >= 0.5 && ratio8 >= 0.5;
        std::printf("\ntarget: relayed throughput >= 0.5 of direct: 1 connection %.2f, 8 at once %.2f -> %s\n",
                    ratio1, ratio8, met ? "met" : "NOT met");
        srv->stop();
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay_bench: %s\n", e.what());
        return 2;
    }
}
