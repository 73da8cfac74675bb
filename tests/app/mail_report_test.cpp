// The problem report: the page's "sendStatus" opens a mail to the stored address
// with the console log attached; the headless composer writes what it sends into
// the outbox, where Python's MIME parser reads it back.
#include "app_harness.hpp"

#include "app/vq_mail_view_controller.hpp"
#include "support/files.hpp"
#include "support/mail.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velquor;
namespace fs = std::filesystem;

namespace {

// Lists whatever the home's Outbox folder holds. The error_code overload ends the loop quietly
// when Outbox is missing or is a plain file, so those cases read as an empty outbox rather than an
// exception.
std::vector<fs::path> outbox(const vqtest::AppHarness& h) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(h.home.path() / "Outbox", ec)) files.push_back(entry.path());
    return files;
}

// Counts occurrences, overlaps included, because each search restarts one character past the last
// hit. For example, "aa" in "aaa" is found at 0 and then at 1, giving 2.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each test gets a fresh harness, so outbox, console log and settings start empty.
struct MailReport : ::testing::Test {
    vqtest::AppHarness h;

    // The fixed device facts make the subject predictable: system "Linux", version "12" and name
    // "Test Pad" give "[Linux,12]Test Pad vqplayer". The mail action is stored before the harness
    // starts.
    void start(platform::MailUserAction action = platform::MailUserAction::send) {
        platform::DeviceFacts facts;
        facts.name = "Test Pad";
        facts.systemName = "Linux";
        facts.systemVersion = "12";
        h.mailAction = action;
        h.start(vqtest::AppHarness::info("127.0.0.1:1"), facts);
    }
    // The report controllers the screen holds as children.
    size_t reports() {
        // Counts the screen's children that are mail report controllers; each match adds 1 through
        // the bool-to-size conversion.
        size_t n = 0;
        for (const auto& child : h.screen->childControllers())
            n += dynamic_cast<app::VQMailViewController*>(child.get()) != nullptr;
        return n;
    }
    // Plays the report through: the composer acts on a later turn of the loop.
    void report() {
        h.page("objc:*set:*sendStatus:*x");
        h.app->mainLoop().runPending();
    }
};

// Sends the page command directly rather than through report(), so the composer can be checked
// while it still covers the screen.
TEST_F(MailReport, SentReportCarriesTheLogUpToItsComposingAndLeavesNothingBehind) {
    start();
    h.page("objc:*set:*settings:reportEmail:*support@example.com");
    h.page("objc:*set:*alert:*before-the-report");
    h.page("objc:*set:*sendStatus:*x");
    // Shown over the screen until the user acts.
    ASSERT_NE(h.screen->coveringController(), nullptr);
    EXPECT_EQ(reports(), 1u);
    // This is the turn on which the headless composer performs the send and the report controller
    // takes itself away.
    h.app->mainLoop().runPending();
    EXPECT_EQ(h.screen->coveringController(), nullptr);
    EXPECT_EQ(reports(), 0u);

    auto files = outbox(h);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    auto mail = vqtest::readMailFile(files[0]);
    // An empty defects list means the MIME parser found nothing malformed in the written file.
    EXPECT_EQ(mail["defects"], nlohmann::json::array());
    EXPECT_EQ(mail["to"], "support@example.com");
    EXPECT_EQ(mail["subject"], "[Linux,12]Test Pad vqplayer");
    ASSERT_EQ(mail["parts"].size(), 2u);
    const auto& body = mail["parts"][0];
    EXPECT_EQ(body["type"], "text/plain");
    EXPECT_EQ(body["disposition"], nullptr);
    std::string text = body["text"];
    // Trailing CR and LF are trimmed before comparing, since the parsed part text may end in line
    // breaks that kBody lacks.
    EXPECT_EQ(text.substr(0, text.find_last_not_of("\r\n") + 1), app::VQMailViewController::kBody);
    const auto& log = mail["parts"][1];
    EXPECT_EQ(log["type"], "text/plain");
    EXPECT_EQ(log["disposition"], "attachment");
    EXPECT_EQ(log["filename"], "console.log");
    std::string attached = log["text"];
    EXPECT_NE(attached.find("JS alert:before-the-report"), std::string::npos);
    EXPECT_EQ(attached.find("THIS IS LOOOOOG"), std::string::npos);  // logged after the log was read
    // The attachment must be a prefix of the current log: it was read at compose time, and the log
    // has only grown since.
    EXPECT_EQ(h.consoleLog().compare(0, attached.size(), attached), 0);

    std::string console = h.consoleLog();
    EXPECT_NE(console.find("[MailView] THIS IS LOOOOOG"), std::string::npos);
    // Exactly once, so a send is not reported twice.
    EXPECT_EQ(count(console, "Mail sent"), 1u);
}

