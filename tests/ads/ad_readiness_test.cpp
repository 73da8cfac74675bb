// An ad's readiness: missing assets, expiry (by the answer, by time, by its
// first play) and the network filter, on a manual clock and a scripted network.
#include "ads/core/zlv_configuration.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/core/zlv_utilities.hpp"

#include "ad_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
using nlohmann::json;
namespace pf = velquor::platform;

namespace {

// Builds a minimal ad dictionary: uuid "ad-r", an enabled video with one url and a last_modified,
// and the companion switched off. It is the base every readiness row changes.
json smallAd(json extra = json::object()) {
    json d = {{"uuid", "ad-r"},
              {"video", {{"enabled", true}, {"url", "http://a.test/v.mp4"}, {"last_modified", "lm"}}},
              {"companion_ad", {{"enabled", false}}}};
    // update replaces whole top-level keys, so a row that passes its own "video" object replaces
    // the entire video block rather than merging into it. A non-object extra is ignored.
    if (extra.is_object()) d.update(extra);
    return d;
}

// Writes a last_server_config file holding one zone with one ad of the given uuid, so the ad can
// write its expiry back into that file. The returned path is what backupAd reads.
std::filesystem::path writeBackup(adstest::AdCoreFixture& f, const std::string& adUuid) {
    auto path = ZLVUtilities::getOrCreateZelvaroFilePath(f.core->context(), "config", "last_server_config");
    json doc = {{"app", {{"zones", json::array({{{"uuid", "z1"}, {"ads", json::array({{{"uuid", adUuid}}})}}})}}}};
    vqtest::writeFile(path, doc.dump());
    return path;
}

// Reads back the first ad of the first zone, the same spot writeBackup filled.
json backupAd(const std::filesystem::path& path) {
    return json::parse(vqtest::readAll(path))["app"]["zones"][0]["ads"][0];
}

}  // namespace

// Row by row, the table shows the order the reasons are tried in. With expires 0, missing assets
// still report 6, so the asset check wins over expiry (7). Video off while offline with missing
// assets gives 8. A filter that does not match the network gives 9. An unknown or non-text filter
// lets every network pass.
TEST(ZLVAdReadiness, ReasonsTable) {
    struct Row {
        const char* what;
        json extra;
        std::uint32_t network;
        bool cached;
        std::int64_t reason;
    };
    const json videoOff = {{"video", {{"enabled", false}, {"url", "http://a.test/v.mp4"}}}};
    const std::vector<Row> rows = {
        {"all cached", {}, adstest::kWifi, true, 0},
        {"asset missing", {}, adstest::kWifi, false, 6},
        {"expires 0, missing", {{"expires", 0}}, adstest::kWifi, false, 6},
        {"expires 0, cached", {{"expires", 0}}, adstest::kWifi, true, 7},
        {"expires -3, cached", {{"expires", -3}}, adstest::kWifi, true, 7},
        {"video off offline, missing", videoOff, adstest::kOffline, false, 8},
        {"video off online, cached", videoOff, adstest::kWifi, true, 0},
        {"offline filter online", {{"view_network_pass_filter", "offline"}}, adstest::kWifi, true, 9},
        {"offline filter offline", {{"view_network_pass_filter", "offline"}}, adstest::kOffline, true, 0},
        {"online filter offline", {{"view_network_pass_filter", "online"}}, adstest::kOffline, true, 9},
        {"online filter cell", {{"view_network_pass_filter", "online"}}, adstest::kCell, true, 0},
        {"wifi filter wifi", {{"view_network_pass_filter", "wifi"}}, adstest::kWifi, true, 0},
        {"wifi filter cell", {{"view_network_pass_filter", "wifi"}}, adstest::kCell, true, 9},
        {"cell filter cell", {{"view_network_pass_filter", "cell"}}, adstest::kCell, true, 0},
        {"cell filter wifi", {{"view_network_pass_filter", "cell"}}, adstest::kWifi, true, 9},
        {"unknown filter", {{"view_network_pass_filter", "moon"}}, adstest::kOffline, true, 0},
        {"filter not text", {{"view_network_pass_filter", 4}}, adstest::kOffline, true, 0},
    };
    // One fixture serves every row, so the assets cached in one row would still be present in the
    // next; the purge at the end of each row prevents that.
    adstest::AdCoreFixture f;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        f.setNetwork(row.network);
        auto ad = ZLVAd::make(*f.core, smallAd(row.extra));
        if (row.cached) f.cacheAll(*ad);
        // ready() must agree with the reason: true exactly when the reason is 0.
        EXPECT_EQ(ad->getUnreadyReason(), row.reason);
        EXPECT_EQ(ad->ready(), row.reason == 0);
        // Purge both the ad's own assets and each child's, because cacheAll filled both.
        for (auto& asset : ad->assets()) asset->purge();
        for (auto& child : ad->children())
            for (auto& asset : child->assets()) asset->purge();
    }
}

