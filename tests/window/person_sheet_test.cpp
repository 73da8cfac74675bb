// The problem-report mail as a person sees it: the composer drawn over the
// window with its fields; the person edits the subject and presses Send with
// the pointer, and the mail reaches the outbox; Escape cancels and nothing goes;
// while it is up the composer keeps the keys.
#include "person.hpp"
#include "window_harness.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/gtk_web_view.hpp"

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
        if (openAtStart) {
            ASSERT_NO_FATAL_FAILURE(open());
        }
    }
    bool openAtStart = true;
    void open() {
        // The page's own script asks for the report (the press on the page's
        // button is another test's road).
        w.eval("bridge(['set', 'settings:reportEmail', 'ops@operator.test']); bridge(['set', 'sendStatus', '1']); 1");
        ASSERT_TRUE(w.runUntil([&] { return w.window->sheetLayer()->showing(); }, patience(std::chrono::seconds(10))));
    }
    GtkWidget* focus() { return gtk_window_get_focus(GTK_WINDOW(w.window->window()->widget())); }
    bool focusInSheet() {
        GtkWidget* f = focus();
        GtkWidget* box = w.window->sheetLayer()->box();
        return f && box && gtk_widget_is_ancestor(f, box);
    }
    int keysHeard() { return std::stoi(w.eval("String(keysHeard)")); }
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

// The page had the keyboard (its text field) when the composer came; the
// composer takes it: typing fills its To field, Tab and Shift+Tab go round its
// own fields and buttons, and when something gives the page the focus back
// under it, Return still reaches neither the page nor its buttons. Escape
// cancels; then the page has the keys again, in its field.
struct ReportSheetOverTheFocusedPage : ReportSheet {
    ReportSheetOverTheFocusedPage() { openAtStart = false; }
};

TEST_F(ReportSheetOverTheFocusedPage, KeepsTheKeysUntilEscapeCancelsIt) {
    person->click(100, 95);  // into the page's text field
    ASSERT_TRUE(w.waitForPage("document.activeElement.id === 'name'"));
    person->type("a");
    ASSERT_TRUE(w.waitForPage("keysHeard === 1"));
    ASSERT_NO_FATAL_FAILURE(open());
    auto* sheet = w.window->sheetLayer();

    EXPECT_EQ(focus(), sheet->toField());
    person->type("xy");
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(sheet->toField()))), "ops@operator.testxy");
    // To, Subject, the body, Cancel, Send: five Tabs go round to To.
    for (int i = 0; i < 5; ++i) {
        person->key("Tab");
        EXPECT_TRUE(focusInSheet()) << "after Tab " << i + 1;
    }
    EXPECT_EQ(focus(), sheet->toField());
    person->key("ISO_Left_Tab");  // Shift+Tab: back to Send
    EXPECT_EQ(focus(), sheet->sendButton());

    // The page takes the focus under the composer: the next key brings it
    // back into the composer and goes nowhere else.
    gtk_widget_grab_focus(GTK_WIDGET(dynamic_cast<platform::GtkWebView&>(*w.screen->mWebView()).widget()));
    person->key("Return");
    EXPECT_TRUE(focusInSheet());
    EXPECT_TRUE(sheet->showing());
    w.runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(keysHeard(), 1);
    EXPECT_EQ(w.eval("document.getElementById('name').value"), "a");
    EXPECT_EQ(w.consoleLog().find("JS alert:"), std::string::npos);

    person->key("Escape");
    ASSERT_TRUE(w.runUntil([&] { return !sheet->showing(); }, patience(std::chrono::seconds(5))));
    EXPECT_TRUE(outbox().empty());
    EXPECT_NE(w.consoleLog().find("Mail cancelled"), std::string::npos);
    // The keys go back to the page, where they were before the composer.
    person->type("b");
    ASSERT_TRUE(w.waitForPage("keysHeard === 2"));
    EXPECT_EQ(w.eval("document.getElementById('name').value"), "ab");
}

}  // namespace
