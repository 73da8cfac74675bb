// The problem-report mail as a person sees it: the composer drawn over the
// window with its fields; the person edits the subject and presses Send with
// the pointer, and the mail reaches the outbox; Escape cancels and nothing goes.
#include "person.hpp"
#include "window_harness.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace velquor;
using namespace vqtest;

namespace {

struct ReportSheet : ::testing::Test {
    static PageServer* server;
    static void SetUpTestSuite() { server = new PageServer(pagesDir(), "person.html"); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    WindowApp w;
    std::unique_ptr<Person> person;
    void SetUp() override {
        ASSERT_TRUE(w.start(server->host())) << "no window";
        ASSERT_TRUE(w.waitForPage("stage === 'ready'"));
        person = std::make_unique<Person>(w);
        // The page's own script asks for the report (the press on the page's
        // button is another test's road).
        w.eval("bridge(['set', 'settings:reportEmail', 'ops@operator.test']); bridge(['set', 'sendStatus', '1']); 1");
        ASSERT_TRUE(w.runUntil([&] { return w.window->sheetLayer()->showing(); }, patience(std::chrono::seconds(10))));
    }
    std::vector<std::filesystem::path> outbox() {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(w.home.path() / "Outbox", ec))
            if (e.path().extension() == ".eml") files.push_back(e.path());
        return files;
    }
    void clickWidget(GtkWidget* widget) {
        int x = 0, y = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(widget, w.window->window()->widget(), 0, 0, &x, &y));
        person->click(x + gtk_widget_get_allocated_width(widget) / 2.0, y + gtk_widget_get_allocated_height(widget) / 2.0);
    }
};
PageServer* ReportSheet::server = nullptr;

TEST_F(ReportSheet, IsDrawnWithItsFieldsAndSendGoesToTheOutboxWithWhatThePersonTyped) {
    auto* sheet = w.window->sheetLayer();
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(sheet->toField()))), "ops@operator.test");
    // The sheet's light box in the middle of the window.
    Picture p = windowPicture(w);
    auto middle = p.at(p.width / 2, p.height / 2);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 3 * 200);
    // The person adds a second recipient at the end of the To field, then sends.
    clickWidget(sheet->toField());
    person->key("End");
    person->type(",b@x.test");
    clickWidget(sheet->sendButton());
    ASSERT_TRUE(w.runUntil([&] { return !outbox().empty(); }, patience(std::chrono::seconds(5))));
    const std::string mail = readAll(outbox().front());
    EXPECT_NE(mail.find("ops@operator.test"), std::string::npos);
    EXPECT_NE(mail.find("b@x.test"), std::string::npos);
    EXPECT_FALSE(sheet->showing());
}

TEST_F(ReportSheet, EscapeCancelsAndNothingGoes) {
    person->key("Escape");
    ASSERT_TRUE(w.runUntil([&] { return !w.window->sheetLayer()->showing(); }, patience(std::chrono::seconds(5))));
    w.runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(outbox().empty());
}

}  // namespace
