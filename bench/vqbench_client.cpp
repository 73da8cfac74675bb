// vqbench_client: a small HTTP/1.1 load client for the session benchmarks.
//
// It plays the player's part over plain blocking sockets (TCP_NODELAY, one
// connection per request, "Connection: close" as the proxy answers anyway) and
// prints one JSON line per run with the times of every chunk's first and last
// byte, measured from the moment before the run's first connect.
//
//   vqbench_client direct HOST:PORT PATH FIRST COUNT [--verify DIR]
//       GET PATH&chunk=N for N = FIRST .. FIRST+COUNT-1 straight from the origin.
//   vqbench_client hls HOST:PORT STREAM_ADDRESS COUNT [--verify DIR --first N]
//       GET /vqplay.m3u8?url=..., the variant playlist it names, then the first
//       COUNT chunk addresses of that playlist, one after another.
//   vqbench_client ts HOST:PORT STREAM_ADDRESS SIZES [--verify DIR --first N]
//       GET /vqplay?url=... and read sum(SIZES) body bytes (SIZES: comma list of
//       the chunks' byte counts, which mark the chunk boundaries), then the end
//       of the response.
//
// With --verify the received chunk bytes are compared with DIR/<N>.ts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Start of the current run. Each run_* function sets it just before its first connect, and every
// printed time is measured from it.
clock_type::time_point t0;

double since_start_ms() {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct endpoint {
    std::string host;
    std::uint16_t port = 0;
};

// Splits at the last colon, so everything before it is the host; stoul throws on a non-numeric
// port.
endpoint parse_endpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("HOST:PORT expected: " + text);
    endpoint e;
    e.host = text.substr(0, colon);
    e.port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1)));
    return e;
}

// Keeps letters, digits and - _ . ~ and writes every other byte as %XX in upper-case hex. For
// example ':' (0x3A) becomes %3A and '/' becomes %2F, so a whole stream address fits in one query
// value.
std::string percent_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One response as the client saw it. Body bytes are counted, optionally kept
// (playlists) and optionally checked against an expected byte sequence with
// boundaries (chunks).
struct fetch_result {
    // Stays 0 when the status line carries no number or no head arrived.
    int status = 0;
    std::uint64_t body_bytes = 0;
    // Meaningful only when has_length is set.
    std::uint64_t content_length = 0;
    bool has_length = false;
    double first_byte_ms = -1;   // first response byte
    double last_byte_ms = -1;    // last body byte wanted
    std::string body;            // kept only when asked for
    std::vector<double> marks;   // time when each boundary was reached
    // Set when any body byte differs from the expected bytes, or when the body's total length
    // differs from theirs.
    bool mismatch = false;
};

struct fetch_options {
    bool keep_body = false;
    std::uint64_t limit = 0;                 // 0: to Content-Length or end of file
    std::vector<std::uint64_t> boundaries;   // cumulative body offsets to time
    // Not owned: the pointed-to bytes must outlive the fetch call.
    const std::vector<char>* expected = nullptr;
    // HTTP/1.0, as a player that reads a stream to its close (an HTTP/1.1
    // programme comes in chunked framing).
    bool http10 = false;
};

class connection {
public:
    // Connects at once. The host must be a dotted IPv4 address, because inet_pton is used and no
    // name lookup is done.
    explicit connection(const endpoint& e) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(e.port);
        if (::inet_pton(AF_INET, e.host.c_str(), &addr.sin_addr) != 1)
            throw std::runtime_error("IPv4 address expected: " + e.host);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    ~connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Loops until every byte has gone, retrying on EINTR. MSG_NOSIGNAL makes a closed peer raise
    // an exception instead of a SIGPIPE.
    void send_all(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }
    // Returns 0 at the peer's close, which fetch takes as the end of the response.
    ssize_t receive(char* buffer, std::size_t size) {
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
            return n;
        }
    }

private:
    int fd_ = -1;
};

