// An ad's tracking events on the real event manager: type, address, payload
// keys with their JSON types, third-party copies, replays and the reward.
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_session.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"

#include "ad_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
using nlohmann::json;

namespace {

const char* const kKeys[] = {"start", "first_quartile", "midpoint", "third_quartile", "complete", "replay", "skip",
                             "cancel", "continue", "info", "download", "in_video_engagement", "html5_interaction",
                             "reward_rwdx", "card_shown", "custom_event"};

// The ad has an enabled video and a disabled companion ad, plus both tracking tables filled for
// every entry of kKeys.
json trackedAd() {
    json first = json::object(), third = json::object();
    for (auto key : kKeys) {
        first[key] = std::string("http://t.test/") + key;
        third[key] = json::array({std::string("http://3p.test/") + key});
    }
    return {{"uuid", "ad-e"},
            {"ad_tracking", first},
            {"third_party_tracking", third},
            {"video", {{"enabled", true}, {"url", "http://a.test/e.mp4"}}},
            {"companion_ad", {{"enabled", false}}}};
}

// The ad is made on the core from trackedAd with `extra` merged over it. update() replaces
// top-level keys, so a test can add flags such as "video_events_on_replays" without rebuilding the
// tracking tables.
struct EventsFixture : adstest::AdCoreFixture {
    std::shared_ptr<ZLVAd> ad;
    std::shared_ptr<ZLVVideo> video;
    explicit EventsFixture(json extra = json::object()) {
        json d = trackedAd();
        d.update(extra);
        ad = ZLVAd::make(*core, d);
        // This is null if the video slot's child is not a ZLVVideo; the replay test calls
        // setReplaying through it.
        video = std::dynamic_pointer_cast<ZLVVideo>(ad->getChild(ZLVAd::kVideoSlot));
    }
    // Events queued by `op`, oldest first.
    std::vector<std::shared_ptr<ZLVEvent>> run(const std::function<void()>& op) {
        // Only the count is kept, so events queued before `op` are left out of the result.
        auto before = core->eventManager()->events().size();
        op();
        auto all = core->eventManager()->events();
        // The slice takes the leading entries, which relies on the manager listing its newest
        // events first. For example, 3 events before and 5 after gives the first 2, and reversing
        // them puts them oldest first.
        std::vector<std::shared_ptr<ZLVEvent>> fresh(all.begin(), all.begin() + static_cast<long>(all.size() - before));
        std::reverse(fresh.begin(), fresh.end());
        return fresh;
    }
};

// Each JSON value maps to one letter for the shape strings. The integer test must come before
// is_number(), which is also true for integers: 4 gives "i" and 0.5 gives "d".
std::string typeName(const json& v) {
    if (v.is_boolean()) return "b";
    if (v.is_number_integer()) return "i";
    if (v.is_number()) return "d";
    if (v.is_string()) return "s";
    return "?";
}

}  // namespace

