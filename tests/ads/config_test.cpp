// The configuration's pure pieces: the backup's stamp, merge and expiry shift,
// and the reward currency's arithmetic.
#include "ads/core/zlv_config_backup.hpp"
#include "ads/core/zlv_rwdx_currency.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <ctime>

using namespace velquor::ads;
using json = nlohmann::json;
namespace cb = config_backup;

namespace {

// Fails the test on a date parseDate rejects, and returns a default time so the test can go on.
velquor::platform::WallTime at(const char* text) {
    auto t = cb::parseDate(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(velquor::platform::WallTime{});
}

// A zone with its uuid and ad list; `extra` members, such as its own date_saved, are merged in.
json zone(const char* id, json ads = json::array(), json extra = json::object()) {
    json z = {{"uuid", id}, {"ads", std::move(ads)}};
    z.update(extra);
    return z;
}

// Returns the first zone with the given uuid, or null.
const json* findZone(const json& doc, const std::string& id) {
    for (const auto& z : doc["app"]["zones"])
        if (z.value("uuid", "") == id) return &z;
    return nullptr;
}

}  // namespace

TEST(ConfigBackup, StampIsUtcWhateverTheDeviceZone) {
    auto t = at("2024-05-01T10:00:00Z");
    std::string written;
    {
        // The stamp is written nine hours east of UTC and read back five hours west, so only a
        // UTC-based format passes.
        vqtest::ScopedEnv tz("TZ", "JST-9");
        // tzset makes the C library reread TZ after it changes.
        tzset();
        written = cb::formatDate(t);
    }
    {
        vqtest::ScopedEnv tz("TZ", "EST5");
        tzset();
        EXPECT_EQ(written, "2024-05-01T10:00:00Z");
        EXPECT_EQ(cb::parseDate(written), t);
        json doc = {{"date_saved", written}, {"app", {{"zones", {zone("z", {{{"uuid", "a"}, {"expires", 3600}}})}}}}};
        // Half an hour, 1800 s, after the stamp, an hour's expiry of 3600 becomes 1800.
        cb::shiftExpiries(doc, at("2024-05-01T10:30:00Z"));
        EXPECT_EQ(doc["app"]["zones"][0]["ads"][0]["expires"], 1800);
    }
    // Rereads the zone restored when the ScopedEnv ended.
    tzset();
    // Rejected are the empty string, a space instead of T, a missing Z, month 13, text after the
    // Z, prose, and years outside the wall time's range.
    for (const char* bad : {"", "2024-05-01 10:00:00", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z",
                            "2024-05-01T10:00:00Zjunk", "yesterday",
                            // Outside what a wall time holds (the fuzzer's find: 1011 overflowed).
                            "1011-01-01T00:00:00Z", "1677-12-31T23:59:59Z", "2262-01-01T00:00:00Z"})
        EXPECT_FALSE(cb::parseDate(bad)) << bad;
}

TEST(ConfigBackup, ShiftRebasesExpiriesOnEachZonesOwnStamp) {
    auto now = at("2024-05-01T10:30:00Z");
    json ads = {{{"uuid", "a"}, {"expires", 3600}},
                {{"uuid", "b"}},                    // no "expires": 600 s from the save
                {{"uuid", "c"}, {"expires", 0}},    // marked expired
                {{"uuid", "d"}, {"expires", 100.9}}};
    json doc = {{"date_saved", "2024-05-01T10:00:00Z"},
                {"app",
                 {{"zones",
                   {zone("top", ads), zone("own", ads, {{"date_saved", "2024-05-01T10:20:00Z"}}),
                    zone("future", ads, {{"date_saved", "2024-05-01T12:00:00Z"}}), "not a zone"}}}}};
    cb::shiftExpiries(doc, now);
    struct Case {
        const char* zone;
        std::int64_t a, b, c, d;
    } cases[] = {{"top", 1800, -1200, -1800, -1699}, {"own", 3000, 0, -600, -499}, {"future", 3600, 600, 0, 100}};
    for (const auto& c : cases) {
        const json* z = findZone(doc, c.zone);
        ASSERT_TRUE(z) << c.zone;
        EXPECT_EQ((*z)["ads"][0]["expires"], c.a) << c.zone;
        EXPECT_EQ((*z)["ads"][1]["expires"], c.b) << c.zone;
        EXPECT_EQ((*z)["ads"][2]["expires"], c.c) << c.zone;
        EXPECT_EQ((*z)["ads"][3]["expires"], c.d) << c.zone;
    }
    json fresh = {{"app", {{"zones", {zone("z", {{{"uuid", "a"}, {"expires", 3600}}})}}}}};
    cb::shiftExpiries(fresh, now);
    // Without any stamp there is nothing to rebase from, so the expiry stays as it was.
    EXPECT_EQ(fresh["app"]["zones"][0]["ads"][0]["expires"], 3600);
    // A stamp three centuries back (the fuzzer's find: the two times' difference
    // overflowed the clock's nanoseconds): the ad is long expired.
    json ancient = {{"date_saved", "1717-01-01T00:00:00Z"},
                    {"app", {{"zones", {zone("z", {{{"uuid", "a"}, {"expires", 60}}})}}}}};
    cb::shiftExpiries(ancient, now);
    EXPECT_LT(ancient["app"]["zones"][0]["ads"][0]["expires"].get<std::int64_t>(), -300LL * 365 * 86400);
}

TEST(ConfigBackup, MergeReplacesAndKeepsZonesNeverAddsOneAndTakesTheNewAppSettings) {
    auto first = at("2024-05-01T10:00:00Z"), second = at("2024-05-01T11:00:00Z");
    // There is no saved document, so the answer is kept whole and the stamp goes on the document
    // and on each zone.
    json saved = cb::merge(json(), {{"app", {{"enabled", true}, {"tracking", {{"install", "old"}}},
                                             {"zones", {zone("keep", {{{"uuid", "k"}, {"expires", 60}}}),
                                                        zone("swap", {{{"uuid", "s1"}}})}}}}},
                           first);
    EXPECT_EQ(saved["date_saved"], "2024-05-01T10:00:00Z");
    ASSERT_EQ(saved["app"]["zones"].size(), 2u);  // the first answer is written whole
    EXPECT_EQ((*findZone(saved, "swap"))["date_saved"], "2024-05-01T10:00:00Z");
    // A document from before zones carried stamps: its zones keep the old top-level one.
    saved["app"]["zones"][0].erase("date_saved");
    json merged = cb::merge(saved,
                            {{"app", {{"enabled", false}, {"tracking", {{"install", "new"}}},
                                      {"zones", {zone("swap", {{{"uuid", "s2"}}}), zone("new", json::array())}}}}},
                            second);
    EXPECT_EQ(merged["date_saved"], "2024-05-01T11:00:00Z");
    EXPECT_EQ(merged["app"]["enabled"], false);
    EXPECT_EQ(merged["app"]["tracking"]["install"], "new");
    ASSERT_EQ(merged["app"]["zones"].size(), 2u);
    // A zone the backup lacks stays out, even though the answer names it.
    EXPECT_FALSE(findZone(merged, "new"));  // a zone the backup did not have stays out
    EXPECT_EQ((*findZone(merged, "keep"))["date_saved"], "2024-05-01T10:00:00Z");
    EXPECT_EQ((*findZone(merged, "swap"))["ads"][0]["uuid"], "s2");
    EXPECT_EQ((*findZone(merged, "swap"))["date_saved"], "2024-05-01T11:00:00Z");
    // The kept zone's ad still counts from its own save when applied later.
    cb::shiftExpiries(merged, at("2024-05-01T11:00:30Z"));
    // The merge moved the document stamp to the second save, yet "keep" kept the first as its own:
    // 3630 s before the shift time, so 60 - 3630.
    EXPECT_EQ((*findZone(merged, "keep"))["ads"][0]["expires"], 60 - 3630);
    // A saved document that is not usable is replaced by the answer, zones and all.
    json replaced = cb::merge(json::array(), {{"app", {{"enabled", true}, {"zones", {zone("new", json::array())}}}}},
                              second);
    EXPECT_EQ(replaced["app"]["enabled"], true);
    ASSERT_TRUE(findZone(replaced, "new"));
    EXPECT_EQ((*findZone(replaced, "new"))["date_saved"], "2024-05-01T11:00:00Z");
}

TEST(ConfigBackup, DisabledAdStaysExpiredUntilANewAnswerReplacesItsZone) {
    auto t0 = at("2024-05-01T10:00:00Z");
    json saved = cb::merge(json(), {{"app", {{"zones", {zone("z", {{{"uuid", "a"}, {"expires", 3600}}}),
                                                      zone("y", {{{"uuid", "a"}, {"expires", 3600}}})}}}}},
                           t0);
    // Sets that ad's expiry to 0 in zone z only; the same uuid in zone y keeps 3600.
    EXPECT_TRUE(cb::disableAd(saved, "a", std::string("z")));
    // False when nothing changes: the ad is already at 0, or (next line) the uuid is unknown with
    // no zone given.
    EXPECT_FALSE(cb::disableAd(saved, "a", std::string("z")));  // already 0
    EXPECT_FALSE(cb::disableAd(saved, "nope", std::nullopt));
    EXPECT_EQ((*findZone(saved, "y"))["ads"][0]["expires"], 3600);
    // The answer replaces only y, so z's disabled ad keeps its 0.
    json other = cb::merge(saved, {{"app", {{"zones", {zone("y", json::array())}}}}}, t0);
    EXPECT_EQ((*findZone(other, "z"))["ads"][0]["expires"], 0);
    // A new answer for z brings the ad back with its fresh expiry.
    json renewed = cb::merge(other, {{"app", {{"zones", {zone("z", {{{"uuid", "a"}, {"expires", 3600}}})}}}}}, t0);
    EXPECT_EQ((*findZone(renewed, "z"))["ads"][0]["expires"], 3600);
}

TEST(ZLVRWDXCurrency, NeedsANameAndReadsMembersOfTheRightType) {
    // Each fails: there is no name, the name is empty or not a string, or the record is not an
    // object.
    for (json bad : {json::object(), json{{"reward_name", ""}}, json{{"reward_name", 5}}, json::array()})
        EXPECT_FALSE(ZLVRWDXCurrency::make(bad, nullptr)) << bad;
    // Members of the wrong type read as 0: "lots" as the balance, and the floating 1e12 as
    // videos_per_reward.
    auto c = ZLVRWDXCurrency::make({{"reward_name", "Coins"}, {"balance", "lots"}, {"reward_amount", 5},
                                    {"videos_per_reward", 1e12}, {"client_side", true}},
                                   nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->balance(), 0);
    EXPECT_EQ(c->rewardAmount(), 5);
    EXPECT_EQ(c->videosPerReward(), 0);
    EXPECT_TRUE(c->clientSide());
    // The dictionary always carries all six members, video_credit_balance included, even when the
    // input lacked them.
    EXPECT_EQ(c->getDictionary(), (json{{"client_side", true}, {"videos_per_reward", 0},
                                        {"video_credit_balance", 0}, {"reward_name", "Coins"},
                                        {"reward_amount", 5}, {"balance", 0}}));
}

TEST(ZLVRWDXCurrency, RewardCycleAndServerUpdates) {
    struct Case {
        int videosPerReward;
        std::vector<bool> paid;  // per watched video
    } cases[] = {{0, {true, true, true}}, {1, {true, true, true}}, {3, {false, false, true, false, false, true}}};
    for (const auto& c : cases) {
        int dirty = 0;
        auto currency = ZLVRWDXCurrency::make(
            {{"reward_name", "Coins"}, {"reward_amount", 10}, {"videos_per_reward", c.videosPerReward}},
            [&dirty] { ++dirty; });
        int balance = 0;
        for (std::size_t i = 0; i < c.paid.size(); ++i) {
            currency->addVideoCredit();
            // checkReward returns 0 when a reward is due; otherwise it returns how many videos are
            // still needed (2 at the end).
            bool pays = currency->checkReward() == 0;
            if (pays) {
                currency->onReward();
                balance += 10;
            }
            EXPECT_EQ(pays, c.paid[i]) << c.videosPerReward << " video " << i;
        }
        EXPECT_EQ(currency->balance(), balance);
        // Each change reached the callback at least once, so the owner knows the store needs
        // saving.
        EXPECT_GT(dirty, 0);
    }
    auto currency = ZLVRWDXCurrency::make({{"reward_name", "Coins"}, {"videos_per_reward", 5}, {"balance", 70},
                                           {"video_credit_balance", 4}},
                                          nullptr);
    // An update without balance or credits keeps them (70 and 4) and takes the new need of 2.
    currency->update({{"reward_name", "Coins"}, {"videos_per_reward", 2}, {"reward_amount", 3}});
    EXPECT_EQ(currency->balance(), 70);
    EXPECT_EQ(currency->videoCreditBalance(), 4);
    // 4 credits against the new need of 2, so a reward is due at once.
    EXPECT_EQ(currency->checkReward(), 0);  // credits above the lowered need
    // The server's own balance and credit replace the local ones: the balance becomes 1, and with
    // 0 credits 2 videos are needed.
    currency->update({{"reward_name", "Coins"}, {"videos_per_reward", 2}, {"balance", 1}, {"video_credit_balance", 0}});
    EXPECT_EQ(currency->balance(), 1);
    EXPECT_EQ(currency->checkReward(), 2);
}
