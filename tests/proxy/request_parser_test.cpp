/*
 * Checks request_parser in two stages. parse feeds bytes of a request head into a request_header_t
 * and returns good, bad or indeterminate (more bytes needed), together with the position where it
 * stopped. parse_request then copies the uri and headers into a second record and classifies the
 * target by path prefix into a request_kind, pulling values such as bands, chunk, shift, end and
 * an AES key out of the stream address. The fixture captures stderr during classification so tests
 * can match log lines. It clears the global AES key fetcher after each test, because that setting
 * is shared by all parses. The tests also cover size_text and the path constants.
 */
#include "proxy/request_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "proxy/config.hpp"
#include "proxy/url.hpp"

namespace vp = velquor::proxy;
using vp::request_header_t;
using vp::request_parser;

namespace {

// Records are large; keep them on the heap.
std::unique_ptr<request_header_t> fresh() { return std::make_unique<request_header_t>(); }

// Only the result is kept. Calling feed again on the same record continues the parse, as the
// one-byte test shows.
request_parser::result_type feed(request_header_t& r, const std::string& text) {
    return std::get<0>(request_parser::parse(r, text.data(), text.data() + text.size()));
}

// ---- header state machine ------------------------------------------------

TEST(RequestParserTest, GoodAndBadHeaders) {
    struct Case {
        const char* text;
        request_parser::result_type result;
    };
    // The method must start at the first byte, and "HTTP/" must be uppercase with digits. Header
    // names take no spaces, and each line needs CRLF, so a bare LF is bad. A missing final blank
    // line stays indeterminate rather than bad.
    const Case cases[] = {
        {"GET /vqstatus HTTP/1.1\r\n\r\n", request_parser::good},
        {"GET /a HTTP/1.0\r\nHost: h\r\nX-Y: a b \r\n\r\n", request_parser::good},
        {"GET /\xc3\xa4 HTTP/1.1\r\n\r\n", request_parser::good},  // bytes from 128 on in the target
        {"GET /a http/1.1\r\n\r\n", request_parser::bad},
        {"GET /a HTTP/1.1\r\nHost:h\r\n\r\n", request_parser::bad},  // no blank after the colon
        {"GET /a HTTP/1.1\r\nBad Name: h\r\n\r\n", request_parser::bad},
        {"GET /a HTTP/1.1\r\n\n", request_parser::bad},
        {"GET /a HTTP/1.1\n\r\n", request_parser::bad},
        {" GET /a HTTP/1.1\r\n\r\n", request_parser::bad},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", request_parser::bad},
        {"G\xc3T /a HTTP/1.1\r\n\r\n", request_parser::bad},
        {"GET /a HTTP/1.x\r\n\r\n", request_parser::bad},
        {"GET /a HTTP/1.1\r\n continued: before any header\r\n\r\n", request_parser::bad},
        {"GET /a HTTP/99999999999.1\r\n\r\n", request_parser::bad},  // version too large
        {"GET /a HTTP/1.1\r\nA: b\r\n", request_parser::indeterminate},
    };
    for (const auto& c : cases) {
        // A fresh record per case keeps one case's partial parse from carrying into the next.
        auto r = fresh();
        EXPECT_EQ(feed(*r, c.text), c.result) << c.text;
    }
}

// Parsing stops right after the blank line, and a repeated name keeps its last value, so "A" ends
// as "3".
TEST(RequestParserTest, FillsHeaderPartAndStopsAtEndOfHeader) {
    auto r = fresh();
    const std::string text = "POST /x?y=1 HTTP/1.1\r\nA: 1\r\nB: two words\r\nA: 3\r\n\r\nBODY";
    const auto result = request_parser::parse(*r, text.data(), text.data() + text.size());
    EXPECT_EQ(std::get<0>(result), request_parser::good);
    // The second tuple element points at the first body byte. The std::string's data ends in a
    // NUL, so the conversion reads exactly "BODY".
    EXPECT_EQ(std::string(std::get<1>(result)), "BODY");
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->uri, "/x?y=1");
    EXPECT_EQ(r->http_version_major, 1);
    EXPECT_EQ(r->http_version_minor, 1);
    EXPECT_EQ(r->headers, (std::map<std::string, std::string>{{"A", "3"}, {"B", "two words"}}));
}

