// Asset downloads end to end: the core's asset manager against the ad server
// stand-in, real gzip bodies and real files, the manual clock for back-offs.
#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_utilities.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// The test flips allowed to gate whether the asset manager starts downloads; while it is false no
// attempt is made.
struct FixedSource : ZLVCacheSource {
    std::atomic<bool> allowed{true};
    bool cacheAllowed() override { return allowed; }
};

// A 32-bit linear congruential generator where each byte is the state's top eight bits. Different
// seeds give different bodies, so one asset's content can't pass for another's.
std::string media(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class AssetsRoad : public ::testing::Test {
protected:
    // start is also called mid-test to restart on the same home, clock and server, so the new
    // manager loads what the last one left on disk.
    void SetUp() override { start(); }
    void TearDown() override {
        // The core goes before the application because the core was built from *app.
        core.reset();
        app.reset();
    }
    void start() {
        core.reset();
        app.reset();
        pf::ApplicationConfig config;
        config.home = home.path();
        config.clock = clock;
        app = std::make_unique<pf::Application>(config);
        app->launch();
        app->becomeActive();
        core = adstest::makeCore(*app, ZLVCoreSettings{server.url("/zlv"), nullptr});
        // Runs the main loop's pending work from building the core before prepare.
        app->mainLoop().runPending();
        core->prepare(nlohmann::json::object());
        adstest::settleWorker(*core);
        assets = core->assetManager();
        assets->setCacheSource(source);
        // An idle limit of kIdleLimit seconds and 64 << 20 = 67,108,864 bytes.
        assets->setDownloadSettings({kIdleLimit, 64ull << 20});
    }
    // The downloads' inactivity limit: a second on a quiet machine, scaled with
    // the suite's time budget; the stand-in's cadences below are set against it.
    const double kIdleLimit = vqtest::patienceSeconds(1.0);
    // Serves `body` gzip-compressed at path + ".gz" (the rule given wins over older ones).
    void serve(const std::string& path, const std::string& body, nlohmann::json extra = nlohmann::json::object()) {
        // Each call writes a new file (m1, m2, ...), so serving the same path again points a newer
        // rule at the new content.
        auto file = files.path() / ("m" + std::to_string(++served));
        vqtest::writeFile(file, body);
        nlohmann::json rule = {{"path", path + ".gz"}, {"file", file.string()}, {"gzip", true}};
        rule.update(extra);
        server.addRule(rule);
    }
    // A single step of the full length, settling the worker before and after it.
    void tick(double seconds = 0.125) { adstest::stepWorker(*core, *clock, seconds, seconds); }
    // Ticks once (a download starts within the tick), then waits for its end
    // without moving the clock.
    bool settled(const std::shared_ptr<ZLVAsset>& asset, int attempts, double step = 0.125) {
        // After the one tick the wait only polls and never moves the clock, so no back-off can run
        // out while it waits. attempts must match exactly.
        tick(step);
        return vqtest::waitFor([&] { return asset->downloadAttempts() == attempts && !asset->executing; },
                               std::chrono::milliseconds(20000));
    }
    std::size_t filesIn(const std::filesystem::path& dir) {
        std::error_code ec;
        std::size_t n = 0;
        // A missing directory sets ec and counts as 0.
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
        return n;
    }
    std::filesystem::path assetDir() { return home.path() / "Caches" / "zlv" / "assets"; }

    vqtest::AdServerProcess server;
    vqtest::TempDir home{"vqads-assets"};
    vqtest::TempDir files{"vqads-media"};
    int served = 0;
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>();
    std::unique_ptr<pf::Application> app;
    std::unique_ptr<ZLVCore> core;
    std::shared_ptr<ZLVAssetManager> assets;
};

}  // namespace

