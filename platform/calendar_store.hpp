#pragma once
// The calendar store: the user's calendars, the access the user grants to
// them, and events with their alarms and recurrence rules. The real store
// keeps each calendar as an iCalendar file "Calendars/<name>.ics" under the
// application's home, each zone it uses written into it as a VTIMEZONE; time
// zones and the expansion of recurrence rules come from libical. Access is
// asked on the background queue (the user answers there) and the answer is
// posted to the main loop; answers that come after cancelAccessRequests() or
// after the store went are dropped. Main thread (the access question aside).
#include "platform/background_queue.hpp"
#include "platform/clock.hpp"
#include "platform/run_loop.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

enum class RecurrenceFrequency { daily = 0, weekly = 1, monthly = 2, yearly = 3 };

// Days of the week are 1 (Sunday) to 7 (Saturday). Days of the month count
// 1..31, days of the year 1..366, weeks of the year 1..53, set positions
// 1..366, each also from the end (negative); months are 1..12.
struct RecurrenceRule {
    RecurrenceFrequency frequency = RecurrenceFrequency::daily;
    int interval = 1;
    std::vector<int> daysOfWeek;
    std::vector<int> daysOfMonth;
    std::vector<int> daysOfYear;
    std::vector<int> monthsOfYear;
    std::vector<int> weeksOfYear;
    std::vector<int> setPositions;
    std::optional<WallTime> endDate;  // the last moment an occurrence may start
    std::optional<int> count;         // or a number of occurrences
};

// An alarm at a moment, or at an offset from the event's start in seconds
// (negative: before the start).
struct CalendarAlarm {
    std::optional<WallTime> absolute;
    double relativeOffset = 0;

    static CalendarAlarm at(WallTime when) { return CalendarAlarm{when, 0}; }
    static CalendarAlarm relative(double seconds) { return CalendarAlarm{std::nullopt, seconds}; }
};

struct CalendarEvent {
    std::string title;
    std::string location;
    std::string notes;
    std::string url;
    WallTime start;
    WallTime end;
    bool allDay = false;
    // An IANA zone name ("America/New_York"); empty: times kept in UTC.
    std::string timeZone;
    std::vector<CalendarAlarm> alarms;
    std::optional<RecurrenceRule> recurrence;
    // The calendar it goes to (empty: the default calendar) and, once saved,
    // its unique identifier.
    std::string calendar;
    std::string identifier;
};

class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    // Asks for access to the user's events; `done` gets the answer on the main
    // loop, once, unless the request went stale first.
    virtual void requestAccess(std::function<void(bool granted)> done) = 0;
    // Answers to requests already made are dropped.
    virtual void cancelAccessRequests() = 0;
    virtual bool accessGranted() const = 0;

    // The calendar new events go to.
    virtual std::string defaultCalendarForNewEvents() const = 0;
    // Saves the event into its calendar (the default when none), filling in
    // the calendar and the identifier; refuses without access or when
    // problem() finds one. Answers whether it was saved; `error` says why not.
    virtual bool save(CalendarEvent& event, std::string& error) = 0;

    // What makes an event unfit to save (an end before the start, an unknown
    // zone, a value out of its range), or nothing.
    static std::optional<std::string> problem(const CalendarEvent& event);
    // Whether the zone name is one the store knows.
    static bool knowsTimeZone(const std::string& name);
    // The event's starts from its own start on (its recurrence expanded), at
    // most `limit` of them.
    static std::vector<WallTime> occurrences(const CalendarEvent& event, std::size_t limit);
};

// The real store. `userAnswer` plays the user asked for access: it runs on a
// thread of `queue` (a request made once the queue is gone is dropped).
class IcalCalendarStore : public CalendarStore, public std::enable_shared_from_this<IcalCalendarStore> {
public:
    static constexpr const char* kDefaultCalendar = "Calendar";

    IcalCalendarStore(std::filesystem::path folder, std::shared_ptr<Clock> clock, std::weak_ptr<BackgroundQueue> queue,
                      std::weak_ptr<RunLoop> mainLoop, std::function<bool()> userAnswer);

    void requestAccess(std::function<void(bool granted)> done) override;
    void cancelAccessRequests() override { ++generation_; }
    bool accessGranted() const override { return granted_; }
    std::string defaultCalendarForNewEvents() const override { return kDefaultCalendar; }
    bool save(CalendarEvent& event, std::string& error) override;

    // The file that holds a calendar.
    std::filesystem::path fileOf(const std::string& calendar) const { return folder_ / (calendar + ".ics"); }

private:
    std::filesystem::path folder_;
    std::shared_ptr<Clock> clock_;
    std::weak_ptr<BackgroundQueue> queue_;
    std::weak_ptr<RunLoop> mainLoop_;
    std::function<bool()> userAnswer_;
    bool granted_ = false;
    unsigned generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
}  // namespace velquor
