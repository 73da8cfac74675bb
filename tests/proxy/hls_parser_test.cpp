/*
 * Exercises the HLS playlist parser: variant and origin extraction from master playlists, segment
 * lists from media playlists, attribute lookup inside a tag's attribute list, tag splitting and
 * lookup, and AES key retrieval over HTTP. Playlist bodies are mostly run twice, once with LF and
 * once with CRLF line ends built by crlf, so every expectation must hold for both. The key tests
 * use a fixture whose route table is written by the test thread and read by the loopback server's
 * handler under one mutex. A route must be set before the request that needs it.
 */
#include "proxy/hls_parser.hpp"
#include "support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vp = velquor::proxy;
using vp::hls_parser;

namespace {

// Puts a '\r' before every '\n', so "a\nb" becomes "a\r\nb". A text that already has CRLF ends
// would get a doubled '\r', so callers pass LF-only text.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The first variant's BANDWIDTH comes after AVERAGE-BANDWIDTH and a quoted CODECS value with a
// comma inside, and neither may be mistaken for it. Blank lines between a tag and its URI are
// skipped.
TEST(HlsParserTest, MasterPlaylistVariantsAndOrigin) {
    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-ORIGIN:http://origin.example/live/master.m3u8\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=450000,CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=500000\n"
        "low/index.m3u8\n"
        "\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720\n"
        "\n"
        "high/index.m3u8\n";
    for (const std::string& body : {master, crlf(master)}) {
        // Labels each failure with the line-end style, because both runs share the same
        // expectations.
        SCOPED_TRACE(body.find('\r') != std::string::npos ? "CRLF" : "LF");
        std::vector<vp::hls_variant> variants;
        std::string origin;
        // ASSERT rather than EXPECT, so that a failed parse stops the run before variants is
        // indexed.
        ASSERT_TRUE(hls_parser::parse_bandwidths(body, variants, origin));
        ASSERT_EQ(variants.size(), 2u);
        EXPECT_EQ(variants[0].bandwidth, 500000u);
        EXPECT_EQ(variants[0].uri, "low/index.m3u8");
        // The stored tag line has no line end, even in the CRLF run, so the trailing '\r' must be
        // stripped.
        EXPECT_EQ(variants[0].line,
                  "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=450000,CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=500000");
        EXPECT_EQ(variants[1].bandwidth, 1000000u);
        EXPECT_EQ(variants[1].uri, "high/index.m3u8");
        EXPECT_EQ(origin, "http://origin.example/live/master.m3u8");
    }
}

// A variant with no BANDWIDTH attribute is still recorded, with bandwidth 0, and parsing stops
// there, so c.m3u8 never appears. An error and a warning are logged.
TEST(HlsParserTest, VariantWithoutBandwidthEndsTheList) {
    const std::string body =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=500000\na.m3u8\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=700000\nb.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000\nc.m3u8\n";
    std::vector<vp::hls_variant> variants;
    // Preset to show that origin is left untouched when the playlist has no origin tag.
    std::string origin = "kept";
    // stderr is captured because the only sign of the failed cast is the log text. Log lines start
    // with "\n e " for errors and "\n w " for warnings.
    testing::internal::CaptureStderr();
    // Uses the std::vector<char> overload and ignores its result. Only the side effects are
    // checked.
    hls_parser::parse_bandwidths(std::vector<char>(body.begin(), body.end()), variants, origin);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[1].bandwidth, 0u);
    EXPECT_EQ(variants[1].uri, "b.m3u8");
    EXPECT_NE(log.find("\n e Cast string to "), std::string::npos) << log;
    EXPECT_NE(log.find("\n w Can't get bandwidth size from playlist, use first bandwidth"), std::string::npos);
    EXPECT_EQ(origin, "kept");
}

// Two STREAM-INF tags in a row yield a single variant that carries the second tag's bandwidth. The
// URI on the last line is read even without a trailing line end.
TEST(HlsParserTest, VariantFollowedByATagHasNoUri) {
    const std::string body =
        "#EXT-X-STREAM-INF:BANDWIDTH=500000\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
        "b.m3u8";  // no line end after the last line
    std::vector<vp::hls_variant> variants;
    std::string origin;
    hls_parser::parse_bandwidths(body, variants, origin);
    ASSERT_EQ(variants.size(), 1u);
    EXPECT_EQ(variants[0].bandwidth, 800000u);
    EXPECT_EQ(variants[0].uri, "b.m3u8");
}

