// The "create_calendar_event" command: its reminder and recurrence texts read
// into the store's values (invalid ones skipped with their warnings), the
// event read from the parameters, and the command on a shown card - access
// refused, no calendar on the device, the user's "NO" and "YES", and an
// access answer that arrives after the card's play is over.
#include "ads/presentation/zlv_mraid_calendar.hpp"

#include "ads/core/zlv_context.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "platform/log_listener.hpp"

#include "support/calendar_file.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "video_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// Whole seconds since the epoch; the cast truncates, so dates can be compared as plain integers.
std::int64_t epochSeconds(pf::WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Joins with commas and no trailing comma; an empty vector gives an empty string, which prints as
// "w[]".
std::string join(const std::vector<int>& v) {
    std::ostringstream out;
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
    return out.str();
}

// The rule in one line: "weekly/2 w[2,4] m[] y[] mo[] wk[] p[] end=<seconds>".
std::string describe(const std::optional<pf::RecurrenceRule>& r) {
    // An absent rule prints as "none", so rows that expect no rule can say so in the same string.
    if (!r) return "none";
    // Indexed by the frequency's integer value, so these four names must follow the enum's order.
    static const char* names[] = {"daily", "weekly", "monthly", "yearly"};
    std::ostringstream out;
    out << names[static_cast<int>(r->frequency)] << "/" << r->interval << " w[" << join(r->daysOfWeek) << "] m["
        << join(r->daysOfMonth) << "] y[" << join(r->daysOfYear) << "] mo[" << join(r->monthsOfYear) << "] wk["
        << join(r->weeksOfYear) << "] p[" << join(r->setPositions) << "]";
    // The end is printed only when the rule has one, as epoch seconds.
    if (r->endDate) out << " end=" << epochSeconds(*r->endDate);
    return out.str();
}

// Collects every log line of a context with internal logging on. `warnings()` returns only the
// warning lines and clears the whole list, so each row sees only its own output.
struct Lines {
    vqtest::TempDir dir{"vqads-cal"};
    // Members start in declaration order: the folder exists before the context points into it, and
    // `lines` exists before the listener can push into it.
    ZLVContext context{dir.path() / "Caches", dir.path() / "tmp", std::make_shared<pf::ManualClock>()};
    std::vector<std::string> lines;
    pf::LogListener listener{[this](const std::string& text) { lines.push_back(text); }};
    Lines() { context.setInternalLogging(true); }
    std::string warnings() {
        std::string out;
        for (const auto& l : lines)
            if (l.find("[*WARNING*]") != std::string::npos) out += l + "\n";
        lines.clear();
        return out;
    }
};

}  // namespace

