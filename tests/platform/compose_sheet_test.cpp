// A composer as a window draws it: the sheet carries the composer's fields, and
// the person's answer finishes the composer with the fields as filled in.
#include "platform/compose_sheet.hpp"
#include "platform/device.hpp"

#include "support/files.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

namespace pf = velquor::platform;

namespace {

// Records each result passed to the delegate, so the test can check there was exactly one.
struct Heard : pf::MailComposeDelegate {
    std::vector<pf::MailResult> results;
    void mailComposeFinished(pf::MailComposer&, pf::MailResult r, const std::optional<std::string>&) override {
        results.push_back(r);
    }
};

}  // namespace

TEST(ComposeSheet, RecipientsAreSplitOnCommasAndSemicolons) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"a@x", {"a@x"}},
        {" a@x ,b@y; c@z ", {"a@x", "b@y", "c@z"}},
        {",,a@x,", {"a@x"}},
    };
    // Commas and semicolons both split the text, surrounding spaces are trimmed, and empty pieces
    // are dropped, so an empty string gives no recipients.
    for (const auto& [text, want] : cases) EXPECT_EQ(pf::splitRecipients(text), want) << text;
}

TEST(ComposeSheet, SendFinishesTheMailWithTheFilledFieldsAndCancelSendsNothing) {
    const vqtest::MainThread mainThread;
    vqtest::TempDir outbox("vqsheet");
    auto clock = mainThread.clock;
    // Runs once with a send and once with a cancel, each time with a new composer and delegate.
    for (bool send : {true, false}) {
        auto composer = std::make_shared<pf::HeadlessMailComposer>(outbox.path(), clock, "app@localhost",
                                                                   pf::MailUserAction::none);
        Heard heard;
        composer->delegate = &heard;
        composer->setToRecipients({"ops@x.test"});
        composer->setSubject("s");
        composer->setMessageBody("b", false);
        composer->addAttachment("log", "text/plain", "console.log");
        pf::ComposeSheet sheet = pf::mailSheet(composer);
        EXPECT_EQ(sheet.to, "ops@x.test");
        EXPECT_EQ(sheet.attachments, std::vector<std::string>{"console.log"});
        // Edits are made on the sheet and handed back through answer, which writes them into the
        // composer.
        sheet.to = "ops@x.test, b@x.test";
        sheet.subject = "edited";
        sheet.answer(send, sheet);
        // A second answer on the same sheet must not finish the composer again.
        sheet.answer(send, sheet);  // once only
        ASSERT_EQ(heard.results.size(), 1u);
        EXPECT_EQ(heard.results[0], send ? pf::MailResult::sent : pf::MailResult::cancelled);
        if (send) {
            EXPECT_EQ(composer->message().to, (std::vector<std::string>{"ops@x.test", "b@x.test"}));
            EXPECT_EQ(composer->message().subject, "edited");
            ASSERT_TRUE(composer->sentFile());
        }
        // heard was declared after composer, so it is destroyed first. Clearing the pointer keeps
        // the composer from holding a dangling delegate while it is destroyed.
        composer->delegate = nullptr;
    }
}

TEST(ComposeSheet, AShownPostGoesToTheWindowAndItsAnswerPostsOrNot) {
    const vqtest::MainThread mainThread;
    vqtest::TempDir prefs("vqsheetsocial");
    pf::DeviceFacts facts;
    facts.twitterAvailable = true;
    pf::Device device(facts, prefs.path());
    pf::HeadlessSocialSheets sheets(device);
    std::vector<pf::ComposeSheet> drawn;
    // Each sheet shown is turned into the same ComposeSheet form used for mail.
    sheets.setOnSheetShown([&](const std::shared_ptr<pf::SocialSheet>& s) { drawn.push_back(pf::socialSheet(s)); });
    auto host = std::make_shared<pf::ViewController>();
    for (bool send : {true, false}) {
        auto sheet = sheets.makeSheet(pf::SocialService::twitter);
        ASSERT_TRUE(sheet->setInitialText("look"));
        ASSERT_TRUE(sheet->addUrl("http://h.test/p"));
        std::vector<pf::SocialResult> heard;
        sheet->completionHandler = [&](pf::SocialResult r) { heard.push_back(r); };
        // Covering the host shows the sheet, so drawn grows by one on each pass.
        ASSERT_TRUE(host->cover(sheet, true));
        ASSERT_EQ(drawn.size(), send ? 1u : 2u);
        const pf::ComposeSheet& shown = drawn.back();
        // For a social post, the to field names the service.
        EXPECT_EQ(shown.to, "twitter");
        EXPECT_EQ(shown.body, "look");
        EXPECT_EQ(shown.attachments, std::vector<std::string>{"http://h.test/p"});
        shown.answer(send, shown);
        EXPECT_EQ(heard, std::vector<pf::SocialResult>{send ? pf::SocialResult::done : pf::SocialResult::cancelled});
    }
    // Only the pass that sent is kept as a post, and the cancelled one leaves nothing.
    EXPECT_EQ(sheets.posts().size(), 1u);
}