// Reads the head into a string up to the blank line, then counts body bytes against wanted(). The
// one-megabyte buffer is static and shared by every call.
fetch_result fetch(const endpoint& e, const std::string& target, const fetch_options& options) {
    static std::vector<char> buffer(1 << 20);
    fetch_result r;
    connection c(e);
    c.send_all("GET " + target + (options.http10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\nHost: " + e.host + ":" + std::to_string(e.port) +
               "\r\nUser-Agent: vqbench\r\nAccept: */*\r\nConnection: close\r\n\r\n");

    std::string head;
    bool in_body = false;
    std::size_t next_mark = 0;
    auto take_body = [&](const char* data, std::size_t n) {
        if (options.expected) {
            const auto& x = *options.expected;
            // Compares at the running offset; a body longer than the expected bytes also counts as
            // a mismatch.
            if (r.body_bytes + n > x.size() || std::memcmp(x.data() + r.body_bytes, data, n) != 0) r.mismatch = true;
        }
        if (options.keep_body) r.body.append(data, n);
        r.body_bytes += n;
        // One receive may cross several boundaries, and each gets the same time. For boundaries
        // 100 and 250, a total going from 90 to 300 pushes two marks.
        while (next_mark < options.boundaries.size() && r.body_bytes >= options.boundaries[next_mark]) {
            r.marks.push_back(since_start_ms());
            ++next_mark;
        }
    };
    // The limit wins when set, then Content-Length, else the read goes on to the close.
    auto wanted = [&]() -> std::uint64_t {
        if (options.limit) return options.limit;
        return r.has_length ? r.content_length : UINT64_MAX;
    };

    for (;;) {
        std::size_t room = buffer.size();
        if (in_body) {
            // recv is asked for no more than the bytes still wanted, so a limited read stops
            // exactly at the limit instead of waiting for the close. A remainder of 0 ends the
            // loop without another recv.
            std::uint64_t left = wanted() - r.body_bytes;
            if (left == 0) break;
            if (left < room) room = static_cast<std::size_t>(left);
        }
        ssize_t n = c.receive(buffer.data(), room);
        if (n == 0) break;
        // Set on the first non-empty receive, which is normally part of the head.
        if (r.first_byte_ms < 0) r.first_byte_ms = since_start_ms();
        if (in_body) {
            take_body(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
            // A head still without its blank line after 64 KiB aborts the fetch.
            if (head.size() > 65536) throw std::runtime_error("response header too long");
            continue;
        }
        // Status line and the one header that matters here.
        std::istringstream status_line(head.substr(0, head.find("\r\n")));
        std::string version;
        status_line >> version >> r.status;
        std::string lower = head.substr(0, end);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Only a header line matches, because the search needs a preceding CRLF. 17 is the length
        // of "\r\ncontent-length:", and strtoull skips the spaces after it.
        const auto cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos) {
            r.has_length = true;
            r.content_length = std::strtoull(lower.c_str() + cl + 17, nullptr, 10);
        }
        in_body = true;
        std::string rest = head.substr(end + 4);
        // Body bytes that arrived with the head are cut to wanted() too.
        if (rest.size() > wanted()) rest.resize(static_cast<std::size_t>(wanted()));
        if (!rest.empty()) take_body(rest.data(), rest.size());
    }
    r.last_byte_ms = since_start_ms();
    // A body shorter than the expected bytes is a mismatch even if every byte received agreed.
    if (options.expected && r.body_bytes != options.expected->size()) r.mismatch = true;
    return r;
}

// Playlist entries: the lines that are neither empty nor tags.
std::vector<std::string> playlist_entries(const std::string& text) {
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line[0] != '#') entries.push_back(line);
    }
    return entries;
}

// A playlist entry relative to the address of its playlist (same server).
std::string resolve(const std::string& base_target, const std::string& entry) {
    if (entry.rfind("http://", 0) == 0) {
        const auto slash = entry.find('/', 7);
        return slash == std::string::npos ? "/" : entry.substr(slash);
    }
    if (!entry.empty() && entry[0] == '/') return entry;
    // A relative entry joins the playlist's directory. For /vqplay.m3u8?url=... the query is
    // dropped and the directory is "/", so "v.m3u8" becomes "/v.m3u8".
    std::string path = base_target.substr(0, base_target.find('?'));
    return path.substr(0, path.rfind('/') + 1) + entry;
}