// Chunks are appended, so the "earlier" entry survives. Tags and blank lines are skipped, and an
// absolute URL with a query is kept as written.
TEST(HlsParserTest, MediaPlaylistChunks) {
    const std::string media =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg000.ts\n\n#EXTINF:2.0,\n"
        "http://cdn.example/seg001.ts?x=1\n#EXT-X-ENDLIST\n";
    for (const std::string& body : {media, crlf(media)}) {
        std::vector<std::string> chunks{"earlier"};
        ASSERT_TRUE(hls_parser::parse_chunks(body, chunks));
        EXPECT_EQ(chunks, (std::vector<std::string>{"earlier", "seg000.ts", "http://cdn.example/seg001.ts?x=1"}));
    }
}

// Names match whole keys only, so AVERAGE-BANDWIDTH never answers for BANDWIDTH, and matching is
// case-sensitive. Quotes are stripped and commas inside them kept. An empty quoted value gives ""
// rather than the default, an unterminated quote gives the rest of the text, and a key with no
// value is skipped.
TEST(HlsParserTest, Attribute) {
    struct Case {
        const char* attributes;
        const char* name;
        const char* expected;
    } cases[] = {
        {"BANDWIDTH=1000", "BANDWIDTH", "1000"},
        {"AVERAGE-BANDWIDTH=800,BANDWIDTH=1000", "BANDWIDTH", "1000"},
        {"AVERAGE-BANDWIDTH=800", "BANDWIDTH", "default"},
        {"CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=5", "BANDWIDTH", "5"},
        {"CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=5", "CODECS", "avc1.4d401f,mp4a.40.2"},
        {"METHOD=AES-128,URI=\"https://k.example/key?a=1,b=2\",IV=0x01", "URI", "https://k.example/key?a=1,b=2"},
        {"METHOD=AES-128,URI=\"https://k.example/key?a=1,b=2\",IV=0x01", "IV", "0x01"},
        {"URI=\"\",METHOD=NONE", "URI", ""},
        {"FLAG,URI=key.bin", "URI", "key.bin"},
        {"URI=\"unterminated", "URI", "unterminated"},
        {"", "URI", "default"},
        {"uri=lower", "URI", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " / " + c.name);
        EXPECT_EQ(hls_parser::attribute(c.attributes, c.name, "default"), c.expected);
    }
}

TEST(HlsParserTest, SplitAndFindTag) {
    std::string tag = "x", attributes = "y";
    EXPECT_FALSE(hls_parser::split_tag("", tag, attributes));
    EXPECT_FALSE(hls_parser::split_tag("seg.ts", tag, attributes));
    ASSERT_TRUE(hls_parser::split_tag("#EXTM3U", tag, attributes));
    EXPECT_EQ(tag, "#EXTM3U");
    EXPECT_EQ(attributes, "");
    ASSERT_TRUE(hls_parser::split_tag("#EXT-X-ORIGIN:http://h:8/x", tag, attributes));
    EXPECT_EQ(tag, "#EXT-X-ORIGIN");
    EXPECT_EQ(attributes, "http://h:8/x");

    const std::string body = crlf(
        "#EXTM3U\n#EXT-X-KEYS:METHOD=X\n#EXT-X-KEY:METHOD=AES-128,URI=\"first\"\n#EXT-X-KEY:URI=\"second\"\n");
    // find_tag needs an exact tag match, so #EXT-X-KEYS is passed over. The first #EXT-X-KEY wins,
    // and its attributes come back without the CRLF '\r'.
    EXPECT_EQ(hls_parser::find_tag(body, hls_parser::EXT_X_KEY, "none"), "METHOD=AES-128,URI=\"first\"");
    EXPECT_EQ(hls_parser::find_tag(body, "#EXT-X-MEDIA", "none"), "none");
}

// A key server: every path of the table answers with its reply (whatever the
// query), others 404.
class KeyServerTest : public testing::Test {
protected:
    // The handler runs on the server's thread. It looks up the target with any query cut off, so
    // "/live/ch1.m3u8?bandwidth=500" finds "/live/ch1.m3u8". When there is no '?', find returns
    // npos and substr keeps the whole target.
    void SetUp() override {
        server = std::make_unique<vqtest::LoopbackServer>([this](const vqtest::LoopbackRequest& r) {
            vqtest::LoopbackReply reply;
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = routes.find(r.target.substr(0, r.target.find('?')));
            reply.bytes = it == routes.end() ? vqtest::makeReply(404, "missing") : it->second;
            return reply;
        });
    }