// Each row gives an ad operation, its event type, the first-party payload's keys with their JSON
// type letters, and whether a third-party copy follows.
TEST(ZLVAdEvents, OperationsTable) {
    struct Row {
        const char* key;
        const char* type;
        std::function<void(ZLVAd&)> op;
        const char* shape;
        bool thirdParty;
    };
    // These keys are appended to every row's shape, so every first-party event must also carry
    // them.
    const char* common = "s_imp_count:i s_time:d sid:s ";  // the session length in seconds
    const std::vector<Row> rows = {
        {"first_quartile", "ZLVEventVideoFirstQuartile", [](ZLVAd& a) { a.onEventVideoFirstQuartile(); }, "replay:b reward:b ", true},
        {"midpoint", "ZLVEventVideoMidPoint", [](ZLVAd& a) { a.onEventVideoMidpoint(); }, "replay:b reward:b ", true},
        {"third_quartile", "ZLVEventVideoThirdQuartile", [](ZLVAd& a) { a.onEventVideoThirdQuartile(); }, "replay:b reward:b ", true},
        {"replay", "ZLVEventVideoReplay", [](ZLVAd& a) { a.onEventVideoReplay(); }, "replay:b reward:b ", true},
        {"skip", "ZLVEventAdSkip", [](ZLVAd& a) { a.onEventVideoSkip(); }, "replay:b reward:b ", true},
        {"cancel", "ZLVEventAdCancel", [](ZLVAd& a) { a.onEventAdCancel(); }, "replay:b reward:b ", true},
        {"info", "ZLVEventInfo", [](ZLVAd& a) { a.onEventInfo(); }, "ad_slot:i replay:b reward:b ", true},
        {"download", "ZLVEventDownload", [](ZLVAd& a) { a.onEventDownload(); }, "ad_slot:i replay:b reward:b ", true},
        {"in_video_engagement", "ZLVEventInVideoEngagement", [](ZLVAd& a) { a.onEventInVideoEngagement(); },
         "ad_slot:i replay:b reward:b ", true},
        {"html5_interaction", "ZLVEventHTML5Interaction", [](ZLVAd& a) { a.onEventHTML5Interaction(); },
         "ad_slot:i replay:b reward:b ", true},
        {"continue", "ZLVEventContinue", [](ZLVAd& a) { a.onEventContinue(); },
         "endcard_dissolved:b endcard_time_spent:d html5_endcard_loading_finished:b html5_endcard_loading_started:b "
         "html5_endcard_loading_time:d html5_endcard_loading_timeout:b replay:b reward:b ",
         true},
        {"custom_event", "ZLVEventTypeCustom", [](ZLVAd& a) { a.onEventCustom(std::nullopt); },
         "ad_slot:i event_type:s replay:b reward:b ", false},
        {"start", "ZLVEventVideoStart", [](ZLVAd& a) { a.onEventVideoStart(); }, "ad_slot:i replay:b reward:b ", true},
    };
    // One ad and one play serve all rows; run() returns only what each operation added, so events
    // from earlier rows do not count.
    EventsFixture f;
    ZLVAdPlay play;
    // Slot 4 is checked against "ad_slot" in the rows that carry it. The guid must come back as
    // each event's ad session guid.
    play.adSlot = 4;
    play.sessionGuid = "play-guid";
    f.ad->setPlay(play);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        auto got = f.run([&] { row.op(*f.ad); });
        // The custom event is the only row with no third-party copy, so it yields exactly one
        // event.
        ASSERT_EQ(got.size(), row.thirdParty ? 2u : 1u);
        EXPECT_EQ(got[0]->typeDesc(), row.type);
        EXPECT_EQ(got[0]->url(), std::string("http://t.test/") + row.key);
        EXPECT_FALSE(got[0]->thirdParty());
        EXPECT_EQ(got[0]->adSessionGuid(), std::optional<std::string>("play-guid"));
        const std::string expected = std::string(row.shape) + common;
        // Each "key:t " entry ends in a space, so counting spaces gives the key count. For the
        // "replay" row, "replay:b reward:b " plus common gives 5.
        EXPECT_EQ(got[0]->payload().size(), static_cast<std::size_t>(std::count(expected.begin(), expected.end(), ' ')));
        for (auto it = got[0]->payload().begin(); it != got[0]->payload().end(); ++it)
            EXPECT_NE(expected.find(it.key() + ":" + typeName(it.value()) + " "), std::string::npos) << it.key();
        if (got[0]->payload().contains("ad_slot")) {
            EXPECT_EQ(got[0]->payload()["ad_slot"], 4);
        }
        // With no impression made on this core yet, every event reports -1.
        EXPECT_EQ(got[0]->payload()["s_imp_count"], -1);  // no impression yet
        if (row.thirdParty) {
            EXPECT_EQ(got[1]->url(), std::string("http://3p.test/") + row.key);
            EXPECT_TRUE(got[1]->thirdParty());
        }
    }
}

// Both flag values run the same eight calls while the video is marked as replaying.
TEST(ZLVAdEvents, ReplaysSendOnlyReplayAndCancelUnlessAsked) {
    for (bool onReplays : {false, true}) {
        SCOPED_TRACE(onReplays);
        EventsFixture f(json{{"video_events_on_replays", onReplays}});
        f.video->setReplaying(true);
        auto got = f.run([&] {
            f.ad->onEventVideoStart();
            f.ad->onEventVideoFirstQuartile();
            f.ad->onEventVideoMidpoint();
            f.ad->onEventVideoThirdQuartile();
            f.ad->onEventVideoComplete(true);
            f.ad->onEventVideoSkip();
            f.ad->onEventVideoReplay();
            f.ad->onEventAdCancel();
        });
        std::vector<std::string> types;
        for (auto& e : got)
            if (!e->thirdParty()) types.push_back(e->typeDesc());
        if (onReplays)
            EXPECT_EQ(types.size(), 8u);
        else
            EXPECT_EQ(types, (std::vector<std::string>{"ZLVEventVideoReplay", "ZLVEventAdCancel"}));
        // Every event of a replay, third-party copies included, is marked replay true, whatever
        // the flag says.
        for (auto& e : got) {
            EXPECT_EQ(e->payload().value("replay", false), true) << e->url();
        }
        EXPECT_FALSE(f.ad->expired());  // a replay start does not expire
    }
}