// Reads recurrence JSON into a store rule. The frequency must be one of four lower-case names, or
// no rule is made. Week days are shifted up by one, so [1,3] becomes w[2,4]. The interval must be
// a positive whole number (2.0 passes), otherwise it falls back to 1 without a warning.
TEST(ZLVMRAIDCalendar, RecurrenceRules) {
    struct Row {
        std::optional<std::string> text;
        std::string rule;
        std::vector<std::string> warnings;  // each must appear
    };
    // These are fragments of the warning texts; each is matched with `find`, not as a whole line.
    const std::string invalid = "invalid recurrence JSON";
    const std::string unsupported = "no frequency or it was unsupported";
    const std::string dropped = "is out of range or not whole. Dropping it.";
    // Out-of-range or non-whole list entries are dropped one by one with a warning, and the rest
    // are kept. In [6,7,-1,0,0,1.5], 6 becomes 7 and the repeated 0 gives a single 1. A list that
    // is not an array, or that belongs to another frequency, is ignored without a word. An
    // "expires" that is not a date text leaves the event recurring for ever.
    const Row rows[] = {
        {std::nullopt, "none", {}},
        {"not json", "none", {invalid}},
        {"[1,3]", "none", {invalid}},
        {R"({})", "none", {unsupported}},
        {R"({"frequency":"Weekly","daysInWeek":[1]})", "none", {unsupported}},
        {R"({"frequency":"hourly"})", "none", {unsupported}},
        {R"({"frequency":"weekly","daysInWeek":[1,3]})", "weekly/1 w[2,4] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"weekly"})", "weekly/1 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"weekly","daysInWeek":"1"})", "weekly/1 w[] m[] y[] mo[] wk[] p[]", {}},
        // Lists for another frequency are not read.
        {R"({"frequency":"daily","interval":3,"daysInWeek":[1],"daysInMonth":[2]})",
         "daily/3 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"daily","interval":2.0})", "daily/2 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"daily","interval":0})", "daily/1 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"daily","interval":-2})", "daily/1 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"daily","interval":2.5})", "daily/1 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"daily","interval":"2"})", "daily/1 w[] m[] y[] mo[] wk[] p[]", {}},
        {R"({"frequency":"weekly","daysInWeek":[6,7,-1,0,0,1.5]})", "weekly/1 w[7,1] m[] y[] mo[] wk[] p[]",
         {"value 7 in daysInWeek " + dropped, "value -1 in daysInWeek", "value 1.5 in daysInWeek"}},
        {R"({"frequency":"monthly","daysInMonth":[1,-1,0,32,"3",15],"setPositions":[-1]})",
         "monthly/1 w[] m[1,-1,15] y[] mo[] wk[] p[-1]",
         {"value 0 in daysInMonth", "value 32 in daysInMonth", "value \"3\" in daysInMonth"}},
        {R"({"frequency":"yearly","daysInYear":[366,-366,367],"monthsInYear":[1,12,13,0],"weeksOfTheYear":[53,-53,54],"setPositions":[400]})",
         "yearly/1 w[] m[] y[366,-366] mo[1,12] wk[53,-53] p[]",
         {"value 367 in daysInYear", "value 13 in monthsInYear", "value 0 in monthsInYear", "value 54 in weeksOfTheYear",
          "value 400 in setPositions"}},
        {R"({"frequency":"daily","expires":"2027-03-20T00:00:00Z"})", "daily/1 w[] m[] y[] mo[] wk[] p[] end=1805500800",
         {}},
        {R"({"frequency":"daily","expires":"soon"})", "daily/1 w[] m[] y[] mo[] wk[] p[]",
         {"provided invalid expiration date. Event will recur indefinitely."}},
        {R"({"frequency":"daily","expires":5})", "daily/1 w[] m[] y[] mo[] wk[] p[]", {"invalid expiration date"}},
        {R"({"frequency":"daily","exceptionDates":[],"weeksInMonth":[1]})", "daily/1 w[] m[] y[] mo[] wk[] p[]",
         {"exception dates (unsupported). Ignoring exception dates.", "weeksInMonth (unsupported). Ignoring."}},
    };
    // One logger serves every row; reading the warnings after each parse clears them for the next
    // row.
    Lines log;
    for (const auto& r : rows) {
        const std::string what = r.text.value_or("(absent)");
        EXPECT_EQ(describe(parseCalendarEventRecurrence(log.context, r.text)), r.rule) << what;
        const std::string warned = log.warnings();
        for (const auto& w : r.warnings) EXPECT_NE(warned.find(w), std::string::npos) << what << "\n" << warned;
        // A row that lists no warnings requires that no warning line at all was logged.
        if (r.warnings.empty()) { EXPECT_EQ(warned, "") << what; }
    }
}

