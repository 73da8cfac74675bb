// The social compose sheet: service names, the text limit with the room an
// address takes, the device's flags, and the headless user who posts, cancels
// or waits.
#include "platform/run_loop.hpp"
#include "platform/social_sheet.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

using namespace velquor::platform;

namespace {

// The device facts mark Twitter and Facebook as available and leave Weibo off. Preferences go to a
// temporary folder. The manual-clock loop is bound in the constructor so the sheets' later answers
// queue on it.
struct HeadlessSocial : ::testing::Test {
    vqtest::TempDir prefs{"vqsocial"};
    std::shared_ptr<RunLoop> loop = RunLoop::create(std::make_shared<ManualClock>());
    Device device{[] {
                      DeviceFacts f;
                      f.twitterAvailable = true;
                      f.facebookAvailable = true;
                      return f;
                  }(),
                  prefs.path()};
    HeadlessSocialSheets sheets{device};
    std::shared_ptr<ViewController> host = std::make_shared<ViewController>();

    HeadlessSocial() { loop->bindToCurrentThread(); }
};

// Concatenates n copies of piece. Repeating a two-byte sequence 140 times gives 140 characters in
// 280 bytes.
std::string repeat(const std::string& piece, std::size_t n) {
    std::string out;
    while (n--) out += piece;
    return out;
}

}  // namespace

TEST(SocialServiceNames, OnlyTheExactNamesMap) {
    EXPECT_EQ(socialServiceNamed("facebook"), SocialService::facebook);
    EXPECT_EQ(socialServiceNamed("twitter"), SocialService::twitter);
    EXPECT_EQ(socialServiceNamed("sina weibo"), SocialService::weibo);
    // Matching is exact. Other letter case, shortened names, doubled spaces, empty text and a
    // trailing space all map to nothing.
    for (const char* other : {"Twitter", "weibo", "sina  weibo", "", "facebook "})
        EXPECT_FALSE(socialServiceNamed(other)) << other;
}

TEST_F(HeadlessSocial, TextAndAddressesMustFitTheServicesLimit) {
    struct Case {
        const char* what;
        SocialService service;
        std::string text;
        std::vector<std::string> urls;
        bool textTaken;
        std::size_t urlsTaken;
    } cases[] = {
        {"twitter: 140 characters", SocialService::twitter, std::string(140, 'a'), {}, true, 0},
        {"twitter: 141 characters", SocialService::twitter, std::string(141, 'a'), {}, false, 0},
        {"characters, not bytes", SocialService::twitter, repeat("\xC3\xA9", 140), {}, true, 0},
        {"an address takes its room", SocialService::twitter, std::string(117, 'a'), {"http://h.test/p"}, true, 1},
        {"no room left for the address", SocialService::twitter, std::string(118, 'a'), {"http://h.test/p"}, true, 0},
        {"no absolute address", SocialService::twitter, "hi", {"h.test/p", "http://h.test/ space"}, true, 0},
        {"facebook: no limit", SocialService::facebook, std::string(5000, 'a'), {"http://a.test/", "https://b.test/"}, true, 2},
    };
    // The 117 and 118 cases show that an address takes 23 of Twitter's 140 characters, whatever
    // its own length: 117 + 23 = 140 fits, and 118 + 23 = 141 does not. Text is counted in
    // characters, not UTF-8 bytes. Addresses that are not absolute, or that contain a space, are
    // refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = sheets.makeSheet(c.service);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->setInitialText(c.text), c.textTaken);
        // A refused text leaves the sheet's text empty.
        EXPECT_EQ(sheet->text(), c.textTaken ? c.text : "");
        std::size_t taken = 0;
        // addUrl returns whether the address was taken, so summing its results counts the accepted
        // ones.
        for (const auto& url : c.urls) taken += sheet->addUrl(url);
        EXPECT_EQ(taken, c.urlsTaken);
        EXPECT_EQ(sheet->urls().size(), c.urlsTaken);
    }
    // Text that no longer fits beside an attached address is refused, the old text kept.
    auto sheet = sheets.makeSheet(SocialService::twitter);
    ASSERT_TRUE(sheet->setInitialText("short"));
    ASSERT_TRUE(sheet->addUrl("http://h.test/"));
    // With one address attached only 117 characters remain, so 118 is refused and "short" stays.
    EXPECT_FALSE(sheet->setInitialText(std::string(118, 'a')));
    EXPECT_EQ(sheet->text(), "short");
}