// Each first complete view adds a credit, whatever the video reached; the
// view that completes the count pays the currency, and the play earns the
// reward (its event) only when its video passed 90 %.
TEST(ZLVAdEvents, FirstViewCountsOnceAndTheThirdViewPays) {
    // Each row sets, for three plays, whether the video passed 90 % before completing.
    const struct {
        const char* name;
        bool ninety[3];  // per play, whether its video passed 90 %
        bool rewarded;   // the third play
    } rows[] = {
        {"all past 90 %", {true, true, true}, true},
        {"the second short of it", {true, false, true}, true},
        {"the paying one short of it", {true, true, false}, false},
    };
    for (const auto& r : rows) {
        EventsFixture f;
        // The zone pays 5 "gems" every 3 credited videos; a fresh zone for each row starts the
        // count at 0.
        auto zone = std::make_shared<ZLVZone>(*f.core, "zr");
        zone->update({{"uuid", "zr"},
                      {"enabled", true},
                      {"rwdx",
                       {{"enabled", true}, {"reward_name", "gems"}, {"reward_amount", 5}, {"videos_per_reward", 3}}}});
        // The later balance checks dereference currency(), so the test stops here if the zone made
        // none.
        ASSERT_NE(zone->currency(), nullptr);
        // Each call sets a new play on the same ad, so didReward and the 90 % mark start over each
        // time. The 90 % event is sent before run(), so only the complete and the card events are
        // sliced.
        auto playOnce = [&](bool ninety) {
            ZLVAdPlay play;
            play.activeZone = zone;
            play.reward = true;
            f.ad->setPlay(play);
            if (ninety) f.ad->onEventVideoNinetyPercent();
            return f.run([&] {
                f.ad->onEventVideoComplete(false);
                f.ad->onEventCardShown();  // the same view: not counted again
            });
        };
        auto rewardEvents = [](const std::vector<std::shared_ptr<ZLVEvent>>& events) {
            return std::count_if(events.begin(), events.end(), [](auto& e) {
                return e->typeDesc() == "ZLVEventTriggerRWDXReward" && !e->thirdParty();
            });
        };
        // The first two plays leave the credit at 1 and then 2 and send no reward event, whether
        // or not they passed 90 %.
        for (int play = 0; play < 2; ++play) {
            EXPECT_EQ(rewardEvents(playOnce(r.ninety[play])), 0) << r.name;
            EXPECT_EQ(zone->currency()->videoCreditBalance(), play + 1) << r.name;
            EXPECT_FALSE(f.ad->play().didReward) << r.name;
        }
        // The third credit reaches videos_per_reward, so the zone pays 5 and its credit goes back
        // to 0. Only a play past 90 % sets didReward and sends the event.
        auto third = playOnce(r.ninety[2]);
        EXPECT_EQ(zone->currency()->balance(), 5) << r.name;  // the zone paid
        EXPECT_EQ(zone->currency()->videoCreditBalance(), 0) << r.name;
        EXPECT_EQ(f.ad->play().didReward, r.rewarded) << r.name;
        ASSERT_EQ(rewardEvents(third), r.rewarded ? 1 : 0) << r.name;
        for (auto& e : third)
            if (e->typeDesc() == "ZLVEventTriggerRWDXReward" && !e->thirdParty()) {
                EXPECT_EQ(e->payload()["reward_name"], "gems");
                EXPECT_EQ(e->payload()["reward_amount"], 5);
                // Unlike the video events, the reward event carries no "replay" flag.
                EXPECT_FALSE(e->payload().contains("replay"));
            }
        // All three plays are counted in the zone's session, including a play that earned no
        // reward.
        EXPECT_EQ(zone->sessionPlays(), 3) << r.name;
    }
}