// Reminder texts are either a signed millisecond offset (-900000 gives -900 seconds) or an ISO
// date, optionally with a time, that gives an absolute moment. Anything else is skipped with a
// warning.
TEST(ZLVMRAIDCalendar, Reminders) {
    struct Row {
        const char* text;
        std::optional<double> relative;     // seconds
        std::optional<std::int64_t> at;     // epoch seconds
    };
    // The number must fill the whole text: a leading space, a comma decimal point, infinities, NaN
    // and overflowing values all fail. A date without a time is midnight UTC: 1803859200 plus 13
    // hours 45 minutes (49500 seconds) gives the dated row's 1803908700. -1e12 milliseconds (1e9
    // seconds) is kept, while -2e12 is past what the store keeps.
    const Row rows[] = {
        {"-900000", -900.0, std::nullopt},
        {"900000", 900.0, std::nullopt},
        {"+60000", 60.0, std::nullopt},
        {"-900000.5", -900.0005, std::nullopt},
        {"-9e5", -900.0, std::nullopt},
        {"0", 0.0, std::nullopt},
        // Scripts write numbers with a "." point whatever the device's locale.
        {"-900,5", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt},
        // Beyond what the store keeps (about 31 years) the reminder is skipped, not the event.
        {"-1e12", -1e9, std::nullopt},
        {"-2e12", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 900", std::nullopt, std::nullopt},
        {"soon", std::nullopt, std::nullopt},
        {"2027-03-01T13:45:00Z", std::nullopt, 1803908700},
        {"2027-03-01", std::nullopt, 1803859200},
        // A date the calendar cannot hold is no reminder (not a wrapped one).
        {"0027-01-01", std::nullopt, std::nullopt},
        {"9999-01-01T00:00Z", std::nullopt, std::nullopt},
    };
    Lines log;
    for (const auto& r : rows) {
        auto alarm = calendarReminderFromText(log.context, r.text);
        const std::string warned = log.warnings();
        // Every row either gives an alarm or logs the skip warning; a row expects an alarm when it
        // names an offset or a moment.
        ASSERT_EQ(alarm.has_value(), r.relative || r.at) << r.text;
        if (!alarm) {
            EXPECT_NE(warned.find("Calendar event specified reminder, but unable to parse it. Skipping reminder."),
                      std::string::npos)
                << r.text;
            continue;
        }
        // Only date texts set an absolute moment; offset rows leave it empty.
        EXPECT_EQ(alarm->absolute.has_value(), r.at.has_value()) << r.text;
        if (r.at) { EXPECT_EQ(epochSeconds(*alarm->absolute), *r.at) << r.text; }
        // The offset is compared as a double, so -900000.5 milliseconds must arrive as exactly
        // -900.0005 seconds.
        if (r.relative) { EXPECT_DOUBLE_EQ(alarm->relativeOffset, *r.relative) << r.text; }
    }
}

// The parameters arrive percent-encoded and are decoded into the event's fields. The recurrence
// and the reminder go through the same readers as in the tests above.
TEST(ZLVMRAIDCalendar, EventFromParameters) {
    Lines log;
    ZLVMRAIDCommand c = commandFromText(
        "create_calendar_event?summary=Premiere&description=Watch%20live&location=Home&URL=http%3A%2F%2Fa.test%2F"
        "&timezone=America%2FNew_York&start=2027-03-01T09:00:00-05:00&end=2027-03-01T10:00:00-05:00"
        "&reminder=-900000&recurrence=%7B%22frequency%22%3A%22weekly%22%2C%22daysInWeek%22%3A%5B1%2C3%5D%7D");
    auto e = calendarEventFromParameters(log.context, c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->title, "Premiere");
    EXPECT_EQ(e->notes, "Watch live");
    EXPECT_EQ(e->location, "Home");
    EXPECT_EQ(e->url, "http://a.test/");
    EXPECT_EQ(e->timeZone, "America/New_York");
    // 09:00 at -05:00 is 14:00 UTC, which is 1803908700 plus 900 seconds; the end is 3600 seconds
    // later.
    EXPECT_EQ(epochSeconds(e->start), 1803909600);
    EXPECT_EQ(epochSeconds(e->end), 1803913200);
    ASSERT_EQ(e->alarms.size(), 1u);
    EXPECT_DOUBLE_EQ(e->alarms[0].relativeOffset, -900);
    EXPECT_EQ(describe(e->recurrence), "weekly/1 w[2,4] m[] y[] mo[] wk[] p[]");
    // A complete, valid event logs no warning.
    EXPECT_EQ(log.warnings(), "");

    struct Row {
        std::string query;
        bool made;
        std::string title;
        std::string warning;
    };
    const std::string times = "&start=2027-03-01T09:00:00Z&end=2027-03-01T10:00:00Z";
    // An empty or missing summary takes the title from the description. An unknown time zone still
    // makes the event, with a warning. A missing end, an unreadable date, an end before its start,
    // or a year the calendar cannot hold makes no event. Times without seconds are accepted with
    // an offset written as -05:00 or -0500.
    const Row rows[] = {
        {"description=Only%20notes" + times, true, "Only notes", ""},
        {"summary=&description=Only%20notes" + times, true, "Only notes", ""},
        {"summary=S&timezone=Mars%2FOlympus" + times, true, "S",
         "time zone name Mars/Olympus did not resolve to a valid NSTimeZone"},
        {"start=2027-03-01T09:00:00Z", false, "", "had no start or end date. Cannot create calendar event."},
        {"start=tomorrow&end=2027-03-01T10:00:00Z", false, "", "had a bad start or end calendar date."},
        // An end before its start is a bad date, refused before anyone is asked.
        {"start=2027-03-01T10:00:00Z&end=2027-03-01T09:00:00Z", false, "", "had a bad start or end calendar date."},
        // Dates the calendar cannot hold are bad dates, never wrapped into range.
        {"start=2027-01-01T00:00:00Z&end=4372-01-01T01:00:00Z", false, "", "had a bad start or end calendar date."},
        {"start=0001-01-01T00:00:00Z&end=2027-01-01T00:00:00Z", false, "", "had a bad start or end calendar date."},
        // Without seconds, with an offset in either form.
        {"summary=S&start=2013-12-21T00:00-05:00&end=2013-12-21T01:00-0500", true, "S", ""},
    };
    for (const auto& r : rows) {
        auto made = calendarEventFromParameters(log.context, commandFromText("create_calendar_event?" + r.query));
        const std::string warned = log.warnings();
        EXPECT_EQ(made.has_value(), r.made) << r.query;
        if (made) { EXPECT_EQ(made->title, r.title) << r.query; }
        // Rows with no expected warning require silence, so a warning logged by mistake also
        // fails.
        if (r.warning.empty()) {
            EXPECT_EQ(warned, "") << r.query;
        } else {
            EXPECT_NE(warned.find(r.warning), std::string::npos) << r.query << "\n" << warned;
        }
    }
}

namespace {

const char* kMarkup = "<html><body><script src=\"mraid.js\"></script>hello</body></html>";

// Builds an ad whose HTML5 companion carries the bridge tag, prepares and shows the card, and runs
// the main loop after each step, so the card is shown and ready before any command is sent.
struct CalendarCard : adstest::AdCoreFixture {
    std::shared_ptr<ZLVAd> ad;
    std::shared_ptr<ZLVMRAIDCompanionAd> card;
    std::shared_ptr<pf::View> container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));

    // Static, because it is called in the base-class initializer before any member exists.
    static pf::DeviceFacts withCalendar(bool calendar) {
        pf::DeviceFacts facts;
        facts.hasCalendarStore = calendar;
        return facts;
    }
    explicit CalendarCard(bool calendar = true) : adstest::AdCoreFixture(withCalendar(calendar)) {
        json html5 = {{"enabled", true},
                      {"html5_tag", kMarkup},
                      {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "lm"}}}};
        ad = ZLVAd::make(*core, adstest::videoAd(json::object(), {{"companion_ad", {{"enabled", true}, {"html5", html5}}}}));
        cacheAll(*ad);
        card = html5CardWithBridgeFile(*ad);
        card->prepare_html5(nullptr);
        settle();
        card->show(container.get());
        settle();
    }
    void settle() { a.app->mainLoop().runPending(); }
    // The page asks; the command runs on the main loop.
    void navigate(const std::string& query) {
        // Only queues the command; the caller decides when the main loop runs, which lets a test
        // post other work in between.
        dynamic_cast<pf::HeadlessWebView&>(*card->webView()).navigate("mraid://create_calendar_event?" + query);
    }
    void command(const std::string& query) {
        navigate(query);
        settle();
    }
    // Waits for the access answer (from the background queue) and its alert.
    bool alertCount(std::size_t n) {
        // The access answer comes back from another queue, so this polls, running the main loop on
        // each try, until enough alerts are up or the wait ends.
        return vqtest::waitFor([&] {
            settle();
            return a.app->alerts().count() >= n;
        });
    }
    // Where a saved event lands; the file exists only once something was saved.
    std::filesystem::path calendarFile() const { return a.app->folders().home() / "Calendars" / "Calendar.ics"; }
};