// Each outcome runs in its own harness, so the outboxes and logs of different cases never mix.
TEST(MailReportOutcomes, EveryEndIsLoggedAndTakesTheReportAway) {
    struct Case {
        const char* what;
        platform::MailUserAction action;
        const char* recipient;  // null: none stored
        const char* logged;
        // Number of files the outbox should hold afterwards; only an actual send writes one.
        size_t files;
    } cases[] = {
        {"cancelled", platform::MailUserAction::cancel, "support@example.com", "Mail cancelled", 0},
        {"saved", platform::MailUserAction::save, "support@example.com", "Mail saved", 0},
        {"sent", platform::MailUserAction::send, "support@example.com", "Mail sent", 1},
        {"no address stored", platform::MailUserAction::send, nullptr,
         "Mail sent failure: The message has no recipient.", 0},
        {"an address that would add a header", platform::MailUserAction::send,
         "support@example.com\r\nBcc: everyone@example.com", "Mail sent failure: The recipient", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vqtest::AppHarness h;
        h.mailAction = c.action;
        h.start(vqtest::AppHarness::info("127.0.0.1:1"));
        // The recipient is query-escaped so the CR LF in the header case reaches the stored
        // setting unchanged.
        if (c.recipient) h.page("objc:*set:*settings:reportEmail:*" + vqtest::escapeQuery(c.recipient));
        h.page("objc:*set:*sendStatus:*x");
        h.app->mainLoop().runPending();
        EXPECT_EQ(h.screen->coveringController(), nullptr);
        EXPECT_EQ(h.screen->childControllers().size(), 1u);  // the ad bridge only
        // A substring match, so the header case checks only the start of its failure message.
        EXPECT_NE(h.consoleLog().find(c.logged), std::string::npos);
        EXPECT_EQ(outbox(h).size(), c.files);
    }
}

TEST_F(MailReport, WithoutAStoredAddressTheMailOpensWithAnEmptyRecipient) {
    // With no action set, the composer stays open until the test finishes it by hand.
    start(platform::MailUserAction::none);
    h.page("objc:*set:*sendStatus:*x");
    h.app->mainLoop().runPending();
    auto composer = std::dynamic_pointer_cast<platform::MailComposer>(h.screen->coveringController());
    ASSERT_TRUE(composer);
    // The recipient list holds one empty string, not zero entries.
    EXPECT_EQ(composer->message().to, std::vector<std::string>{""});
    EXPECT_EQ(composer->message().subject, "[Linux,12]Test Pad vqplayer");
    EXPECT_FALSE(composer->message().bodyIsHtml);
    ASSERT_EQ(composer->message().attachments.size(), 1u);
    EXPECT_EQ(composer->message().attachments[0].mimeType, "text/plain");

    // A second report while the first is shown cannot be shown: it goes at once.
    h.page("objc:*set:*sendStatus:*x");
    EXPECT_EQ(reports(), 1u);
    // The first composer still covers the screen; the second report never replaced it.
    EXPECT_EQ(h.screen->coveringController(), composer);

    // Stands in for the user cancelling; the report is removed at once, without another loop turn.
    composer->finish(platform::MailResult::cancelled);
    EXPECT_EQ(h.screen->coveringController(), nullptr);
    EXPECT_EQ(reports(), 0u);
    EXPECT_NE(h.consoleLog().find("Mail cancelled"), std::string::npos);
}

TEST_F(MailReport, NoMailWhereTheOutboxCannotBeWritten) {
    start();
    // A plain file at the Outbox path prevents the folder from being created.
    vqtest::writeFile(h.home.path() / "Outbox", "a file where the outbox folder would be");
    h.page("objc:*set:*settings:reportEmail:*support@example.com");
    // The window's presentation count must not change, which proves the composer was never shown.
    size_t shownBefore = h.app->window().presentationCount();
    report();
    EXPECT_EQ(h.app->window().presentationCount(), shownBefore);
    EXPECT_EQ(reports(), 0u);
    // No "[MailView]" line at all: the report controller never started.
    EXPECT_EQ(h.consoleLog().find("[MailView]"), std::string::npos);
    EXPECT_EQ(h.consoleLog().find("Mail sent"), std::string::npos);
}

TEST_F(MailReport, AnUnreadableLogLeavesTheMailWithoutAttachment) {
    start();
    h.page("objc:*set:*settings:reportEmail:*support@example.com");
    // Without the console log on disk, the mail is still sent, carrying only its body part.
    fs::remove(h.home.path() / "Documents" / "console.log");
    report();
    auto files = outbox(h);
    ASSERT_EQ(files.size(), 1u);
    auto mail = vqtest::readMailFile(files[0]);
    EXPECT_EQ(mail["parts"].size(), 1u);
    EXPECT_EQ(mail["to"], "support@example.com");
}

}  // namespace