// Every byte but the last must give indeterminate. The record built piecewise must equal the one
// built in a single call.
TEST(RequestParserTest, HeaderInOneBytePieces) {
    const std::string text =
        "GET /vqplay.m3u8?url=x HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nUser-Agent: player/1.0\r\n\r\n";
    auto whole = fresh();
    ASSERT_EQ(feed(*whole, text), request_parser::good);
    auto r = fresh();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto result = feed(*r, text.substr(i, 1));
        ASSERT_EQ(result, i + 1 == text.size() ? request_parser::good : request_parser::indeterminate)
            << "byte " << i;
    }
    EXPECT_EQ(r->method, whole->method);
    EXPECT_EQ(r->uri, whole->uri);
    EXPECT_EQ(r->headers, whole->headers);
}

// A line starting with a space or tab extends the previous value. Its leading whitespace becomes
// one space, so " \t two" adds " two". The whitespace-only line adds nothing to Y.
TEST(RequestParserTest, ContinuationLineExtendsPreviousHeader) {
    auto r = fresh();
    ASSERT_EQ(feed(*r, "GET / HTTP/1.1\r\nX-Long: one\r\n \t two\r\n\tthree\r\nY: y\r\n  \r\n\r\n"),
              request_parser::good);
    EXPECT_EQ(r->headers, (std::map<std::string, std::string>{{"X-Long", "one two three"}, {"Y", "y"}}));
}

// ---- classification ------------------------------------------------------

class ParseRequestTest : public ::testing::Test {
protected:
    // The test lambdas capture locals by reference, so the fetcher must not outlive its test.
    void TearDown() override { vp::set_aes_key_fetcher(nullptr); }

    // Parses a GET for target and classifies it; the log lines go to logged.
    std::unique_ptr<request_header_t> classify(const std::string& target) {
        auto in = fresh();
        const std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_EQ(feed(*in, text), request_parser::good) << target;
        auto out = fresh();
        // Capturing only around parse_request makes logged hold this classification's lines alone.
        testing::internal::CaptureStderr();
        request_parser::parse_request(*out, *in);
        logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out->uri, in->uri);
        EXPECT_EQ(out->headers, in->headers);
        return out;
    }

    static std::string play(const char* path, const std::string& address) {
        // Percent-encoding keeps the stream address's own query inside the single "url" value.
        return std::string(path) + "?url=" + vp::percent_encode(address);
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search restarts one character after each hit, so overlapping matches are counted
        // too.
        for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
        return n;
    }

    std::string logged;
};

// Matching is by prefix, so "/vqstatusx" is status. For play paths the ".m3u8" suffix picks the
// default protocol and "prot" in the stream address overrides it. Everything else, "/" included,
// is relayed.
TEST_F(ParseRequestTest, KindsByPrefix) {
    struct Case {
        std::string target;
        vp::request_kind kind;
    };
    const Case cases[] = {
        {"/vqstatus", vp::request_kind::status},
        {"/vqstatusx", vp::request_kind::status},
        {"/vqplaylist.m3u8", vp::request_kind::chunk_playlist},
        {"/vqchunk.ts?num=17", vp::request_kind::chunk},
        {"/vqtorrent?url=x", vp::request_kind::torrent},
        {play("/vqplay.m3u8", "http://h/a.m3u8?bandwidth=500"), vp::request_kind::hls_play},
        {play("/vqplay", "http://h/a.ts?bandwidth=500"), vp::request_kind::ts_play},
        {play("/vqplay.m3u8", "http://h/a.m3u8?bandwidth=500&prot=ts"), vp::request_kind::ts_play},
        {play("/vqplay", "http://h/a.m3u8?bandwidth=500&prot=hls"), vp::request_kind::hls_play},
        {"/live/index.m3u8?vqproxy=h:81", vp::request_kind::relay},
        {"/", vp::request_kind::relay},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.target)->kind, c.kind) << c.target;
    }
}