TEST_F(HeadlessSocial, AvailabilityFollowsTheDeviceAndTheSheet) {
    EXPECT_TRUE(sheets.isAvailable(SocialService::twitter));
    // Weibo is unavailable because the device facts leave it off, and no sheet can be made for an
    // unavailable service.
    EXPECT_FALSE(sheets.isAvailable(SocialService::weibo));
    EXPECT_FALSE(sheets.makeSheet(SocialService::weibo));
    sheets.setSheetAvailable(false);
    EXPECT_FALSE(sheets.isAvailable(SocialService::twitter));
    EXPECT_FALSE(sheets.makeSheet(SocialService::twitter));
    // Failed makeSheet calls leave no sheet in the list.
    EXPECT_EQ(sheets.sheets().size(), 0u);
}

// The headless user set by setUserAction answers on the loop's next turn. done posts and reports
// done, cancel reports cancelled without posting, and none leaves the sheet shown until finish is
// called.
TEST_F(HeadlessSocial, TheUserPostsCancelsOrWaits) {
    struct Case {
        SocialUserAction action;
        std::vector<SocialResult> heard;
        std::size_t posts;
    } cases[] = {
        {SocialUserAction::done, {SocialResult::done}, 1},
        {SocialUserAction::cancel, {SocialResult::cancelled}, 0},
        {SocialUserAction::none, {}, 0},
    };
    std::size_t postsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        sheets.setUserAction(c.action);
        auto sheet = sheets.makeSheet(SocialService::twitter);
        ASSERT_TRUE(sheet->setInitialText("look"));
        ASSERT_TRUE(sheet->addUrl("http://h.test/p"));
        std::vector<SocialResult> heard;
        // The handler also checks that the sheet has uncovered its host before reporting.
        sheet->completionHandler = [&heard, host = host.get()](SocialResult r) {
            heard.push_back(r);
            EXPECT_FALSE(host->coveringController());  // the sheet took itself away first
        };
        ASSERT_TRUE(host->cover(sheet, true));
        // Shown: the sheet takes no more changes.
        EXPECT_FALSE(sheet->setInitialText("other"));
        EXPECT_FALSE(sheet->addUrl("http://x.test/"));
        EXPECT_TRUE(heard.empty());  // the user answers on a later turn
        loop->runPending();
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(sheets.posts().size(), postsBefore + c.posts);
        if (c.action == SocialUserAction::none) {
            EXPECT_EQ(host->coveringController(), sheet);
            // Only the first finish counts: it reports done and posts, and the cancel that follows
            // is ignored.
            sheet->finish(SocialResult::done);
            sheet->finish(SocialResult::cancelled);  // once only
            EXPECT_EQ(heard, std::vector<SocialResult>{SocialResult::done});
            EXPECT_EQ(sheets.posts().size(), postsBefore + 1);
        }
        // The sheets keep their post list across cases, so postsBefore carries the running total.
        postsBefore = sheets.posts().size();
        EXPECT_FALSE(host->coveringController());
    }
    // There are two posts in all: one from the done case and one from finishing the waiting sheet.
    // The first holds the text and address set before the sheet was shown.
    ASSERT_EQ(sheets.posts().size(), 2u);
    const auto& post = sheets.posts().front();
    EXPECT_EQ(post.service, SocialService::twitter);
    EXPECT_EQ(post.text, "look");
    EXPECT_EQ(post.urls, std::vector<std::string>{"http://h.test/p"});
}
