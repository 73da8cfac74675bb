// The calendar store on libical: access answered from the background queue,
// events saved as iCalendar files that independent parsers (python3-icalendar,
// python3-dateutil) read back, and the events it refuses.
#include "platform/calendar_store.hpp"

#include "support/calendar_file.hpp"
#include "support/files.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>

namespace pf = velquor::platform;
using namespace std::chrono_literals;

namespace {

pf::WallTime utc(int y, unsigned mo, unsigned d, int h, int mi = 0) {
    // Days from the civil date (proleptic Gregorian), then the time of day.
    y -= mo <= 2;
    // Counts whole 400-year cycles. Subtracting 399 first makes the division round down for
    // negative years.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of a March-based year, with March as 0. (153*m+2)/5 adds the alternating 31- and 30-day
    // months, so m=0 gives 0 and m=1 gives 31.
    const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset puts 1 January 1970 at day 0. For utc(2027,3,1,14): era 5, yoe 27, doy 0, doe
    // 9861, days 730485+9861-719468 = 20878.
    const long days = era * 146097L + static_cast<long>(doe) - 719468L;
    // The result is hours and minutes past midnight, 1 January 1970, UTC. utc(2027,3,1,14) is
    // 20878*24+14 hours.
    return pf::WallTime(std::chrono::hours(days * 24 + h) + std::chrono::minutes(mi));
}

// Each test gets a new temporary home, manual clock, loop and one-worker queue. The store's access
// prompt reads userGrants when it is asked, so a test can change the answer between requests.
struct CalendarStoreTest : ::testing::Test {
    vqtest::TempDir home{"vqcal"};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    std::shared_ptr<pf::RunLoop> loop = pf::RunLoop::create(clock);
    std::shared_ptr<pf::BackgroundQueue> queue = std::make_shared<pf::BackgroundQueue>(1);
    std::atomic<bool> userGrants{true};
    std::shared_ptr<pf::IcalCalendarStore> store;

