// The prefetch disk cache: file names, what find answers, and prefetch runs
// against a loopback origin (the files themselves: cache_file_test.cpp).
#include "proxy/bandwidth.hpp"
#include "proxy/hls_cache.hpp"
#include "support/cache_files.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace velquor::proxy;
using vqtest::listFiles;
using vqtest::LoopbackReply;
using vqtest::LoopbackRequest;
using vqtest::LoopbackServer;
using vqtest::readAll;
using vqtest::writeFile;

namespace {

// The query keys that every CacheTest puts in config.ignore_querys. cache_file_name leaves them
// out, so a link that carries any mix of them names the same file as the link without them.
const std::vector<std::string> DEFAULT_KEYS = {"token", "e",       "user",        "os",
                                               "hdnts", "vqproxy", "vqbandwidth", "vquseragent"};

// Byte-for-byte conversions between text and the std::vector<char> buffers that write_file,
// read_file and find use. No encoding step happens, so "TS" is just the two chars 'T' and 'S'.
std::vector<char> bytes_of(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }
std::string text_of(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Parses state_json output with boost's JSON reader. read_json throws on malformed text, and that
// fails the test that called it.
boost::property_tree::ptree parse_json(const std::string& text) {
    boost::property_tree::ptree tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

// Polls done through vqtest::waitFor, by default for up to 20 s. The prefetch works on its own
// thread, so tests wait for a state with this instead of sleeping a fixed time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return vqtest::waitFor(done, within);
}

// Builds a whole loopback reply from a status, a body and extra header lines through
// vqtest::makeReply. The origin and the limit test answer every path with it.
LoopbackReply reply(int code, const std::string& body, const std::vector<std::string>& headers = {}) {
    LoopbackReply r;
    r.bytes = vqtest::makeReply(code, body, headers);
    return r;
}

// Gives each test a fresh temporary folder as config.cache_path, so files written by one test
// never reach another.
class CacheTest : public ::testing::Test {
protected:
    // folder is declared before config, so it already exists when this body reads its path.
    CacheTest() {
        config.cache_path = folder.path();
        config.ignore_querys = DEFAULT_KEYS;
    }
    // Builds the path the cache itself uses for address under sub, with cache_file_name. Tests can
    // then write, read or check a file without running a prefetch, and ignored keys in address do
    // not change the result.
    std::string path(const char* sub, const std::string& address) const {
        return hls_cache::file_path(config.cache_path, sub, hls_cache::cache_file_name(&config, address));
    }
    // Tests that call write_file and find directly, without a prefetch, need the three subfolders
    // to exist first.
    void make_folders() {
        for (const char* sub : {hls_cache::PLAYLIST1, hls_cache::PLAYLIST2, hls_cache::CHUNKS})
            std::filesystem::create_directories(folder.str() + "/" + sub);
    }
    vqtest::TempDir folder{"vq-cache-"};
    config_t config;
};

}  // namespace

// Each case below states whether the name matches that of plain, which has no ignored key.
TEST_F(CacheTest, FileNamesLeaveOutTheIgnoredKeys) {
    const std::string plain = "http://srv:8080/live/ch1.m3u8?x=2";
    // A link without ignored keys is hashed as it stands: the name is the MD5 hex of the whole
    // address.
    EXPECT_EQ(hls_cache::cache_file_name(&config, plain), md5_hex(plain));
    // The first two cases only add ignored keys, in any position and order, so they match. A
    // changed value, an extra key that is not ignored, or another port each give a different name.
    struct Case {
        std::string address;
        bool same;
    } cases[] = {
        {"http://srv:8080/live/ch1.m3u8?x=2&token=abc&vqproxy=srv:8080", true},
        {"http://srv:8080/live/ch1.m3u8?vqbandwidth=1500&x=2&user=u&e=1&os=ios&hdnts=h&vquseragent=a", true},
        {"http://srv:8080/live/ch1.m3u8?x=3", false},
        {"http://srv:8080/live/ch1.m3u8?x=2&other=1", false},
        {"http://srv:8081/live/ch1.m3u8?x=2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(hls_cache::cache_file_name(&config, c.address) == md5_hex(plain), c.same);
    }
    const std::string name = hls_cache::cache_file_name(&config, plain);
    // 32 lowercase hex digits, two for each of the 16 bytes of an MD5 digest.
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(CacheTest, FindAnswersTheStoredMasterWithoutItsOriginLine) {
    make_folders();
    const std::string link = "http://h:81/live/master.m3u8";
    // The stored master holds a blank line and an #EXT-X-ORIGIN line. find must drop both before
    // it answers.
    const std::string stored =
        "#EXTM3U\n\n#EXT-X-VERSION:3\n#EXT-X-ORIGIN:" + link + "\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nv1/index.m3u8";
    ASSERT_TRUE(hls_cache::write_file(path(hls_cache::PLAYLIST1, link), bytes_of(stored)));
    ASSERT_TRUE(hls_cache::write_file(path(hls_cache::PLAYLIST2, "http://h:81/live/v1/index.m3u8"),
                                      bytes_of("#EXTM3U\r\nseg0.ts\r\n")));
    ASSERT_TRUE(hls_cache::write_file(path(hls_cache::CHUNKS, "http://h:81/live/v1/seg0.ts"), bytes_of("TS")));

    std::vector<char> out;
    // The relay asks with the keys the player added; the ignored ones do not count.
    ASSERT_TRUE(hls_cache::find(&config, link + "?vqproxy=h:81&token=t", out));
    // The blank line and the origin line are gone, and every kept line, the last one included,
    // ends in "\n".
    EXPECT_EQ(text_of(out), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nv1/index.m3u8\n");
    ASSERT_TRUE(hls_cache::find(&config, "http://h:81/live/v1/index.m3u8", out));
    // The chunk playlist keeps its "\r\n" endings: only the master is rewritten.
    EXPECT_EQ(text_of(out), "#EXTM3U\r\nseg0.ts\r\n");  // playlists and chunks as stored
    ASSERT_TRUE(hls_cache::find(&config, "http://h:81/live/v1/seg0.ts", out));
    EXPECT_EQ(text_of(out), "TS");
    // A chunk that has no stored file makes find answer false.
    EXPECT_FALSE(hls_cache::find(&config, "http://h:81/live/v1/seg1.ts", out));
}

TEST_F(CacheTest, StateJsonOfNoItemsAndOfANewItem) {
    std::vector<std::unique_ptr<hls_cache>> items;
    // With no items the object is empty, and the text still ends in a newline.
    EXPECT_EQ(hls_cache::state_json(items), "{}\n");
    const std::string link = "http://h/a/master.m3u8?token=1";
    items.push_back(std::make_unique<hls_cache>(&config, link));
    const std::string text = hls_cache::state_json(items);
    const auto tree = parse_json(text);
    ASSERT_EQ(tree.size(), 1u);
    // The key is the item's name, hashed without the ignored "token". "uri" below keeps the link
    // exactly as given.
    EXPECT_EQ(tree.begin()->first, md5_hex("http://h/a/master.m3u8"));
    const auto& record = tree.begin()->second;
    std::vector<std::string> keys;
    for (const auto& child : record) keys.push_back(child.first);
    // ptree keeps children in the order they were read, so this checks the order in which
    // state_json writes the fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"uri", "state", "bandwidth", "size", "downloaded", "all"}));
    EXPECT_EQ(record.get<std::string>("uri"), link);
    // A new item that was never started reports "2". After a completed run,
    // StateJsonIsSafeWhileTheThreadWorks expects "3".
    EXPECT_EQ(record.get<std::string>("state"), "2");
    // Every value is a JSON string, indented by four.
    EXPECT_NE(text.find("        \"all\": \"0\""), std::string::npos) << text;
    // No value is written as a bare number, so ": 0" never appears.
    EXPECT_EQ(text.find(": 0"), std::string::npos);
}

namespace {

// A loopback origin of one HLS stream: a master playlist with the given
// variants ("v<bandwidth>/index.m3u8" each), chunk playlists of n chunks and
// chunks whose body names them. Paths can be made to answer an error.
class origin {
public:
    // server_ is the last member, so its handler, which calls serve through this, is built after
    // bands_, chunks_, mutex_ and failing_.
    origin(std::vector<unsigned long long> bands, int chunks)
        : bands_(std::move(bands)), chunks_(chunks), server_([this](const LoopbackRequest& r) { return serve(r); }) {}

    std::string base() const { return server_.baseUrl(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    // Registers an error status for an exact path, query excluded. serve checks this map before
    // anything else, so every later request for that path gets the code. The lock is needed
    // because server threads read the map while the test writes it.
    void fail(const std::string& path, int code) {
        std::lock_guard<std::mutex> guard(mutex_);
        failing_[path] = code;
    }
    std::vector<LoopbackRequest> requests() const { return server_.requests(); }
    // Counts recorded requests whose target starts with prefix. For example, "/s/v800000/seg"
    // counts every chunk request of that variant.
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.target.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    // A chunk body is "chunk ", its path and 1000 dots, so chunks are distinct and about 1 KiB
    // each. "/s/v800000/seg7.ts" has 18 characters, which gives a body of 6 + 18 + 1000 = 1024
    // bytes.
    static std::string chunk_body(const std::string& path) { return "chunk " + path + std::string(1000, '.'); }

private:
    LoopbackReply serve(const LoopbackRequest& r) {
        // The query is cut off before matching, so links with "?vqbandwidth=..." or "?x=1" reach
        // the same handlers.
        const std::string path = r.target.substr(0, r.target.find('?'));
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = failing_.find(path);
            // A failing path answers an HTML error page. The cache must neither store that page
            // nor read it as a playlist.
            if (it != failing_.end()) return reply(it->second, "<html>\nerror\n</html>\n");
        }
        // The master lists one variant per band, in the given order. The Set-Cookie header lets
        // tests check that the cookie is sent with later requests.
        if (path == "/s/master.m3u8") {
            std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n\n";
            for (auto b : bands_)
                text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(b) + ",RESOLUTION=1x1\nv" +
                        std::to_string(b) + "/index.m3u8\n";
            return reply(200, text, {"Set-Cookie: sid=42; Path=/"});
        }
        // Any path ending in the 11 characters "/index.m3u8" gets a chunk playlist of chunks_
        // entries, "seg0.ts" up to "seg<n-1>.ts", closed by #EXT-X-ENDLIST. The size check keeps
        // compare within the string.
        if (path.size() > 11 && path.compare(path.size() - 11, 11, "/index.m3u8") == 0) {
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
            for (int i = 0; i < chunks_; ++i) text += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
            return reply(200, text + "#EXT-X-ENDLIST\n");
        }
        // Every other path is answered as a chunk.
        return reply(200, chunk_body(path));
    }

    std::vector<unsigned long long> bands_;
    int chunks_;
    // Guards failing_, which the test thread writes and the server's handler reads.
    std::mutex mutex_;
    std::map<std::string, int> failing_;
    // Declared last, so it is built after, and destroyed before, the members that serve reads.
    LoopbackServer server_;
};

}  // namespace

TEST_F(CacheTest, PrefetchPicksTheNearestVariant) {
    // vqbandwidth counts thousands. For example, 1500 means 1,500,000, and 1,400,000 is nearest to
    // it (off by 100,000, against 200,000 for 1,700,000). For 1100 the bands 1,000,000 and
    // 1,200,000 are equally near, and the first one listed wins. A value of zero, a missing key or
    // a value that is not a number picks the highest band.
    struct Case {
        std::vector<unsigned long long> bands;
        std::string query;
        unsigned long long picked;
    } cases[] = {
        {{800000, 1400000, 1700000}, "?vqbandwidth=1500", 1400000},
        {{800000, 1400000, 1700000}, "", 1700000},
        {{800000, 1700000, 1400000}, "?vqbandwidth=99999", 1700000},
        {{800000, 1000000, 1200000}, "?vqbandwidth=1100", 1000000},  // equally near: the first
        {{800000, 1700000, 1700000}, "?vqbandwidth=0", 1700000},
        {{500000}, "?vqbandwidth=9000", 500000},
        {{800000, 1400000}, "?vqbandwidth=abc", 1400000},  // not a number: the highest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " picks " + std::to_string(c.picked));
        // One chunk per variant keeps each run short. The origin lives only for this case.
        origin o(c.bands, 1);
        hls_cache item(&config, o.base() + "/s/master.m3u8" + c.query);
        item.start();
        // Waits only until the run leaves downloading; the state it ends in is checked next.
        ASSERT_TRUE(eventually([&] { return item.state() != hls_cache::state_downloading; }));
        EXPECT_EQ(item.state(), hls_cache::state_complete);
        EXPECT_EQ(item.snapshot().bandwidth, c.picked);
        // Only the picked variant's chunk playlist is fetched, and only once.
        EXPECT_EQ(o.count("/s/v" + std::to_string(c.picked) + "/index.m3u8"), 1u);
        // "vqbandwidth" goes upstream only when it is not a number.
        const auto seen = o.requests();
        ASSERT_FALSE(seen.empty());
        // seen[0] is the master request, the first one the origin records.
        EXPECT_EQ(seen[0].target.find("vqbandwidth") != std::string::npos, c.query == "?vqbandwidth=abc");
    }
}

TEST_F(CacheTest, PrefetchStoresEverythingOnceAndRemoveDeletesIt) {
    origin o({800000, 1400000}, 12);
    // A value of 900 means 900,000, which is nearest to the 800,000 band. Both vqbandwidth and
    // token are left out of the name.
    const std::string link = o.base() + "/s/master.m3u8?vqbandwidth=900&token=t";
    hls_cache item(&config, link);
    EXPECT_EQ(item.name(), md5_hex(o.base() + "/s/master.m3u8"));
    item.start();
    ASSERT_TRUE(eventually([&] { return item.state() == hls_cache::state_complete; }));

    // One file per chunk of the picked variant. The other variant leaves no chunk behind.
    const auto chunk_files = listFiles(folder.str() + "/chunks");
    EXPECT_EQ(chunk_files.size(), 12u);
    // playlist1 holds only the master, stored under the item's name.
    EXPECT_EQ(listFiles(folder.str() + "/playlist1"), std::vector<std::string>{item.name()});
    EXPECT_EQ(listFiles(folder.str() + "/playlist2").size(), 1u);
    std::uint64_t bytes = 0;
    for (const auto& f : chunk_files) bytes += std::filesystem::file_size(folder.str() + "/chunks/" + f);
    auto p = item.snapshot();
    // size counts chunk bytes only, and equals the total size of the twelve chunk files.
    EXPECT_EQ(p.size, bytes);
    EXPECT_EQ(p.downloaded, 12u);
    EXPECT_EQ(p.all, 12u);

    // The stored master: header lines, the origin (without "vqbandwidth"), the variant.
    std::vector<char> master;
    // path() names the file through cache_file_name, so the full link, token and vqbandwidth
    // included, finds the same master file.
    ASSERT_TRUE(hls_cache::read_file(path(hls_cache::PLAYLIST1, link), master));
    // The stored master has the header lines without the blank one, then #EXT-X-ORIGIN with the
    // link minus vqbandwidth (token kept), then only the picked variant's two lines, with no final
    // newline.
    EXPECT_EQ(text_of(master), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ORIGIN:" + o.base() +
                                   "/s/master.m3u8?token=t\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1x1\n"
                                   "v800000/index.m3u8");
    std::vector<char> chunk;
    // The chunk is looked up by its absolute address, which is "seg7.ts" resolved against its
    // chunk playlist.
    ASSERT_TRUE(hls_cache::find(&config, o.base() + "/s/v800000/seg7.ts", chunk));
    EXPECT_EQ(text_of(chunk), origin::chunk_body("/s/v800000/seg7.ts"));

    // The master's cookie went with the playlist and every chunk.
    for (const auto& r : o.requests()) {
        if (r.target.rfind("/s/master.m3u8", 0) == 0) continue;
        // Request headers are looked up in lower case. The master's "sid=42; Path=/" is sent back
        // as "sid=42;", and a missing header compares as "".
        EXPECT_EQ(r.headers.count("cookie") ? r.headers.at("cookie") : "", "sid=42;") << r.target;
    }

    // A second run finds every chunk stored and fetches none.
    const std::size_t chunk_requests = o.count("/s/v800000/seg");
    item.start();
    ASSERT_TRUE(eventually([&] { return !item.running(); }));
    EXPECT_EQ(item.state(), hls_cache::state_complete);
    EXPECT_EQ(o.count("/s/v800000/seg"), chunk_requests);
    // A run that fetches nothing still reports the size of the chunks it found stored.
    EXPECT_EQ(item.snapshot().size, bytes);

    // remove with no argument deletes this item's master, its chunk playlist and every one of its
    // chunks.
    item.remove();
    for (const char* sub : {"playlist1", "playlist2", "chunks"})
        EXPECT_TRUE(listFiles(folder.str() + "/" + sub).empty()) << sub;
}

TEST_F(CacheTest, ErrorRepliesAreNeverStored) {
    {
        // A chunk that answers 404 leaves no file: it counts as processed, but
        // the prefetch is not complete while a file is missing.
        origin o({800000}, 3);
        // Only the middle of the three chunks fails, so the chunks before and after it are still
        // stored.
        o.fail("/s/v800000/seg1.ts", 404);
        hls_cache item(&config, o.base() + "/s/master.m3u8");
        item.start();
        ASSERT_TRUE(eventually([&] { return !item.running(); }));
        EXPECT_EQ(item.state(), hls_cache::state_stopped);
        // All three chunks are counted as downloaded, the failed one included, yet the state stays
        // stopped.
        EXPECT_EQ(item.snapshot().downloaded, 3u);
        EXPECT_EQ(listFiles(folder.str() + "/chunks").size(), 2u);
        std::vector<char> out;
        EXPECT_FALSE(hls_cache::find(&config, o.base() + "/s/v800000/seg1.ts", out));
        EXPECT_EQ(o.count("/s/v800000/seg1.ts"), 1u);  // an answer is not retried
        item.remove();
    }
    {
        // An error page in place of the chunk playlist is not read as a list of chunks.
        origin o({800000}, 3);
        o.fail("/s/v800000/index.m3u8", 500);
        hls_cache item(&config, o.base() + "/s/master.m3u8");
        item.start();
        ASSERT_TRUE(eventually([&] { return !item.running(); }));
        EXPECT_EQ(item.state(), hls_cache::state_stopped);
        // No chunk count is taken from the error page, and no chunk request follows.
        EXPECT_EQ(item.snapshot().all, 0u);
        EXPECT_EQ(o.count("/s/v800000/seg"), 0u);
        // The error page is not stored as a chunk playlist either.
        EXPECT_TRUE(listFiles(folder.str() + "/playlist2").empty());
    }
    {
        // So is a master playlist that answers 404.
        origin o({800000}, 3);
        o.fail("/s/master.m3u8", 404);
        const std::string link = o.base() + "/s/master.m3u8";
        hls_cache item(&config, link);
        item.start();
        ASSERT_TRUE(eventually([&] { return !item.running(); }));
        EXPECT_EQ(item.state(), hls_cache::state_stopped);
        // Nothing is written for the master that answered 404.
        EXPECT_FALSE(std::filesystem::exists(path(hls_cache::PLAYLIST1, link)));
    }
}

// A playlist is a few hundred KiB at most; one over the limit (announced, or
// arriving without a length), or a chunk playlist of more chunks than a day's,
// is refused and the prefetch stops, as for a playlist that cannot be
// fetched. One just under the limit is read.
TEST_F(CacheTest, PlaylistsOverTheirLimitAreRefused) {
    // The size limit that hls_parser applies to each playlist.
    const std::size_t limit = hls_parser::max_playlist_size;
    // A comment line of limit 'x' characters plus "#" and "\n", so any playlist that holds it is
    // at least limit + 2 bytes long.
    const std::string padding = "#" + std::string(limit, 'x') + "\n";
    LoopbackServer server([&](const LoopbackRequest& r) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        const std::string variant = "#EXT-X-STREAM-INF:BANDWIDTH=800000\n";
        // This master is itself over the limit, so it is neither stored nor followed.
        if (path == "/long/master.m3u8") return reply(200, "#EXTM3U\n" + padding + variant + "v/index.m3u8\n");
        // This master fits, but the chunk playlist it points to is over the limit.
        if (path == "/a/master.m3u8") return reply(200, "#EXTM3U\n" + variant + "long/index.m3u8\n");
        if (path == "/b/master.m3u8") return reply(200, "#EXTM3U\n" + variant + "fits/index.m3u8\n");
        if (path == "/a/long/index.m3u8")  // no length: the body ends with the connection
            return vqtest::rawReply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n#EXTM3U\n" + padding + "seg0.ts\n");
        if (path == "/c/master.m3u8") return reply(200, "#EXTM3U\n" + variant + "many/index.m3u8\n");
        if (path == "/c/many/index.m3u8") {
            std::string list = "#EXTM3U\n";
            // The loop runs from 0 to max_playlist_chunks inclusive, so it writes one chunk more
            // than the limit allows.
            for (std::size_t i = 0; i <= hls_cache::max_playlist_chunks; ++i) list += "s.ts\n";
            return reply(200, list);
        }
        if (path == "/b/fits/index.m3u8")
            return reply(200, "#EXTM3U\n#" + std::string(limit - 100, 'x') + "\nseg0.ts\n");
        // Every other path, b's "fits/seg0.ts" among them, answers a five-byte chunk.
        return reply(200, "chunk");
    });
    // The master is missing only when the master itself is over the limit. Every case except b
    // ends stopped.
    const struct {
        const char* link;
        bool master_stored;
        int state;
    } cases[] = {
        {"/long/master.m3u8", false, hls_cache::state_stopped},
        {"/a/master.m3u8", true, hls_cache::state_stopped},
        {"/c/master.m3u8", true, hls_cache::state_stopped},
        {"/b/master.m3u8", true, hls_cache::state_complete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = server.baseUrl() + c.link;
        hls_cache item(&config, link);
        item.start();
        ASSERT_TRUE(eventually([&] { return item.finished(); }));
        EXPECT_EQ(item.state(), c.state);
        EXPECT_EQ(std::filesystem::exists(path(hls_cache::PLAYLIST1, link)), c.master_stored);
    }
    // No chunk named by a refused chunk playlist is ever requested.
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.target.find("/a/long/seg0.ts"), std::string::npos);
        EXPECT_EQ(r.target.find("/c/many/s.ts"), std::string::npos);
    }
    EXPECT_EQ(listFiles(folder.str() + "/chunks").size(), 1u);  // b's chunk only
}

TEST_F(CacheTest, StateJsonIsSafeWhileTheThreadWorks) {
    // With 200 chunks, the loop below gets many chances to read the state while the thread is
    // still working.
    origin o({800000}, 200);
    std::vector<std::unique_ptr<hls_cache>> items;
    items.push_back(std::make_unique<hls_cache>(&config, o.base() + "/s/master.m3u8"));
    items.front()->start();
    std::uint64_t last = 0;
    bool monotonic = true;
    // Reads state_json as often as it can while the thread runs. Every read must parse, downloaded
    // must never fall, and downloaded must never exceed all.
    while (items.front()->running()) {
        const auto tree = parse_json(hls_cache::state_json(items));
        const auto& record = tree.begin()->second;
        const std::uint64_t downloaded = std::stoull(record.get<std::string>("downloaded"));
        const std::uint64_t all = std::stoull(record.get<std::string>("all"));
        // Any record with downloaded above all, or below the previous read, clears monotonic for
        // good.
        if (downloaded < last || downloaded > all) monotonic = false;
        last = downloaded;
    }
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(items.front()->state(), hls_cache::state_complete);
    const auto tree = parse_json(hls_cache::state_json(items));
    EXPECT_EQ(tree.begin()->second.get<std::string>("downloaded"), "200");
    EXPECT_EQ(tree.begin()->second.get<std::string>("all"), "200");
    // A completed item reports "3".
    EXPECT_EQ(tree.begin()->second.get<std::string>("state"), "3");
}

// A full disk or a full cache stops the prefetch: it never says complete.
TEST_F(CacheTest, PrefetchStopsAtTheFreeSpaceAndTotalSizeLimits) {
    // The first case requires more free space than any disk has, so not one chunk is written. In
    // the second, each chunk is 1024 bytes (see chunk_body), so a 1500-byte total is passed during
    // the second chunk and the third is never stored.
    const struct {
        const char* what;
        std::uint64_t free_space, total_size;
        std::size_t stored;
    } cases[] = {
        {"no free space", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 0},
        {"cache full after two chunks", 0, 1500, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        origin o({800000}, 3);
        hls_cache item(&config, o.base() + "/s/master.m3u8");
        // Limits are set before start, so the first chunk is already held to them.
        item.set_limits(c.free_space, c.total_size);
        item.start();
        ASSERT_TRUE(eventually([&] { return !item.running(); }));
        // Either limit ends the run stopped, never complete.
        EXPECT_EQ(item.state(), hls_cache::state_stopped);
        EXPECT_EQ(listFiles(folder.str() + "/chunks").size(), c.stored);
        item.remove();
    }
}

// Two links whose master playlists lead to the same chunk playlist share its
// files: removing one keeps what the other still uses.
TEST_F(CacheTest, RemovingALinkKeepsTheFilesAnotherLinkUses) {
    origin o({800000}, 3);
    hls_cache first(&config, o.base() + "/s/master.m3u8");
    // "x" is not an ignored key, so this is a second name, yet the origin serves the same master
    // and the same chunk playlist.
    hls_cache second(&config, o.base() + "/s/master.m3u8?x=1");
    ASSERT_NE(first.name(), second.name());
    for (hls_cache* item : {&first, &second}) {
        item->start();
        ASSERT_TRUE(eventually([&] { return !item->running(); }));
        EXPECT_EQ(item->state(), hls_cache::state_complete);
    }
    const auto shared = second.stored_files();
    ASSERT_EQ(shared.size(), 5u);  // master, chunk playlist, three chunks
    // The set lists files to keep. first's master is not in it, because its name differs, so that
    // master goes while every shared file stays.
    first.remove(std::set<std::string>(shared.begin(), shared.end()));
    EXPECT_FALSE(std::filesystem::exists(path(hls_cache::PLAYLIST1, o.base() + "/s/master.m3u8")));
    for (const auto& file : shared) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    std::vector<char> out;
    // The shared chunk is still served from the cache.
    EXPECT_TRUE(hls_cache::find(&config, o.base() + "/s/v800000/seg1.ts", out));
    second.remove();
    // second's plain remove has nothing to keep, so the chunks folder ends up empty.
    EXPECT_TRUE(listFiles(folder.str() + "/chunks").empty());
}

// An origin that never answers holds each download for up to three attempts
// of 30 s: stop, remove and the item's end return at once (the app calls them
// on its main thread), the download is cancelled and the thread ends on its own.
TEST_F(CacheTest, StopAndRemoveReturnAtOnceOnAStalledOrigin) {
    LoopbackServer stalled([](const LoopbackRequest&) {
        LoopbackReply r;
        // hold makes the server accept the request and never answer.
        r.hold = true;
        return r;
    });
    for (const std::string how : {"stop", "remove", "destroy"}) {
        SCOPED_TRACE(how);
        auto item = std::make_unique<hls_cache>(&config, stalled.baseUrl() + "/s/master.m3u8");
        const std::size_t seen = stalled.requestCount();
        item->start();
        // Waits until the master request reaches the server, so the item is inside a download when
        // the test acts.
        ASSERT_TRUE(stalled.waitForRequests(seen + 1, std::chrono::seconds(10)));
        EXPECT_EQ(item->state(), hls_cache::state_downloading);

        const auto begin = std::chrono::steady_clock::now();
        if (how == "stop") item->stop();
        if (how == "remove") item->remove();
        if (how == "destroy") item.reset();
        // Each of the three calls must return within the one-second allowance, not after the
        // stalled download.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, vqtest::patience(std::chrono::seconds(1)));
        // After reset there is no item left to check.
        if (!item) continue;
        EXPECT_EQ(item->state(), hls_cache::state_stopped);
        // wait_finished takes a deadline. After the cancel, the thread must end on its own within
        // 5 s.
        EXPECT_TRUE(item->wait_finished(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        EXPECT_TRUE(item->finished());
        EXPECT_EQ(stalled.requestCount(), seen + 1);  // a cancelled download is not tried again
    }
}

// A stored chunk that no longer checks is fetched again by the next run.
TEST_F(CacheTest, APrefetchFetchesADamagedChunkAgain) {
    origin o({800000}, 3);
    hls_cache item(&config, o.base() + "/s/master.m3u8");
    item.start();
    ASSERT_TRUE(eventually([&] { return item.state() == hls_cache::state_complete; }));
    const std::string chunk = o.base() + "/s/v800000/seg1.ts";
    std::string bytes = readAll(path(hls_cache::CHUNKS, chunk));
    // Flips one bit of the middle byte and keeps the size, so only a check of the content can
    // notice it.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
    writeFile(path(hls_cache::CHUNKS, chunk), bytes);
    std::vector<char> out;
    // find already refuses the changed chunk.
    EXPECT_FALSE(hls_cache::find(&config, chunk, out));

    item.start();
    ASSERT_TRUE(eventually([&] { return item.finished(); }));
    EXPECT_EQ(item.state(), hls_cache::state_complete);
    // seg1 is fetched twice and seg0 once: only the damaged chunk is fetched again.
    EXPECT_EQ(o.count("/s/v800000/seg1.ts"), 2u);
    EXPECT_EQ(o.count("/s/v800000/seg0.ts"), 1u);
    ASSERT_TRUE(hls_cache::find(&config, chunk, out));
    EXPECT_EQ(text_of(out), origin::chunk_body("/s/v800000/seg1.ts"));
}