// An ad that is already expired when made (expires 0) counts as disabled in the backup from the
// start. A later first play start must not write "expires" into the backup again, so the key stays
// absent.
TEST(ZLVAdReadiness, ExpiresAtInitIsNeverDisabledAgain) {
    adstest::AdCoreFixture f;
    auto backup = writeBackup(f, "ad-r");
    auto ad = ZLVAd::make(*f.core, smallAd({{"expires", 0}}));
    EXPECT_TRUE(ad->expired());
    EXPECT_TRUE(ad->disabledInBackupConfig());
    ad->onEventVideoStart();
    // Settle both the worker and the background queue, so any write the start had queued has
    // landed before the file is read.
    adstest::settleWorker(*f.core);
    adstest::settleBackground(*f.core);
    EXPECT_FALSE(backupAd(backup).contains("expires"));
}

// With expires 30, the ad is still ready at exactly 30 s and not ready at 30.5 s. The failing
// check expires the ad itself: it writes expires 0 to the backup and logs once, even though
// ready() is asked twice.
TEST(ZLVAdReadiness, LifetimeRunsOutOnTheClockAndExpiresAtOnce) {
    adstest::AdCoreFixture f;
    auto backup = writeBackup(f, "ad-r");
    auto ad = ZLVAd::make(*f.core, smallAd({{"expires", 30}}));
    f.cacheAll(*ad);
    f.a.clock->advance(pf::seconds(30));
    EXPECT_TRUE(ad->ready());  // at the second, not past it
    f.a.clock->advance(pf::seconds(0.5));
    EXPECT_FALSE(ad->ready());  // past it: not ready at once
    EXPECT_EQ(ad->getUnreadyReason(), 7);
    EXPECT_FALSE(ad->ready());
    adstest::settleWorker(*f.core);
    adstest::settleBackground(*f.core);  // the backup's write
    EXPECT_EQ(backupAd(backup)["expires"], 0);
    EXPECT_TRUE(ad->disabledInBackupConfig());
    EXPECT_EQ(f.log.count("Ad: ad-r has expired due to timeout"), 1u);

    // plain is made at 30.5 s on the shared clock with no expires key. It is ready at age 599 s
    // and not at 601 s, so its default lifetime ends between the two, counted from when it was
    // made.
    auto plain = ZLVAd::make(*f.core, smallAd({{"uuid", "ad-p"}}));
    f.cacheAll(*plain);
    f.a.clock->advance(pf::seconds(599));
    EXPECT_TRUE(plain->ready());
    f.a.clock->advance(pf::seconds(2));
    EXPECT_EQ(plain->ready(), false);
}

// A start while the video reports replaying leaves the ad ready and the backup untouched. The
// next, non-replay start expires the ad at once with reason 7, writes expires 0 and logs the
// playback-limit line once.
TEST(ZLVAdReadiness, FirstPlayStartExpiresReplayStartDoesNot) {
    adstest::AdCoreFixture f;
    auto backup = writeBackup(f, "ad-r");
    auto ad = ZLVAd::make(*f.core, smallAd());
    f.cacheAll(*ad);
    // getChild returns the base element; the cast reaches ZLVVideo's setReplaying.
    auto video = std::dynamic_pointer_cast<ZLVVideo>(ad->getChild(ZLVAd::kVideoSlot));
    video->setReplaying(true);
    ad->onEventVideoStart();
    adstest::settleWorker(*f.core);
    adstest::settleBackground(*f.core);
    EXPECT_TRUE(ad->ready());
    EXPECT_FALSE(backupAd(backup).contains("expires"));

    video->setReplaying(false);
    ad->onEventVideoStart();
    EXPECT_FALSE(ad->ready());
    EXPECT_EQ(ad->getUnreadyReason(), 7);
    adstest::settleWorker(*f.core);
    adstest::settleBackground(*f.core);  // the backup's write
    EXPECT_EQ(backupAd(backup)["expires"], 0);
    EXPECT_EQ(f.log.count("Ad: ad-r has expired due to playback limit"), 1u);
}

// A numeric product_ids entry yields no product id, and rwiapConfig falls back to enabled false,
// an empty product_id and quantity 0. Height 0 yields aspect ratio 0.0. With string ids, the first
// ("p1") is taken and the quantity kept. An empty list yields "".
TEST(ZLVAdReadiness, TypedReadsOfTheDictionary) {
    adstest::AdCoreFixture f;
    auto ad = ZLVAd::make(*f.core, smallAd({{"rwiap", {{"enabled", true}, {"product_ids", json::array({7})}}},
                                             {"native", {{"enabled", true}}},
                                             {"video", {{"enabled", true}, {"width", 640}, {"height", 0}}}}));
    EXPECT_EQ(ad->rwiapProductID(), "");
    EXPECT_EQ(ad->rwiapConfig(), (json{{"enabled", false}, {"product_id", ""}, {"quantity", 0}}));
    EXPECT_EQ(ad->aspectRatio(), 0.0);
    auto sold = ZLVAd::make(*f.core, smallAd({{"rwiap", {{"enabled", true}, {"product_ids", {"p1", "p2"}}, {"quantity", 3}}}}));
    EXPECT_EQ(sold->rwiapConfig(), (json{{"enabled", true}, {"product_id", "p1"}, {"quantity", 3}}));
    auto empty = ZLVAd::make(*f.core, smallAd({{"rwiap", {{"enabled", true}, {"product_ids", json::array()}}}}));
    EXPECT_EQ(empty->rwiapProductID(), "");
}