// "num" must be a whole unsigned decimal. Trailing text, a sign or a missing key gives 0.
TEST_F(ParseRequestTest, StatusClearAndChunkNumber) {
    EXPECT_FALSE(classify("/vqstatus")->clear);
    EXPECT_TRUE(classify("/vqstatus?clear")->clear);
    EXPECT_EQ(classify("/vqchunk.ts?num=17")->num, 17u);
    EXPECT_EQ(classify("/vqchunk.ts?num=17x")->num, 0u);
    EXPECT_EQ(classify("/vqchunk.ts?num=-1")->num, 0u);
    EXPECT_EQ(classify("/vqchunk.ts")->num, 0u);
}

// Both proxy keys are percent-decoded and removed, while the other parameters stay in request_url.
TEST_F(ParseRequestTest, RelayTakesItsKeys) {
    const auto r = classify("/live/index.m3u8?vqproxy=h%3A81&vquseragent=UA%2F1&a=1");
    EXPECT_EQ(r->vqproxy, "h:81");
    EXPECT_EQ(r->vquseragent, "UA/1");
    EXPECT_EQ(r->request_url.to_string(), "/live/index.m3u8?a=1");
}

// "2000.500" is sorted to {500, 2000}. The keys bands, token, user, tracker, prot and first are
// removed from the stream address, while bandwidth and unknown keys stay and "a+b" is encoded
// again as "a%2Bb". stream_path is the path without its leading slash and extension.
TEST_F(ParseRequestTest, PlayValuesAndLeftoverQuery) {
    const auto r = classify(play("/vqplay.m3u8",
                                 "http://h:8/live/ch1/index.m3u8?bands=2000.500&bandwidth=900&token=t"
                                 "&user=u&tracker=tr&prot=hls&first=highest&x=a%2Bb"));
    EXPECT_EQ(r->kind, vp::request_kind::hls_play);
    EXPECT_EQ(r->bandwidths, (std::vector<std::uint64_t>{500, 2000}));
    EXPECT_EQ(r->token, "t");
    EXPECT_EQ(r->user, "u");
    EXPECT_EQ(r->tracker, "tr");
    EXPECT_EQ(r->first, vp::FIRST_HIGHEST);
    EXPECT_FALSE(r->aes);
    EXPECT_EQ(r->stream_path, "live/ch1/index");
    EXPECT_EQ(r->stream_url.query, (std::map<std::string, std::string>{{"bandwidth", "900"}, {"x", "a+b"}}));
    EXPECT_EQ(r->stream_url.to_string(), "http://h:8/live/ch1/index.m3u8?bandwidth=900&x=a%2Bb");
    // The "url" key stays in the request address.
    EXPECT_TRUE(r->request_url.has_param("url"));

    // "low" selects FIRST_LOWEST, and no "first" key gives FIRST_BY_RATE.
    EXPECT_EQ(classify(play("/vqplay", "http://h/a.ts?bandwidth=700&first=low"))->first, vp::FIRST_LOWEST);
    const auto by_rate = classify(play("/vqplay", "http://h/a.ts?bandwidth=700"));
    EXPECT_EQ(by_rate->first, vp::FIRST_BY_RATE);
    EXPECT_EQ(by_rate->bandwidths, (std::vector<std::uint64_t>{700}));
    // Without bands, the single bandwidth becomes the list and is removed from the query. With
    // bands it stayed, as in the first address.
    EXPECT_TRUE(by_rate->stream_url.query.empty());
}

