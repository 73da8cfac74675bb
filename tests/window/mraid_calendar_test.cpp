// A real creative on the browser engine asks for a calendar event: the card
// reads the command, the calendar store asks for access on its queue, the user
// answers the card's alert with "YES", and the saved calendar file is read back
// by independent parsers (python3-icalendar, python3-dateutil).
#include "window/mraid_creative.hpp"

#include "support/calendar_file.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

// A Monday-and-Wednesday meeting at 09:00 in New York, from before the change
// to summer time (14 March 2027) until 20 March, reminded 15 minutes before.
const char* kCalendarCommand = R"JS(
  zlv_bridge.command('create_calendar_event?' + [
    'summary=' + encodeURIComponent('Season premiere'),
    'description=' + encodeURIComponent('Watch it live'),
    'location=' + encodeURIComponent('Living room'),
    'timezone=' + encodeURIComponent('America/New_York'),
    'start=' + encodeURIComponent('2027-03-01T09:00:00-05:00'),
    'end=' + encodeURIComponent('2027-03-01T10:00:00-05:00'),
    'reminder=-900000',
    'recurrence=' + encodeURIComponent(JSON.stringify(
        {frequency: 'weekly', daysInWeek: [1, 3], expires: '2027-03-20T00:00:00-04:00'}))
  ].join('&'));
)JS";

struct EngineCalendar : vqtest::EngineCreativeBase {
    EngineCalendar() {
        commands = kCalendarCommand;
        configure = [](pf::ApplicationConfig& config) { config.device.hasCalendarStore = true; };
    }
};

}  // namespace

TEST_F(EngineCalendar, CreativesEventIsSavedAfterAccessAndTheUsersYes) {
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    ASSERT_TRUE(card->show(container.get()));

    // Access comes back from the store's queue; then the card asks the user.
    ASSERT_TRUE(runUntil([&] { return app->alerts().count() == 1; }));
    const auto shown = app->alerts().shown()[0];
    EXPECT_EQ(shown.title, "New Calendar Event");
    EXPECT_EQ(shown.message, "Do you wish to save the calendar event?");
    EXPECT_TRUE(card->preventDissolve());
    const auto file = home.path() / "Calendars" / "Calendar.ics";
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(app->alerts().press(0, 1));  // "YES"
    ASSERT_TRUE(std::filesystem::exists(file));

    const auto read = vqtest::readCalendarFile(file);
    ASSERT_FALSE(read.contains("error")) << read.dump();
    ASSERT_EQ(read["events"].size(), 1u);
    const auto& e = read["events"][0];
    EXPECT_EQ(e["summary"], "Season premiere");
    EXPECT_EQ(e["description"], "Watch it live");
    EXPECT_EQ(e["location"], "Living room");
    EXPECT_EQ(e["tzid"], "America/New_York");
    EXPECT_EQ(read["zones"], nlohmann::json({"America/New_York"}));
    EXPECT_EQ(e["start"], "2027-03-01T09:00:00-05:00");
    EXPECT_EQ(e["end"], "2027-03-01T10:00:00-05:00");
    EXPECT_EQ(e["triggers"], nlohmann::json({"-PT15M"}));
    // Mondays and Wednesdays at 09:00 local on both sides of the clock change.
    const nlohmann::json expected = {"2027-03-01T09:00:00-05:00", "2027-03-03T09:00:00-05:00",
                                     "2027-03-08T09:00:00-05:00", "2027-03-10T09:00:00-05:00",
                                     "2027-03-15T09:00:00-04:00", "2027-03-17T09:00:00-04:00"};
    EXPECT_EQ(e["occurrences"], expected);

    // The page heard the command's end.
    ASSERT_TRUE(runUntil([&] {
        const auto page = pageLines();
        return std::count(page.begin(), page.end(), "nativeCallComplete") >= 1;
    }, 5s));
    EXPECT_EQ(count("Calendar event"), 0u);  // no warning on the way
}
