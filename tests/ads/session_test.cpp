/*
 * Tests ZLVSession against a manual clock that the tests advance by hand. Active time grows only
 * from short gaps between update() ticks. The playing and paused zone tables follow the ad
 * callbacks, and impressions and per-zone play history build up as ads play. start() gives a new
 * upper-case UUID and clears length, impressions and history, but the ads currently playing carry
 * over.
 */
#include "ads/core/zlv_session.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

using velquor::ads::ZLVContext;
using velquor::ads::ZLVSession;
namespace pf = velquor::platform;

namespace {
// Members are initialised in declaration order, so dir and clock exist before context uses them,
// and context exists before session. One temp dir serves as both context directories.
struct Fixture {
    vqtest::TempDir dir{"vqads-session"};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    ZLVContext context{dir.path(), dir.path(), clock};
    ZLVSession session{context};
};
}  // namespace

TEST(ZLVSession, ActiveTimeCountsOnlyShortGaps) {
    Fixture f;
    f.session.update();  // the first tick only records the time
    // Eight ticks 0.125 s apart add 8 × 0.125 = 1.0 s of active time.
    for (int i = 0; i < 8; ++i) {
        f.clock->advance(pf::seconds(0.125));
        f.session.update();
    }
    EXPECT_DOUBLE_EQ(f.session.length(), 1.0);
    // Neither the 5 s gap nor the later 1 s gap is counted, so a 1 s gap is already too long,
    // while 0.125 s gaps count.
    f.clock->advance(pf::seconds(5));
    f.session.update();
    f.clock->advance(pf::seconds(1));
    f.session.update();
    EXPECT_DOUBLE_EQ(f.session.length(), 1.0);
}

TEST(ZLVSession, TablesFollowTheAdsProgress) {
    using Table = ZLVSession::ZoneTable;
    // Each row applies one callback for one ad in zone "z", then gives both tables as they must
    // look afterwards.
    struct Step {
        const char* what;
        const char* ad;
        Table playing, paused;
    };
    Fixture f;
    std::string firstId = f.session.id();
    const Step steps[] = {
        {"play", "a", {{"z", {"a"}}}, {}},
        {"play", "a", {{"z", {"a", "a"}}}, {}},
        {"finish", "a", {}, {}},  // every occurrence, and the empty zone goes
        {"play", "b", {{"z", {"b"}}}, {}},
        {"pause", "b", {}, {{"z", {"b"}}}},
        {"finish", "b", {}, {{"z", {"b"}}}},  // a paused ad stays paused
        {"resume", "b", {{"z", {"b"}}}, {}},
    };
    for (const auto& s : steps) {
        std::string what = s.what;
        if (what == "play") f.session.onAdPlaying(std::string(s.ad), std::string("z"));
        if (what == "pause") f.session.onAdPaused(std::string(s.ad), std::string("z"));
        if (what == "resume") f.session.onAdResumed(std::string(s.ad), std::string("z"));
        if (what == "finish") f.session.onAdFinished(std::string(s.ad), std::string("z"));
        EXPECT_EQ(f.session.getCurrentlyPlayingAds(), s.playing) << what << " " << s.ad;
        EXPECT_EQ(f.session.pausedAds(), s.paused) << what << " " << s.ad;
    }
    // A play with no ad id and a pause with no zone must leave both tables as the last row left
    // them.
    f.session.onAdPlaying(std::nullopt, std::string("z"));
    f.session.onAdPaused(std::string("c"), std::nullopt);
    // Only the three plays that named an ad count (a, a, b). The play without an id adds nothing.
    EXPECT_EQ(f.session.impressionCount(), 3);
    // Zone "y" never played, so it is left out rather than listed with an empty list.
    EXPECT_EQ(f.session.getPlayHistoryForZones({"z", "y"}), (Table{{"z", {"a", "a", "b"}}}));
    EXPECT_TRUE(f.session.getPlayHistoryForZones({}).empty());

    // Starting again replaces the id and resets length, impressions and history.
    f.session.start();
    EXPECT_NE(f.session.id(), firstId);
    EXPECT_TRUE(vqtest::isUpperUuid(f.session.id()));
    EXPECT_EQ(f.session.length(), 0);
    EXPECT_EQ(f.session.impressionCount(), 0);
    EXPECT_TRUE(f.session.getPlayHistoryForZones({"z"}).empty());
    EXPECT_EQ(f.session.getCurrentlyPlayingAds(), (Table{{"z", {"b"}}}));  // kept across sessions
}