// Checks that the file sits at asset_<key>.mp4 under the assets directory, that its content
// matches, that the request went to the .gz path with the query kept, and that both temporary
// folders were emptied. After the restart the asset is ready again with no references.
TEST_F(AssetsRoad, ALargeAssetInflatesToItsExactBytesAndSurvivesARestart) {
    const std::string body = media(3 << 20, 1);
    serve("/media/big.mp4", body);
    source->allowed = false;
    auto asset = assets->addAsset(server.url("/media/big.mp4?v=1"), std::string("Mon, 01 Feb 2016"));
    // With caching refused, a full second of ticks starts nothing.
    tick(1);
    EXPECT_EQ(asset->downloadAttempts(), 0);  // caching not allowed: nothing starts
    source->allowed = true;
    ASSERT_TRUE(settled(asset, 1));
    ASSERT_TRUE(asset->ready());
    EXPECT_EQ(asset->contentPath(), assetDir() / ("asset_" + asset->key() + ".mp4"));
    EXPECT_EQ(ZLVUtilities::sha1(asset->text().value()), ZLVUtilities::sha1(body));
    EXPECT_EQ(asset->bytesOnDisk(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(server.log().back()["path"], "/media/big.mp4.gz");
    EXPECT_EQ(server.log().back()["query"], "v=1");
    EXPECT_EQ(filesIn(home.path() / "tmp" / "zlv" / "compressed"), 0u);
    EXPECT_EQ(filesIn(home.path() / "tmp" / "zlv" / "decompressed"), 0u);

    tick(1);  // the save timer writes the list
    // The application resigns active before start() rebuilds everything on the same home.
    app->resignActive();
    start();
    EXPECT_EQ(assets->readyCount(), 1u);
    auto again = assets->findAsset(server.url("/media/big.mp4?v=1"), std::string("Mon, 01 Feb 2016"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->referenceCount(), 0);
}

// Three downloads are queued but one tick starts only two. Each 60,000-byte body comes in 15
// pieces of 4,000 bytes, one every kIdleLimit/5, so the whole body takes three idle limits while
// each gap is only a fifth of one.
TEST_F(AssetsRoad, AtMostTwoRunAndASlowButSteadyBodyCompletes) {
    const std::string body = media(60000, 2);
    for (int i = 0; i < 3; ++i)
        serve("/media/slow" + std::to_string(i) + ".png", body,
              {{"trickle", {{"bytes", 4000}, {"every", kIdleLimit / 5}}}});
    std::vector<std::shared_ptr<ZLVAsset>> list;
    for (int i = 0; i < 3; ++i)
        list.push_back(assets->addAsset(server.url("/media/slow" + std::to_string(i) + ".png"), std::nullopt));
    tick();
    int started = 0;
    for (const auto& a : list) started += a->downloadAttempts();
    EXPECT_EQ(started, 2);
    // Each body takes three times the inactivity limit, but never stalls for as long as it.
    ASSERT_TRUE(vqtest::waitFor([&] {
        // A 1 ms tick per poll lets the third download start without moving the clock far.
        tick(0.001);
        return assets->readyCount() == 3;
    }, std::chrono::milliseconds(20000)));
    for (const auto& a : list) EXPECT_EQ(a->text(), body);
}

// A single tick starts two downloads and the clock stays still afterwards, so the other three can
// only start as earlier ones finish; each asset still takes exactly one attempt.
TEST_F(AssetsRoad, AQueuedDownloadStartsAsSoonAsARunningOneEndsNotAtTheNextPass) {
    std::vector<std::shared_ptr<ZLVAsset>> list;
    for (int i = 0; i < 5; ++i) {
        serve("/media/q" + std::to_string(i) + ".png", media(1000, 10 + i));
        list.push_back(assets->addAsset(server.url("/media/q" + std::to_string(i) + ".png"), std::nullopt));
    }
    tick();  // one pass starts two; the clock stands still from here on
    ASSERT_TRUE(vqtest::waitFor([&] { return assets->readyCount() == 5; }, std::chrono::milliseconds(20000)));
    for (const auto& a : list) EXPECT_EQ(a->downloadAttempts(), 1);
}

// Each case makes one download fail, checks that no content file is left, then serves the same
// path correctly and expects the second attempt to succeed. At the end each of the seven cases has
// left exactly one file in the assets directory.
TEST_F(AssetsRoad, FaultsLeaveNoFileAndTheMendedAssetIsReadyAfterItsBackoff) {
    const std::string body = media(200000, 3);
    struct Case {
        const char* name;
        nlohmann::json rule;  // on top of a gzip body
    } cases[] = {
        {"404", {{"status", 404}}},
        {"399", {{"status", 399}}},
        {"truncated", {{"gzip_cut", 5000}}},
        {"plain", {{"gzip", false}}},
        {"stalled", {{"trickle", {{"bytes", 5000}, {"every", 3 * kIdleLimit}}}}},
        {"closed", {{"close_after", 3000}}},
        {"write failure", nlohmann::json::object()},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = "/media/f" + std::to_string(++n) + ".jpg";
        serve(path, body, c.rule);
        std::string name = c.name;
        // Points the compressed temporary file this download will write at /dev/full, so writing
        // the body fails.
        if (name == "write failure") {
            auto file = ZLVAsset::fileNameFor(ZLVAsset::keyFor(server.url(path), std::nullopt), server.url(path));
            auto dir = home.path() / "tmp" / "zlv" / "compressed";
            std::filesystem::create_directories(dir);
            std::filesystem::create_symlink("/dev/full", dir / (file + ".gz"));
        }
        auto asset = assets->addAsset(server.url(path), std::nullopt);
        ASSERT_TRUE(settled(asset, 1)) << name;
        EXPECT_FALSE(asset->ready()) << name;
        EXPECT_FALSE(std::filesystem::exists(asset->contentPath())) << name;
        serve(path, body);  // mended
        // The back-off after one attempt is 2 s, and an asset is ready only after more than 2 s.
        // tick(2) lands exactly on the 2 s mark, so no attempt starts; the tick inside settled
        // then passes it.
        tick(2);
        EXPECT_EQ(asset->downloadAttempts(), 1) << name;  // not at its back-off's second
        ASSERT_TRUE(settled(asset, 2)) << name;
        EXPECT_TRUE(asset->ready()) << name;
        EXPECT_EQ(asset->text(), body) << name;
    }
    EXPECT_EQ(filesIn(assetDir()), std::size(cases));
}

// The 5 s delay keeps the request open while cancelAll runs on the worker through runBlock. The
// downloader then reports error 123 in the "DownloadURLOperation" domain, and the asset is neither
// executing nor ready.
TEST_F(AssetsRoad, ACancelledDownloadReports123) {
    serve("/media/late.mp4", media(1000, 4), {{"delay", 5}});
    auto asset = assets->addAsset(server.url("/media/late.mp4"), std::nullopt);
    tick();
    ASSERT_EQ(asset->downloadAttempts(), 1);
    auto downloader = assets->downloaders().at(0);
    core->runBlock([&] { assets->cancelAll(); });
    ASSERT_TRUE(vqtest::waitFor([&] { return downloader->finished(); }));
    EXPECT_EQ(downloader->error(), std::optional<long>(123));
    EXPECT_EQ(downloader->errorDomain(), "DownloadURLOperation");
    EXPECT_FALSE(asset->executing);
    EXPECT_FALSE(asset->ready());
}

// A full re-download drops every file and fetches each asset again.
TEST_F(AssetsRoad, AFullRedownloadFetchesEveryAssetAgain) {
    const std::string body = media(2000, 7);
    serve("/media/a.mp4", body);
    auto asset = assets->addAsset(server.url("/media/a.mp4"), std::nullopt);
    ASSERT_TRUE(settled(asset, 1));
    ASSERT_TRUE(asset->ready());
    const auto requests = server.log().size();
    core->runBlock([&] { assets->redownloadAll(); });
    adstest::settleWorker(*core);
    EXPECT_FALSE(asset->ready());
    EXPECT_FALSE(std::filesystem::exists(asset->contentPath()));
    EXPECT_EQ(assets->queuedDownloads(), 1u);
    ASSERT_TRUE(settled(asset, 1));
    EXPECT_TRUE(asset->ready());
    EXPECT_EQ(asset->text(), body);
    EXPECT_EQ(server.log().size(), requests + 1);
}