const std::string kEvent = "summary=Premiere&start=2027-03-01T09:00:00-05:00&end=2027-03-01T10:00:00-05:00"
                           "&timezone=America%2FNew_York&reminder=-900000";

}  // namespace

TEST(ZLVMRAIDCalendar, RefusedAccessAndNoCalendarShowTheUnavailableAlert) {
    {
        // Without a calendar store the refusal alert is up as soon as the command has run, with no
        // wait for an access answer, and the card is kept from dissolving.
        CalendarCard f(false);
        f.command(kEvent);
        ASSERT_EQ(f.a.app->alerts().count(), 1u);
        EXPECT_EQ(f.a.app->alerts().shown()[0].title, "Calendar not available");
        EXPECT_TRUE(f.card->preventDissolve());
    }
    CalendarCard f;
    // The store is present but access is refused: the user is asked once, and the refusal comes
    // back as the "not available" alert.
    f.a.app->setCalendarAccessGranted(false);
    f.command(kEvent);
    ASSERT_TRUE(f.alertCount(1));
    EXPECT_EQ(f.a.app->alerts().shown()[0].title, "Calendar not available");
    EXPECT_EQ(f.a.app->alerts().shown()[0].message, "Event could not be added.");
    EXPECT_EQ(f.log.count("Asking user for permission to add calendar event."), 1u);
    // A bad date asks nobody.
    f.command("start=2027-03-01T10:00:00Z&end=2027-03-01T09:00:00Z");
    f.command("start=2027-03-01T10:00:00Z");
    EXPECT_FALSE(vqtest::waitFor([&] { f.settle(); return f.a.app->alerts().count() > 1; }, std::chrono::milliseconds(200)));
    EXPECT_FALSE(std::filesystem::exists(f.calendarFile()));
}