    void SetUp() override {
        // The loop is bound before the store is built, so answers the store posts to the loop are
        // run by this thread's runUntil calls.
        loop->bindToCurrentThread();
        store = std::make_shared<pf::IcalCalendarStore>(home.path() / "Calendars", clock, queue, loop,
                                                        [this] { return userGrants.load(); });
    }
    // Stops the worker before the members go away, so no queued access prompt is still reading
    // userGrants through this fixture.
    void TearDown() override { queue->shutdown(); }
    // Asks for access and waits for the answer.
    bool grant() {
        std::optional<bool> answer;
        store->requestAccess([&](bool granted) { answer = granted; });
        // If no answer arrives in time, answer stays empty and grant reports false.
        loop->runUntil([&] { return answer.has_value(); }, vqtest::patience(5s));
        return answer.value_or(false);
    }
    // A Monday-and-Wednesday meeting at 09:00 in New York from 1 March 2027
    // (before the change to summer time on 14 March) until 20 March.
    static pf::CalendarEvent meeting() {
        pf::CalendarEvent e;
        e.title = "Season premiere";
        e.location = "Living room";
        e.notes = "Watch live";
        // 14:00 UTC is 09:00 in New York, which is UTC-5 until 14 March.
        e.start = utc(2027, 3, 1, 14);
        e.end = utc(2027, 3, 1, 15);
        e.timeZone = "America/New_York";
        // Fifteen minutes before the start, written back below as -PT15M.
        e.alarms = {pf::CalendarAlarm::relative(-900)};
        pf::RecurrenceRule r;
        r.frequency = pf::RecurrenceFrequency::weekly;
        // With Sunday as 1, these are Monday and Wednesday. The refused cases show 0 and 8 fall
        // outside the range.
        r.daysOfWeek = {2, 4};
        // Midnight UTC on 20 March ends the series after Wednesday 17 March, so six starts come
        // out below.
        r.endDate = utc(2027, 3, 20, 0);
        e.recurrence = r;
        return e;
    }
};

TEST_F(CalendarStoreTest, SavedEventsReadBackThroughIndependentParsers) {
    ASSERT_TRUE(grant());
    auto e = meeting();
    std::string error;
    ASSERT_TRUE(store->save(e, error)) << error;
    // save fills in the default calendar and a new identifier on the event it was given.
    EXPECT_EQ(e.calendar, "Calendar");
    EXPECT_FALSE(e.identifier.empty());
    // A second event in the same calendar, with an alarm at a set moment.
    pf::CalendarEvent second;
    second.title = "Finale";
    second.start = utc(2027, 6, 1, 13);
    second.end = utc(2027, 6, 1, 14);
    second.timeZone = "America/New_York";
    second.alarms = {pf::CalendarAlarm::at(utc(2027, 6, 1, 12, 30))};
    ASSERT_TRUE(store->save(second, error)) << error;

    // Each calendar is stored as its name plus .ics under the Calendars folder.
    const auto file = home.path() / "Calendars" / "Calendar.ics";
    const auto read = vqtest::readCalendarFile(file);
    ASSERT_FALSE(read.contains("error")) << read.dump();
    EXPECT_EQ(read["zones"], nlohmann::json({"America/New_York"}));  // one VTIMEZONE for both
    ASSERT_EQ(read["events"].size(), 2u);
    const auto& first = read["events"][0];
    EXPECT_EQ(first["summary"], "Season premiere");
    EXPECT_EQ(first["location"], "Living room");
    EXPECT_EQ(first["description"], "Watch live");
    EXPECT_EQ(first["tzid"], "America/New_York");
    EXPECT_EQ(first["start"], "2027-03-01T09:00:00-05:00");
    EXPECT_EQ(first["triggers"], nlohmann::json({"-PT15M"}));
    // Mondays and Wednesdays at 09:00 local on both sides of the clock change.
    const nlohmann::json expected = {"2027-03-01T09:00:00-05:00", "2027-03-03T09:00:00-05:00",
                                     "2027-03-08T09:00:00-05:00", "2027-03-10T09:00:00-05:00",
                                     "2027-03-15T09:00:00-04:00", "2027-03-17T09:00:00-04:00"};
    EXPECT_EQ(first["occurrences"], expected);
    // A fixed-moment alarm is written as a UTC date-time trigger, not as an offset.
    EXPECT_EQ(read["events"][1]["triggers"], nlohmann::json({"20270601T123000Z"}));

    // libical's own expansion gives the same moments.
    const auto starts = pf::CalendarStore::occurrences(e, 20);
    // In UTC the start moves from 14:00 to 13:00 after 14 March, while the local time stays 09:00.
    const std::vector<pf::WallTime> want = {utc(2027, 3, 1, 14), utc(2027, 3, 3, 14), utc(2027, 3, 8, 14),
                                            utc(2027, 3, 10, 14), utc(2027, 3, 15, 13), utc(2027, 3, 17, 13)};
    EXPECT_EQ(starts, want);
}

TEST_F(CalendarStoreTest, AllDayEventsAreTheDaysOfTheirZone) {
    ASSERT_TRUE(grant());
    pf::CalendarEvent e;
    e.title = "Marathon";
    e.allDay = true;
    e.timeZone = "America/New_York";
    // 03:00 UTC on 2 March is 22:00 on 1 March in New York, so the event's day is 1 March.
    e.start = utc(2027, 3, 2, 3);  // still 1 March in New York
    e.end = e.start;
    pf::RecurrenceRule r;
    r.frequency = pf::RecurrenceFrequency::daily;
    r.count = 3;
    e.recurrence = r;
    std::string error;
    ASSERT_TRUE(store->save(e, error)) << error;
    const auto read = vqtest::readCalendarFile(home.path() / "Calendars" / "Calendar.ics");
    ASSERT_FALSE(read.contains("error")) << read.dump();
    const auto& day = read["events"][0];
    EXPECT_EQ(day["start"], "2027-03-01");
    EXPECT_EQ(day["end"], "2027-03-02");  // the day after: the event covers the whole day
    // All-day occurrences carry no zone offset, one per day for count 3.
    EXPECT_EQ(day["occurrences"], nlohmann::json({"2027-03-01T00:00:00", "2027-03-02T00:00:00", "2027-03-03T00:00:00"}));
    EXPECT_EQ(pf::CalendarStore::occurrences(e, 10).size(), 3u);
}

TEST_F(CalendarStoreTest, RefusesUnfitEventsAndSavesNothingWithoutAccess) {
    struct Case {
        const char* what;
        std::function<void(pf::CalendarEvent&)> spoil;
    } cases[] = {
        {"end before start", [](pf::CalendarEvent& e) { e.end = e.start - 1s; }},
        {"unknown zone", [](pf::CalendarEvent& e) { e.timeZone = "Mars/Olympus_Mons"; }},
        {"interval 0", [](pf::CalendarEvent& e) { e.recurrence->interval = 0; }},
        {"weekday 8", [](pf::CalendarEvent& e) { e.recurrence->daysOfWeek = {8}; }},
        {"weekday 0", [](pf::CalendarEvent& e) { e.recurrence->daysOfWeek = {0}; }},
        {"month 13", [](pf::CalendarEvent& e) { e.recurrence->monthsOfYear = {13}; }},
        {"day of month 0", [](pf::CalendarEvent& e) { e.recurrence->daysOfMonth = {0}; }},
        {"day of month -32", [](pf::CalendarEvent& e) { e.recurrence->daysOfMonth = {-32}; }},
        {"week 54", [](pf::CalendarEvent& e) { e.recurrence->weeksOfYear = {54}; }},
        {"set position 367", [](pf::CalendarEvent& e) { e.recurrence->setPositions = {367}; }},
        {"count 0", [](pf::CalendarEvent& e) { e.recurrence->count = 0; }},
        {"alarm offset NaN", [](pf::CalendarEvent& e) { e.alarms = {pf::CalendarAlarm::relative(std::nan(""))}; }},
        {"calendar outside the folder", [](pf::CalendarEvent& e) { e.calendar = "../escape"; }},
    };
    std::string error;
    auto fine = meeting();
    // Before access is granted, even a valid event is refused.
    EXPECT_FALSE(store->save(fine, error));  // not asked yet
    ASSERT_TRUE(grant());
    for (auto& c : cases) {
        auto e = meeting();
        // Each case spoils a single field of an otherwise valid meeting, so the refusal comes from
        // that field alone.
        c.spoil(e);
        // Clearing the error stops a message left by the previous case from passing the check
        // below.
        error.clear();
        EXPECT_FALSE(store->save(e, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // No refused event leaves a file behind, not even the default calendar's.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Calendars" / "Calendar.ics"));
    // "../escape" would land directly in home, so this checks that the name was not used as a
    // path.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "escape.ics"));
    // Negative days count from the end and pass.
    auto fromEnd = meeting();
    fromEnd.recurrence->frequency = pf::RecurrenceFrequency::monthly;
    fromEnd.recurrence->daysOfMonth = {-1};
    // -1 counts as the last day of the month and is accepted.
    EXPECT_TRUE(store->save(fromEnd, error)) << error;
    // A calendar file that does not read is left as it is.
    vqtest::writeFile(home.path() / "Calendars" / "Broken.ics", "not a calendar");
    auto e = meeting();
    e.calendar = "Broken";
    // The file cannot be parsed, so save fails, and the bytes it held are checked unchanged below.
    EXPECT_FALSE(store->save(e, error));
    std::ifstream in(home.path() / "Calendars" / "Broken.ics");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a calendar");
}

TEST_F(CalendarStoreTest, AccessAnswersComeOnTheMainLoopAndStaleOnesAreDropped) {
    userGrants = false;
    EXPECT_FALSE(grant());
    EXPECT_FALSE(store->accessGranted());

    userGrants = true;
    int answers = 0;
    store->requestAccess([&](bool) { ++answers; });
    // Drops the pending request, so its callback must never run, even though the user would grant
    // it.
    store->cancelAccessRequests();
    // A request made after the cancel is answered; the one before is not.
    EXPECT_TRUE(grant());
    // Runs the loop a while longer with no end condition, giving any stale answer the chance to
    // arrive.
    loop->runUntil([] { return false; }, vqtest::patience(100ms));
    EXPECT_EQ(answers, 0);

    // The store goes before its answer arrives.
    store->requestAccess([&](bool) { ++answers; });
    // The store is destroyed while its request is still being answered on the worker. The answer
    // must be dropped, not delivered.
    store.reset();
    loop->runUntil([] { return false; }, vqtest::patience(100ms));
    EXPECT_EQ(answers, 0);
}

}  // namespace