// When both chunk and end parse, vod is set and shift is left unread in the query. Values that do
// not parse (letters, a sign, more than 64 bits) stay in the query and their fields stay 0. "%2B4"
// decodes to "+4", which is read as shift 4.
TEST_F(ParseRequestTest, ChunkShiftEnd) {
    struct Case {
        std::string query;
        std::uint64_t chunk, end;
        std::int64_t shift;
        bool vod;
        std::string left;  // stream address query after parsing
    };
    const Case cases[] = {
        {"chunk=5&shift=3&end=9", 5, 9, 0, true, "shift=3"},
        {"shift=-3&end=9", 0, 9, -3, false, ""},
        {"chunk=5", 5, 0, 0, false, ""},
        {"chunk=abc&shift=%2B4&end=-1", 0, 0, 4, false, "chunk=abc&end=-1"},
        {"chunk=99999999999999999999", 0, 0, 0, false, "chunk=99999999999999999999"},
    };
    for (const auto& c : cases) {
        const auto r = classify(play("/vqplay", "http://h/s.ts?bandwidth=1&" + c.query));
        SCOPED_TRACE(c.query);
        EXPECT_EQ(r->kind, vp::request_kind::ts_play);
        EXPECT_EQ(r->chunk, c.chunk);
        EXPECT_EQ(r->end, c.end);
        EXPECT_EQ(r->shift, c.shift);
        EXPECT_EQ(r->vod, c.vod);
        EXPECT_EQ(r->stream_url.query_string(), c.left);
    }
}

// Bands are separated by dots. "abc" is dropped with one log line and "0" is dropped silently,
// leaving {500, 2000}.
TEST_F(ParseRequestTest, BandList) {
    const auto r = classify(play("/vqplay", "http://h/s.ts?bands=2000.500.abc.0"));
    EXPECT_EQ(r->kind, vp::request_kind::ts_play);
    EXPECT_EQ(r->bandwidths, (std::vector<std::uint64_t>{500, 2000}));
    EXPECT_EQ(count(logged, "\n e Cast string to "), 1u) << logged;
    // The log line names the rejected value and the place in the source that logged it.
    EXPECT_NE(logged.find(": abc (request_parser.cpp, 354)"), std::string::npos) << logged;

    // A negative band does not wrap to a huge one.
    const auto negative = classify(play("/vqplay", "http://h/s.ts?bands=-1.300"));
    EXPECT_EQ(negative->bandwidths, (std::vector<std::uint64_t>{300}));
    EXPECT_EQ(count(logged, ": -1 (request_parser.cpp, 354)"), 1u) << logged;
}

// An empty, missing or all-rejected band list makes the request not served and logs an error.
TEST_F(ParseRequestTest, NoUsableBandIsNotServed) {
    for (const char* address : {"http://h/s.ts", "http://h/s.ts?bands=&bandwidth=", "http://h/s.ts?bands=abc.0"}) {
        const auto r = classify(play("/vqplay.m3u8", address));
        EXPECT_EQ(r->kind, vp::request_kind::not_served) << address;
        EXPECT_NE(logged.find("\n e Error: bandwidth is not set!"), std::string::npos) << address;
    }
    // Chunks come over HTTP: other schemes are not fetched.
    EXPECT_EQ(classify(play("/vqplay", "file:///etc/a.ts?bands=500"))->kind, vp::request_kind::not_served);
    EXPECT_EQ(classify(play("/vqplay", "ftp://h/a.ts?bands=500"))->kind, vp::request_kind::not_served);
    // The scheme check ignores case.
    EXPECT_EQ(classify(play("/vqplay", "HTTP://h/a.ts?bands=500"))->kind, vp::request_kind::ts_play);
    // A play path without a "url" key is not served either.
    EXPECT_EQ(classify("/vqplay")->kind, vp::request_kind::not_served);
}