struct chunk_times {
    std::uint64_t bytes = 0;
    double first_byte_ms = 0;
    double last_byte_ms = 0;
};

// The total bytes field is the sum of the chunks' counts, and each chunk prints as [bytes, first
// ms, last ms].
void print_result(const char* mode, const std::vector<chunk_times>& chunks, double first_byte_ms, double end_ms,
                  bool ok, const std::string& error) {
    std::uint64_t total = 0;
    for (const auto& c : chunks) total += c.bytes;
    std::printf("{\"mode\": \"%s\", \"ok\": %s, \"error\": \"%s\", \"first_byte_ms\": %.3f, \"end_ms\": %.3f, "
                "\"bytes\": %llu, \"chunks\": [",
                mode, ok ? "true" : "false", error.c_str(), first_byte_ms, end_ms,
                static_cast<unsigned long long>(total));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::printf("%s[%llu, %.3f, %.3f]", i ? ", " : "", static_cast<unsigned long long>(chunks[i].bytes),
                    chunks[i].first_byte_ms, chunks[i].last_byte_ms);
    }
    std::printf("]}\n");
    std::fflush(stdout);
}

struct verify_set {
    std::string dir;
    // Number of the first chunk file for the hls and ts modes; direct uses its own FIRST argument
    // instead.
    std::uint64_t first = 1;
    std::vector<char> load(std::uint64_t number) const { return read_file(dir + "/" + std::to_string(number) + ".ts"); }
    bool on() const { return !dir.empty(); }
};

int run_direct(const endpoint& e, const std::string& path, std::uint64_t first, std::uint64_t count,
               const verify_set& verify) {
    std::vector<chunk_times> chunks;
    double first_byte = -1;
    std::string error;
    // chunk=N is joined with '&' when the path already has a query, else with '?'.
    const char joint = path.find('?') == std::string::npos ? '?' : '&';
    t0 = clock_type::now();
    // The loop stops after the first failed chunk, but that chunk is still recorded.
    for (std::uint64_t i = 0; i < count && error.empty(); ++i) {
        std::vector<char> expected;
        fetch_options options;
        if (verify.on()) {
            expected = verify.load(first + i);
            options.expected = &expected;
        }
        const double start = since_start_ms();
        fetch_result r = fetch(e, path + joint + "chunk=" + std::to_string(first + i), options);
        if (r.status != 200) error = "status " + std::to_string(r.status);
        // Assigned after the status check, so a byte mismatch replaces a status message.
        if (r.mismatch) error = "bytes differ in chunk " + std::to_string(first + i);
        if (first_byte < 0) first_byte = r.first_byte_ms;
        // A chunk's first time is taken before its connect, not at its first byte.
        chunks.push_back({r.body_bytes, start, r.last_byte_ms});
    }
    print_result("direct", chunks, first_byte, since_start_ms(), error.empty(), error);
    return error.empty() ? 0 : 1;
}

int run_hls(const endpoint& e, const std::string& stream, std::uint64_t count, const verify_set& verify) {
    std::vector<chunk_times> chunks;
    std::string error;
    t0 = clock_type::now();
    fetch_options text;
    text.keep_body = true;
    const std::string master_target = "/vqplay.m3u8?url=" + percent_encode(stream);
    fetch_result master = fetch(e, master_target, text);
    double first_byte = master.first_byte_ms;
    auto variants = playlist_entries(master.body);
    if (master.status != 200 || variants.empty()) {
        print_result("hls", chunks, first_byte, since_start_ms(), false, "master playlist");
        return 1;
    }
    // Only the first variant of the master playlist is followed.
    const std::string playlist_target = resolve(master_target, variants.front());
    fetch_result playlist = fetch(e, playlist_target, text);
    auto entries = playlist_entries(playlist.body);
    // The chunk playlist must list at least COUNT entries, else the run fails before fetching any
    // chunk.
    if (playlist.status != 200 || entries.size() < count) {
        print_result("hls", chunks, first_byte, since_start_ms(), false, "chunk playlist");
        return 1;
    }
    for (std::uint64_t i = 0; i < count && error.empty(); ++i) {
        std::vector<char> expected;
        fetch_options options;
        if (verify.on()) {
            expected = verify.load(verify.first + i);
            options.expected = &expected;
        }
        const double start = since_start_ms();
        fetch_result r = fetch(e, resolve(playlist_target, entries[i]), options);
        if (r.status != 200) error = "status " + std::to_string(r.status) + " for " + entries[i];
        if (r.mismatch) error = "bytes differ in " + entries[i];
        chunks.push_back({r.body_bytes, start, r.last_byte_ms});
    }
    print_result("hls", chunks, first_byte, since_start_ms(), error.empty(), error);
    return error.empty() ? 0 : 1;
}

