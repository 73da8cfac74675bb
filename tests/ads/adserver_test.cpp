// The ad server stand-in: each kind of answer as the platform's URL loader sees it.
#include "support/adserver_process.hpp"

#include "ads/core/zlv_utilities.hpp"
#include "platform/url_loading.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

namespace pf = velquor::platform;
using velquor::ads::ZLVUtilities;

namespace {

// Inflates in 4096-byte chunks and reports through complete whether the stream reached its end.
// Window bits 31 (15 plus 16) make zlib expect a gzip header and trailer. On a cut body zlib runs
// out of input and returns Z_BUF_ERROR, which stops the loop; complete stays false and the bytes
// inflated so far are still returned.
std::string gunzip(const std::string& data, bool& complete) {
    z_stream z{};
    inflateInit2(&z, 31);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    complete = rc == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

}  // namespace

// Registers one rule per server behaviour, then fetches each path in turn. The server's log keeps
// request order, so log[1] is the POST, which is the second fetch.
TEST(AdServerStandIn, AnswersEachKindThroughTheUrlLoader) {
    vqtest::AdServerProcess server;
    pf::UrlLoader loader;
    // Deterministic, varied bytes, so the gzip round trip is checked on content that is not a
    // single repeated byte.
    std::string media(100000, '\0');
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>((i * 7919) % 251);
    server.addRule({{"path", "/text"}, {"status", 201}, {"headers", {{"X-Kind", "text"}}}, {"body", "hello"}});
    // With prefix true the rule matches any path that starts with /api/; the log below shows the
    // query is split off the path.
    server.addRule({{"method", "POST"}, {"path", "/api/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
    server.addRule({{"path", "/bin"}, {"base64", ZLVUtilities::zlv_base64Encoding(std::string("\0\1\2", 3))}});
    server.addRule({{"path", "/media.gz"}, {"base64", ZLVUtilities::zlv_base64Encoding(media)}, {"gzip", true}});
    // gzip_cut 500 sends only the first 500 compressed bytes, which the size check and the
    // incomplete inflate below confirm.
    server.addRule({{"path", "/cut.gz"}, {"base64", ZLVUtilities::zlv_base64Encoding(media)}, {"gzip", true},
                     {"gzip_cut", 500}});
    // The 40 bytes arrive in four 10-byte pieces 0.02 s apart, and the loader still returns the
    // whole body.
    server.addRule({{"path", "/trickle"}, {"body", std::string(40, 't')}, {"trickle", {{"bytes", 10}, {"every", 0.02}}}});
    // The connection closes after 100 of the 1000 bytes, so the fetch is not ok.
    server.addRule({{"path", "/closed"}, {"body", std::string(1000, 'c')}, {"close_after", 100}});
    server.addRule({{"path", "/slow"}, {"body", "late"}, {"delay", 2}});

    auto text = loader.fetch(pf::UrlRequest::get(server.url("/text")));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.response->status, 201);
    // The lookup by "x-kind" finds the header sent as "X-Kind".
    EXPECT_EQ(pf::findHeader(text.response->headers, "x-kind"), std::optional<std::string>("text"));
    EXPECT_EQ(text.body, "hello");

    pf::UrlRequest post;
    post.url = server.url("/api/event?x=1");
    post.method = "POST";
    post.body = "{\"guid\":\"g\"}";
    auto json = loader.fetch(post);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.response->mimeType, "application/json");
    EXPECT_EQ(nlohmann::json::parse(json.body)["status"], "success");

    EXPECT_EQ(loader.fetch(pf::UrlRequest::get(server.url("/bin"))).body, std::string("\0\1\2", 3));
    // A path that no rule matches answers 404.
    EXPECT_EQ(loader.fetch(pf::UrlRequest::get(server.url("/none"))).response->status, 404);

    bool complete = false;
    EXPECT_EQ(gunzip(loader.fetch(pf::UrlRequest::get(server.url("/media.gz"))).body, complete), media);
    EXPECT_TRUE(complete);
    auto cut = loader.fetch(pf::UrlRequest::get(server.url("/cut.gz")));
    EXPECT_EQ(cut.body.size(), 500u);
    gunzip(cut.body, complete);
    EXPECT_FALSE(complete);

    EXPECT_EQ(loader.fetch(pf::UrlRequest::get(server.url("/trickle"))).body, std::string(40, 't'));
    auto closed = loader.fetch(pf::UrlRequest::get(server.url("/closed")));
    EXPECT_FALSE(closed.ok());
    // The 0.5 s timeout runs out before the rule's 2 s delay ends.
    EXPECT_FALSE(loader.fetch(pf::UrlRequest::get(server.url("/slow"), 0.5)).ok());

    auto log = server.log();
    // The nine fetches so far are text, POST, bin, none, media.gz, cut.gz, trickle, closed and
    // slow; log(8) returns the entries from index 8 on.
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(log[1]["method"], "POST");
    EXPECT_EQ(log[1]["path"], "/api/event");
    EXPECT_EQ(log[1]["query"], "x=1");
    EXPECT_EQ(log[1]["body"], "{\"guid\":\"g\"}");
    EXPECT_EQ(server.log(8).size(), log.size() - 8);
    server.clearLog();
    EXPECT_TRUE(server.log().empty());
    // After reset no rule is left, so /text now answers 404.
    server.reset();
    EXPECT_EQ(loader.fetch(pf::UrlRequest::get(server.url("/text"))).response->status, 404);
}