    // Overwrites an existing entry, which lets a loop re-route the same playlist path for each
    // case. It locks because the server may be reading the table at the same moment.
    void route(const std::string& target, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        routes[target] = bytes;
    }

    std::string base() const { return server->baseUrl(); }

    std::mutex mutex;
    std::map<std::string, std::string> routes;
    // Declared last so it is destroyed first, before the routes and mutex that its handler
    // touches.
    std::unique_ptr<vqtest::LoopbackServer> server;
};

// The key is 16 bytes. A relative URI resolves against the playlist's directory (/live/k.bin), and
// an absolute path resolves against the host. /gone.bin has a body of 26 bytes, so only its 404
// status can reject it, while /short.bin's 10 bytes are rejected for length.
TEST_F(KeyServerTest, GetAesKey) {
    const std::string key = "0123456789abcdef";
    route("/keys/k.bin", vqtest::makeReply(200, key));
    route("/live/k.bin", vqtest::makeReply(200, key));
    route("/short.bin", vqtest::makeReply(200, "0123456789"));
    route("/gone.bin", vqtest::makeReply(404, "0123456789abcdef-not-a-key"));

    auto playlist = [](const std::string& key_line) {
        return vqtest::makeReply(200, crlf("#EXTM3U\n" + key_line + "\n#EXTINF:2,\nseg.ts\n"));
    };
    struct Case {
        const char* name;
        std::string key_line;
        std::string expected;
    } cases[] = {
        {"absolute", "#EXT-X-KEY:METHOD=AES-128,URI=\"" + base() + "/keys/k.bin\"", key},
        {"relative to the playlist", "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"", key},
        {"absolute path", "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k.bin\"", key},
        {"first key line counts", "#EXT-X-KEY:URI=\"k.bin\"\n#EXT-X-KEY:URI=\"/gone.bin\"", key},
        {"no key line", "#EXT-X-VERSION:3", ""},
        {"no URI", "#EXT-X-KEY:METHOD=NONE", ""},
        {"key not found", "#EXT-X-KEY:METHOD=AES-128,URI=\"/gone.bin\"", ""},
        {"key too short", "#EXT-X-KEY:METHOD=AES-128,URI=\"/short.bin\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-routed on every pass, so each case's playlist replaces the last.
        route("/live/ch1.m3u8", playlist(c.key_line));
        testing::internal::CaptureStderr();
        const std::string got = hls_parser::get_aes_key(vp::url(base() + "/live/ch1.m3u8?bandwidth=500"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expected) << log;
    }

    // The playlist itself missing: no key, and no key request.
    const std::size_t before = server->requestCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hls_parser::get_aes_key(vp::url(base() + "/live/none.m3u8")), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\n e AES key playlist answered 404"), std::string::npos);
    EXPECT_EQ(server->requestCount(), before + 1);
}

// A key playlist over the playlists' limit, announced or arriving without a
// length, is a failed fetch: no key, and no key request. One just under it is read.
TEST_F(KeyServerTest, AKeyPlaylistOverThePlaylistLimitGivesNoKey) {
    const std::size_t limit = hls_parser::max_playlist_size;
    const std::string key_line = "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n";
    const std::string over = "#EXTM3U\n" + key_line + "#" + std::string(limit, 'x') + "\n";
    const std::string under = "#EXTM3U\n" + key_line + "#" + std::string(limit - 100, 'x') + "\n";
    route("/live/k.bin", vqtest::makeReply(200, "0123456789abcdef"));
    const struct {
        const char* name;
        std::string reply;
        std::string expected;
    } cases[] = {
        {"announced", vqtest::makeReply(200, over), ""},
        {"without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over, ""},
        {"under the limit", vqtest::makeReply(200, under), "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route("/live/ch1.m3u8", c.reply);
        const std::size_t before = server->requestCount();
        testing::internal::CaptureStderr();
        const std::string got = hls_parser::get_aes_key(vp::url(base() + "/live/ch1.m3u8"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expected) << log;
        // A failed fetch makes one request (the playlist), and a successful one makes two (the
        // playlist and the key).
        EXPECT_EQ(server->requestCount(), before + (c.expected.empty() ? 1 : 2));
        if (c.expected.empty()) {
            EXPECT_NE(log.find("\n e HTTP sync client exception: body"), std::string::npos) << log;
        }
    }
}

}  // namespace