int run_ts(const endpoint& e, const std::string& stream, const std::vector<std::uint64_t>& sizes,
           const verify_set& verify) {
    fetch_options options;
    std::uint64_t total = 0;
    // Boundaries are running sums. Sizes 100,200,50 give boundaries 100, 300 and 350, and a limit
    // of 350.
    for (auto s : sizes) options.boundaries.push_back(total += s);
    options.limit = total;
    options.http10 = true;
    std::vector<char> expected;
    if (verify.on()) {
        // The expected files are joined in order into one sequence for the single response.
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto part = verify.load(verify.first + i);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        options.expected = &expected;
    }
    // t0 is set after the verify files are loaded, so reading them is not part of the timed run.
    t0 = clock_type::now();
    fetch_result r = fetch(e, "/vqplay?url=" + percent_encode(stream), options);
    std::string error;
    if (r.status != 200) error = "status " + std::to_string(r.status);
    if (r.mismatch) error = "bytes differ";
    // Fewer marks than sizes means the stream ended before the last boundary; this error replaces
    // any earlier one.
    if (r.marks.size() != sizes.size()) error = "short stream (" + std::to_string(r.body_bytes) + " bytes)";
    std::vector<chunk_times> chunks;
    double previous = 0;
    for (std::size_t i = 0; i < r.marks.size(); ++i) {
        // Each chunk spans from the previous boundary's time to its own. The first starts at 0, so
        // it includes the connect and the wait for the head.
        chunks.push_back({sizes[i], previous, r.marks[i]});
        previous = r.marks[i];
    }
    print_result("ts", chunks, r.first_byte_ms, r.last_byte_ms, error.empty(), error);
    return error.empty() ? 0 : 1;
}

std::vector<std::uint64_t> parse_sizes(const std::string& text) {
    std::vector<std::uint64_t> sizes;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ',')) sizes.push_back(std::stoull(piece));
    return sizes;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vqbench_client direct HOST:PORT PATH FIRST COUNT [--verify DIR]\n"
                 "       vqbench_client hls HOST:PORT STREAM_ADDRESS COUNT [--verify DIR --first N]\n"
                 "       vqbench_client ts HOST:PORT STREAM_ADDRESS SIZES [--verify DIR --first N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    verify_set verify;
    // --verify and --first are removed wherever they stand, so the positional count checks below
    // see only the mode's own arguments.
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--verify" && i + 1 < args.size()) {
            verify.dir = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else if (args[i] == "--first" && i + 1 < args.size()) {
            verify.first = std::stoull(args[i + 1]);
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
    try {
        // Each mode needs an exact argument count; anything else falls through to usage and exit
        // code 2.
        if (args.size() == 5 && args[0] == "direct")
            return run_direct(parse_endpoint(args[1]), args[2], std::stoull(args[3]), std::stoull(args[4]), verify);
        if (args.size() == 4 && args[0] == "hls")
            return run_hls(parse_endpoint(args[1]), args[2], std::stoull(args[3]), verify);
        if (args.size() == 4 && args[0] == "ts")
            return run_ts(parse_endpoint(args[1]), args[2], parse_sizes(args[3]), verify);
    } catch (const std::exception& e) {
        // Any exception, from argument parsing or from the network, becomes one JSON line with ok
        // false and exit code 1.
        std::printf("{\"mode\": \"%s\", \"ok\": false, \"error\": \"%s\"}\n", args.empty() ? "" : args[0].c_str(),
                    e.what());
        return 1;
    }
    return usage();
}
