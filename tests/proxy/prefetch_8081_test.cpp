// Prefetch through the control functions with the real server on port 8081,
// against nginx serving an HLS set made by ffmpeg; ffprobe plays the result.
#include "proxy/bandwidth.hpp"
#include "proxy/control.hpp"
#include "proxy/hls_parser.hpp"
#include "proxy/vqproxy.h"
#include "support/cache_files.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/nginx_process.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

using namespace velquor::proxy;
using vqtest::listFiles;
using vqtest::readAll;

namespace {

std::string prepare_state() {
    char* out = nullptr;
    getPrepareState(&out);
    std::string text = out ? out : "<null>";
    delete[] out;
    return text;
}

boost::property_tree::ptree state_tree() {
    boost::property_tree::ptree tree;
    std::istringstream in(prepare_state());
    boost::property_tree::read_json(in, tree);
    return tree;
}

// The record of one item, or an empty tree.
boost::property_tree::ptree record_of(const std::string& name) {
    const auto tree = state_tree();
    auto it = tree.find(name);
    return it == tree.not_found() ? boost::property_tree::ptree() : it->second;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    return vqtest::waitFor(done, within);
}

class PrefetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        startProxy();
        ASSERT_TRUE(proxy_server());
        cache = home.str() + "/tmp/vqp";
    }
    void TearDown() override { stopProxy(); }

    std::vector<std::string> files(const char* folder) const { return listFiles(cache + "/" + folder); }

    const std::string media = vqtest::hlsMediaFolder();
    vqtest::TempDir home{"vq-prefetch-home-"};
    std::string cache;
};

}  // namespace