TEST(ZLVMRAIDCalendar, YesSavesIntoTheDefaultCalendarAndNoDoesNot) {
    CalendarCard f;
    f.command(kEvent);
    ASSERT_TRUE(f.alertCount(1));
    auto shown = f.a.app->alerts().shown()[0];
    EXPECT_EQ(shown.title, "New Calendar Event");
    EXPECT_EQ(shown.message, "Do you wish to save the calendar event?");
    // Button 0 is "NO": the alert goes away and no calendar file is created.
    ASSERT_TRUE(f.a.app->alerts().press(0, 0));  // NO
    f.settle();
    EXPECT_FALSE(std::filesystem::exists(f.calendarFile()));

    f.command(kEvent);
    ASSERT_TRUE(f.alertCount(2));
    // The second command puts up alert 1; its button 1 is "YES", which writes the event into the
    // default calendar.
    ASSERT_TRUE(f.a.app->alerts().press(1, 1));  // YES
    f.settle();
    const auto read = vqtest::readCalendarFile(f.calendarFile());
    ASSERT_FALSE(read.contains("error")) << read.dump();
    ASSERT_EQ(read["events"].size(), 1u);
    EXPECT_EQ(read["events"][0]["summary"], "Premiere");
    EXPECT_EQ(read["events"][0]["start"], "2027-03-01T09:00:00-05:00");
    // The -900000 ms reminder is stored as a trigger 15 minutes before the start, written as the
    // ISO 8601 duration -PT15M.
    EXPECT_EQ(read["events"][0]["triggers"], json({"-PT15M"}));
}

TEST(ZLVMRAIDCalendar, AnswersAfterTheCardsPlayDoNothing) {
    {
        CalendarCard f;
        f.navigate(kEvent);
        // The reset runs right after the command, before the access answer comes back.
        auto card = f.card;
        // Posted behind the queued command, so the reset runs in the same pass, before the access
        // answer arrives. The command is still logged, but no alert may follow within 300 ms.
        f.a.app->mainLoop().post([card] { card->reset(); });
        f.settle();
        ASSERT_TRUE(f.log.waitFor("MRAID Command: create_calendar_event"));
        EXPECT_FALSE(vqtest::waitFor([&] { f.settle(); return f.a.app->alerts().count() > 0; },
                                     std::chrono::milliseconds(300)));
    }
    // An alert from before a reset saves nothing.
    CalendarCard g;
    g.command(kEvent);
    ASSERT_TRUE(g.alertCount(1));
    // The alert is already up when the card resets. Pressing "YES" afterwards must write nothing.
    g.card->reset();
    g.a.app->alerts().press(0, 1);
    g.settle();
    EXPECT_FALSE(std::filesystem::exists(g.calendarFile()));
}