// The fetcher is asked once, for the playlist of the smallest band. ".ts" becomes ".m3u8",
// bandwidth is set to 1000 out of 3000.1000, bands is removed, and the other keys follow in name
// order.
TEST_F(ParseRequestTest, AesKeyFetchedFromPlaylistOfSmallestBand) {
    std::vector<std::string> asked;
    vp::set_aes_key_fetcher([&asked](const vp::url& u) {
        asked.push_back(u.to_string());
        return std::string("0123456789abcdef");
    });
    const auto r = classify(play("/vqplay", "http://h:8/live/ch.ts?bands=3000.1000&enc=aes128&token=t&chunk=4"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "http://h:8/live/ch.m3u8?bandwidth=1000&chunk=4&enc=aes128&token=t");
    EXPECT_EQ(r->kind, vp::request_kind::ts_play);
    EXPECT_TRUE(r->aes);
    EXPECT_EQ(r->aes_key, "0123456789abcdef");
    // Once a key is fetched, "enc" is removed from the stream address.
    EXPECT_FALSE(r->stream_url.has_param("enc"));

    asked.clear();
    classify(play("/vqplay", "http://h/s.ts?bandwidth=800&enc=none"));
    // "enc=none" does not ask for a key.
    EXPECT_TRUE(asked.empty());
}

// An empty key, a throwing fetcher or no fetcher at all each give not_served with the same log
// line naming the address. For an m3u8 address with a single bandwidth, that address is the one
// asked for.
TEST_F(ParseRequestTest, AesWithoutKeyIsNotServed) {
    const std::string target = play("/vqplay.m3u8", "http://h/live/index.m3u8?bandwidth=900&enc=aes");
    const std::string line = "\n e Error: can't get AES key (http://h/live/index.m3u8?bandwidth=900&enc=aes)!";

    std::string asked;
    vp::set_aes_key_fetcher([&asked](const vp::url& u) {
        asked = u.to_string();
        return std::string();
    });
    EXPECT_EQ(classify(target)->kind, vp::request_kind::not_served);
    EXPECT_EQ(asked, "http://h/live/index.m3u8?bandwidth=900&enc=aes");
    EXPECT_NE(logged.find(line), std::string::npos) << logged;

    vp::set_aes_key_fetcher([](const vp::url&) -> std::string { throw std::runtime_error("boom"); });
    EXPECT_EQ(classify(target)->kind, vp::request_kind::not_served);
    EXPECT_NE(logged.find(line), std::string::npos) << logged;

    vp::set_aes_key_fetcher(nullptr);
    EXPECT_EQ(classify(target)->kind, vp::request_kind::not_served);
    EXPECT_NE(logged.find(line), std::string::npos) << logged;

    // A key shorter than the 16 bytes of AES-128 cannot decrypt the stream.
    vp::set_aes_key_fetcher([](const vp::url&) { return std::string("short key"); });
    EXPECT_EQ(classify(target)->kind, vp::request_kind::not_served);
}

// ---- shared constants and size text ----------------------------------------

TEST(ProxyConfigTest, SizeText) {
    // The value is divided by 1024 until it is below 1024 and shown with two decimals, padded to
    // at least five characters. 1536 gives " 1.50 kB", and the largest 64-bit value gives "16.00
    // EB".
    const std::pair<unsigned long long, std::string> cases[] = {
        {0, " 0.00 B"},
        {1023, "1023.00 B"},
        {1024, " 1.00 kB"},
        {1536, " 1.50 kB"},
        {32ULL << 20, "32.00 MB"},
        {100ULL << 20, "100.00 MB"},
        {1ULL << 30, " 1.00 GB"},
        {1ULL << 40, " 1.00 TB"},
        {1ULL << 60, " 1.00 EB"},
        {~0ULL, "16.00 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vp::size_text(c.first), c.second) << c.first;
    }
    // These are the prefixes that classification maps to chunk_playlist and chunk.
    EXPECT_STREQ(vp::CHUNK_PLAYLIST_PATH, "/vqplaylist.m3u8");
    EXPECT_STREQ(vp::CHUNK_PATH, "/vqchunk.ts");
}

}  // namespace