TEST_F(PrefetchTest, PrefetchedStreamPlaysFromTheCacheAloneEvenAfterARestart) {
    vqtest::NginxProcess nginx(media);
    const std::string link = nginx.url("/master.m3u8?vqbandwidth=700&token=abc");
    const std::string name = md5_hex(nginx.url("/master.m3u8"));
    prepareProxy(link.c_str());
    ASSERT_TRUE(eventually([&] { return record_of(name).get<std::string>("state", "") == "3"; })) << prepare_state();

    // The variant nearest to 700 kbit/s.
    std::vector<hls_variant> variants;
    std::string origin;
    const std::string master_text = readAll(media + "/master.m3u8");
    hls_parser::parse_bandwidths(std::string_view(master_text), variants, origin);
    ASSERT_EQ(variants.size(), 3u);
    ASSERT_EQ(variants[1].uri, "v1/index.m3u8");
    for (const auto& v : variants) {
        const auto d = [](std::uint64_t b) { return b > 700000 ? b - 700000 : 700000 - b; };
        ASSERT_LE(d(variants[1].bandwidth), d(v.bandwidth));
    }

    const auto tree = state_tree();
    ASSERT_EQ(tree.size(), 1u);
    const auto record = record_of(name);
    EXPECT_EQ(record.get<std::string>("uri"), link);
    EXPECT_EQ(record.get<std::string>("bandwidth"), std::to_string(variants[1].bandwidth));
    EXPECT_EQ(record.get<std::string>("all"), std::to_string(vqtest::kHlsMediaChunks));
    EXPECT_EQ(record.get<std::string>("downloaded"), record.get<std::string>("all"));

    // Every stored file is encrypted under its own path's key and holds what nginx served.
    ASSERT_EQ(files("playlist1"), std::vector<std::string>{name});
    ASSERT_EQ(files("playlist2"), std::vector<std::string>{md5_hex(nginx.url("/v1/index.m3u8"))});
    const auto chunks = files("chunks");
    ASSERT_EQ(chunks.size(), static_cast<std::size_t>(vqtest::kHlsMediaChunks));
    std::uint64_t size = 0;
    for (int i = 0; i < vqtest::kHlsMediaChunks; ++i) {
        char seg[16];
        std::snprintf(seg, sizeof seg, "seg%03d.ts", i);
        SCOPED_TRACE(seg);
        const std::string file = cache + "/chunks/" + md5_hex(nginx.url(std::string("/v1/") + seg));
        const std::string stored = readAll(file);
        size += stored.size();
        EXPECT_FALSE(vqtest::looksLikeMpegts(stored));
        // Read as the transport stream it was: a free probe finds a raw H.263
        // "picture" in about one random file in five hundred.
        EXPECT_LE(vqtest::ffprobeCountFrames(file, {"-f", "mpegts"}), 0);
        bool ok = false;
        EXPECT_TRUE(vqtest::opensslDecrypt(file, &ok) == readAll(media + "/v1/" + seg));
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(record.get<std::string>("size"), std::to_string(size));
    bool ok = false;
    EXPECT_EQ(vqtest::opensslDecrypt(cache + "/playlist2/" + files("playlist2")[0], &ok),
              readAll(media + "/v1/index.m3u8"));
    const std::string stored_master = vqtest::opensslDecrypt(cache + "/playlist1/" + name, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(stored_master.find("#EXT-X-ORIGIN:" + nginx.url("/master.m3u8?token=abc") + "\n"), std::string::npos);

    // The link itself, relayed with keys of its own, gets the one-variant master
    // from the cache, without the origin line.
    const std::size_t served = nginx.accessLog().size();
    auto master = vqtest::httpGet(8081, "/master.m3u8?vqproxy=" + nginx.hostPort() + "&token=zzz");
    EXPECT_EQ(master.status, 200);
    EXPECT_EQ(master.body, "#EXTM3U\n#EXT-X-VERSION:3\n" + variants[1].line + "\nv1/index.m3u8\n");
    EXPECT_EQ(nginx.accessLog().size(), served);

    // Without the origin the player decodes every frame from the cache.
    const std::string host = nginx.hostPort();
    nginx.stop();
    const std::string player = "http://127.0.0.1:8081/master.m3u8?vqproxy=" + host;
    EXPECT_EQ(vqtest::ffprobeCountFrames(player), vqtest::kHlsMediaFrames);

    // And again after the proxy was stopped and started on the same home.
    stopProxy();
    EXPECT_EQ(prepare_state(), "{}\n");
    startProxy();
    EXPECT_EQ(vqtest::ffprobeCountFrames(player), vqtest::kHlsMediaFrames);
}

TEST_F(PrefetchTest, StopPrepareStopsAtAChunkAndPrepareResumesWithoutRefetching) {
    vqtest::NginxProcess nginx(media, "location /slow/ { alias " + media + "/; limit_rate 60k; }");
    const std::string link = nginx.url("/slow/master.m3u8?vqbandwidth=300");
    const std::string name = md5_hex(nginx.url("/slow/master.m3u8"));
    prepareProxy(link.c_str());
    ASSERT_TRUE(eventually([&] {
        const auto r = record_of(name);
        return r.get<std::string>("state", "") == "1" && r.get<std::string>("downloaded", "0") != "0";
    })) << prepare_state();

    stopPrepare(name.c_str());
    auto record = record_of(name);
    EXPECT_EQ(record.get<std::string>("state"), "2");
    const int stored = std::stoi(record.get<std::string>("downloaded"));
    EXPECT_LT(stored, vqtest::kHlsMediaChunks);
    EXPECT_EQ(files("chunks").size(), static_cast<std::size_t>(stored));

    // The link is not a name: nothing happens.
    stopPrepare(link.c_str());
    removePrepare(link.c_str());
    EXPECT_EQ(state_tree().size(), 1u);

    // The same link with another ignored key is the same item: it resumes.
    prepareProxy((link + "&token=t2").c_str());
    EXPECT_EQ(state_tree().size(), 1u);
    ASSERT_TRUE(eventually([&] { return record_of(name).get<std::string>("state", "") == "3"; }))
        << prepare_state();
    EXPECT_EQ(record_of(name).get<std::string>("uri"), link);  // the first link stays the item's
    // Stored chunks are not fetched again; the one whose download the stop
    // cancelled is.
    std::map<std::string, int> fetched;
    for (const auto& entry : nginx.accessLog())
        if (entry.uri.find("/slow/v2/seg") == 0) ++fetched[entry.uri];
    EXPECT_EQ(fetched.size(), static_cast<std::size_t>(vqtest::kHlsMediaChunks));
    int again = 0;
    for (const auto& f : fetched) {
        EXPECT_LE(f.second, 2) << f.first;
        if (f.second == 2) ++again;
    }
    EXPECT_LE(again, 1);

    removePrepare(name.c_str());
    EXPECT_EQ(prepare_state(), "{}\n");
    for (const char* folder : {"playlist1", "playlist2", "chunks"}) EXPECT_TRUE(files(folder).empty()) << folder;
}

TEST_F(PrefetchTest, OnlyPlaylistLinksArePrefetched) {
    for (const char* link : {"http://127.0.0.1:9/a/b.ts", "http://127.0.0.1:9/a/b.m3", "http://127.0.0.1:9/a/b",
                             "http://127.0.0.1:9/a.m3u8/b"}) {
        SCOPED_TRACE(link);
        prepareProxy(link);
        EXPECT_EQ(prepare_state(), "{}\n");
    }
}
