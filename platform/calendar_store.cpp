/*
 * Checks calendar events, expands their recurrences and appends them to iCalendar files through
 * libical. problem validates an event before any conversion, so the helpers that build libical
 * rules, times and components can assume in-range values. save loads or creates the file of the
 * event's calendar, adds the VTIMEZONE the event refers to when the file lacks it, appends a
 * VEVENT with a new UID and rewrites the file. Access is granted only through requestAccess, whose
 * user answer runs on the background queue and is delivered on the main loop.
 */
#include "platform/calendar_store.hpp"

#include "platform/c_handle.hpp"
#include "platform/device.hpp"
#include "platform/files.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velquor {
namespace platform {

namespace {

// Owns a libical component tree.
struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

icaltimezone* utcZone() { return icaltimezone_get_utc_timezone(); }

// The zone of a name; UTC for none; null when libical does not know it.
icaltimezone* zoneNamed(const std::string& name) {
    if (name.empty() || name == "UTC" || name == "Etc/UTC") return utcZone();
    // Zone names are paths into the zone data: nothing that climbs out of it.
    if (name.size() > 64 || name[0] == '/' || name.find("..") != std::string::npos ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_+-") != std::string::npos)
        return nullptr;
    // Gives null for a name without a built-in zone. For example, "Europe/Paris" passes the filter
    // and is looked up, while "../x" or a name over 64 characters is refused before any lookup.
    return icaltimezone_get_builtin_timezone(name.c_str());
}

std::time_t secondsOf(WallTime t) {
    // Truncates to whole seconds, the resolution of libical's time_t conversions.
    return static_cast<std::time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

WallTime wallOf(std::time_t seconds) { return WallTime(std::chrono::seconds(seconds)); }

// The moment as the wall time of the zone, marked with it (written with a "Z"
// only for UTC).
icaltimetype timeIn(WallTime t, icaltimezone* zone, bool date) {
    // With date set, the result is only the zone's calendar day and carries no zone, which
    // withZone relies on when it skips TZID.
    icaltimetype local = icaltime_from_timet_with_zone(secondsOf(t), date ? 1 : 0, zone);
    if (!date) local.zone = zone;
    return local;
}

struct Range {
    const std::vector<int>* values;
    int low;
    int high;
    bool negatives;
    std::size_t room;
    const char* what;
};

std::optional<std::string> ruleProblem(const RecurrenceRule& r) {
    // Only the four frequencies that index kinds in recurrenceOf pass. The interval must fit
    // libical's short field, so 40000 is refused.
    if (static_cast<int>(r.frequency) < 0 || static_cast<int>(r.frequency) > 3) return "unknown recurrence frequency";
    if (r.interval < 1 || r.interval > 32767) return "recurrence interval out of range";
    if (r.count && *r.count < 1) return "recurrence count below 1";
    // Each room leaves the last slot of libical's fixed array for the end marker that
    // icalrecurrencetype_clear writes. Negative values count from the end, as -1 for the last day
    // of the month; zero is never accepted.
    const Range ranges[] = {
        {&r.daysOfWeek, 1, 7, false, 7, "day of the week"},
        {&r.daysOfMonth, 1, 31, true, ICAL_BY_MONTHDAY_SIZE - 1, "day of the month"},
        {&r.daysOfYear, 1, 366, true, ICAL_BY_YEARDAY_SIZE - 1, "day of the year"},
        {&r.monthsOfYear, 1, 12, false, 12, "month of the year"},
        {&r.weeksOfYear, 1, 53, true, ICAL_BY_WEEKNO_SIZE - 1, "week of the year"},
        {&r.setPositions, 1, 366, true, ICAL_BY_SETPOS_SIZE - 1, "set position"},
    };
    for (const auto& range : ranges) {
        if (range.values->size() > range.room) return std::string("too many values for ") + range.what;
        for (int v : *range.values) {
            // For example, daysOfMonth {-1, 15} passes, while {0} or {32} gives "day of the month
            // out of range".
            const int size = range.negatives ? std::abs(v) : v;
            if (size < range.low || size > range.high) return std::string(range.what) + " out of range";
        }
    }
    return std::nullopt;
}

void fill(short* slots, const std::vector<int>& values) {
    std::size_t i = 0;
    // Writes the values in order without a bound of its own; only a rule that ruleProblem has
    // accepted fits the slots.
    for (int v : values) slots[i++] = static_cast<short>(v);
}

icalrecurrencetype recurrenceOf(const RecurrenceRule& r, bool allDay) {
    icalrecurrencetype rule;
    // Clearing first fills every array with libical's end marker, so only the values that fill
    // writes count.
    icalrecurrencetype_clear(&rule);
    static const icalrecurrencetype_frequency kinds[] = {ICAL_DAILY_RECURRENCE, ICAL_WEEKLY_RECURRENCE,
                                                         ICAL_MONTHLY_RECURRENCE, ICAL_YEARLY_RECURRENCE};
    rule.freq = kinds[static_cast<int>(r.frequency)];
    rule.interval = static_cast<short>(r.interval);
    fill(rule.by_day, r.daysOfWeek);
    fill(rule.by_month_day, r.daysOfMonth);
    fill(rule.by_year_day, r.daysOfYear);
    fill(rule.by_month, r.monthsOfYear);
    fill(rule.by_week_no, r.weeksOfYear);
    fill(rule.by_set_pos, r.setPositions);
    // An end date wins over a count, which is then left out. The end is given in UTC, as a plain
    // date for all-day events.
    if (r.endDate) rule.until = timeIn(*r.endDate, utcZone(), allDay);
    else if (r.count) rule.count = *r.count;
    return rule;
}

icalproperty* withZone(icalproperty* p, icaltimezone* zone, bool date) {
    // UTC times carry their Z and dates carry no zone, so only local date-times get a TZID. It is
    // named by the zone's location, the same name zoneComponent gives the VTIMEZONE.
    if (!date && zone != utcZone()) icalproperty_add_parameter(p, icalparameter_new_tzid(icaltimezone_get_location(zone)));
    return p;
}

icalcomponent* alarmOf(const CalendarAlarm& a, const std::string& title) {
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    // An alarm for an event without a title still shows a text.
    icalcomponent_add_property(alarm, icalproperty_new_description(title.empty() ? "Reminder" : title.c_str()));
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    if (a.absolute) trigger.time = timeIn(*a.absolute, utcZone(), false);
    else trigger.duration = icaldurationtype_from_int(static_cast<int>(std::lround(a.relativeOffset)));
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    return alarm;
}

icalcomponent* eventOf(const CalendarEvent& e, const std::string& uid, WallTime stamp) {
    // An all-day event's days are those of its zone, written as plain dates.
    icaltimezone* zone = zoneNamed(e.timeZone);
    icalcomponent* ev = icalcomponent_new_vevent();
    icalcomponent_add_property(ev, icalproperty_new_uid(uid.c_str()));
    icalcomponent_add_property(ev, icalproperty_new_dtstamp(timeIn(stamp, utcZone(), false)));
    icaltimetype start = timeIn(e.start, zone, e.allDay);
    icaltimetype end = timeIn(e.end, zone, e.allDay);
    // An all-day DTEND is exclusive, so an end on or before the start's day becomes the next day:
    // an event on day D whose end is also D is written as D to D+1.
    if (e.allDay && icaltime_compare_date_only(end, start) <= 0) {
        end = start;
        icaltime_adjust(&end, 1, 0, 0, 0);
    }
    icalcomponent_add_property(ev, withZone(icalproperty_new_dtstart(start), zone, e.allDay));
    icalcomponent_add_property(ev, withZone(icalproperty_new_dtend(end), zone, e.allDay));
    icalcomponent_add_property(ev, icalproperty_new_summary(e.title.c_str()));
    if (!e.location.empty()) icalcomponent_add_property(ev, icalproperty_new_location(e.location.c_str()));
    if (!e.notes.empty()) icalcomponent_add_property(ev, icalproperty_new_description(e.notes.c_str()));
    if (!e.url.empty()) icalcomponent_add_property(ev, icalproperty_new_url(e.url.c_str()));
    if (e.recurrence) icalcomponent_add_property(ev, icalproperty_new_rrule(recurrenceOf(*e.recurrence, e.allDay)));
    for (const auto& a : e.alarms) icalcomponent_add_component(ev, alarmOf(a, e.title));
    return ev;
}

// A copy of the zone's VTIMEZONE named by its IANA name alone.
icalcomponent* zoneComponent(icaltimezone* zone) {
    // The built-in component belongs to libical, so a clone is renamed and handed to the calendar,
    // which then owns it.
    icalcomponent* vtz = icalcomponent_new_clone(icaltimezone_get_component(zone));
    if (icalproperty* id = icalcomponent_get_first_property(vtz, ICAL_TZID_PROPERTY))
        icalproperty_set_tzid(id, icaltimezone_get_location(zone));
    return vtz;
}

bool holdsZone(icalcomponent* calendar, const char* name) {
    // Scans the VTIMEZONE children by TZID, so save adds each zone to a file at most once.
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
        const char* tzid = id ? icalproperty_get_tzid(id) : nullptr;
        if (tzid && std::string(tzid) == name) return true;
    }
    return false;
}

bool plainCalendarName(const std::string& name) {
    // The name becomes a file name, so separators and NUL are refused; the explicit length 3 keeps
    // the NUL in the set, where a plain literal would end.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The calendar in the file, a new one when there is no file, nothing when the
// file does not read as a calendar.
Component loadCalendar(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file starts a new VCALENDAR with the PRODID and VERSION that iCalendar requires;
    // it reaches disk only through save's write.
    if (!std::filesystem::exists(file, ec)) {
        Component calendar(icalcomponent_new_vcalendar());
        icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Velquor//vqplayer calendar//EN"));
        icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
        return calendar;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Component calendar(icalparser_parse_string(text.str().c_str()));
    // A file that parses to some other component counts as unreadable, and save reports it.
    if (calendar && icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) calendar.reset();
    return calendar;
}

bool writeCalendar(icalcomponent* calendar, const std::filesystem::path& file, std::string& error) {
    char* text = icalcomponent_as_ical_string_r(calendar);
    const std::string body = text ? text : "";
    // The _r form hands the buffer to the caller, so it is copied into body and freed here.
    icalmemory_free_buffer(text);
    std::error_code ec;
    // A failure to create folders is not reported here; the write then fails and its error code
    // gives the message.
    std::filesystem::create_directories(file.parent_path(), ec);
    const bool written = writeFileAtomically(file, body, ec);
    if (!written) error = "cannot write " + file.string() + ": " + ec.message();
    return written;
}

}  // namespace

// Unlike zoneNamed, this treats an empty name as unknown; problem accepts an empty zone
// separately, and it is then stored as UTC.
bool CalendarStore::knowsTimeZone(const std::string& name) { return !name.empty() && zoneNamed(name) != nullptr; }

std::optional<std::string> CalendarStore::problem(const CalendarEvent& e) {
    if (e.end < e.start) return std::string("the end is before the start");
    if (!e.timeZone.empty() && !knowsTimeZone(e.timeZone)) return "unknown time zone " + e.timeZone;
    // Only relative offsets are checked. They must be finite and at most 1e9 seconds either way,
    // so rounding them to int in alarmOf cannot overflow.
    for (const auto& a : e.alarms)
        if (!a.absolute && (!std::isfinite(a.relativeOffset) || std::abs(a.relativeOffset) > 1e9))
            return std::string("alarm offset out of range");
    if (e.recurrence) return ruleProblem(*e.recurrence);
    return std::nullopt;
}

std::vector<WallTime> CalendarStore::occurrences(const CalendarEvent& e, std::size_t limit) {
    std::vector<WallTime> out;
    // A zero limit or an event that problem rejects gives no times; an event without a rule has
    // only its start.
    if (limit == 0 || problem(e)) return out;
    if (!e.recurrence) return {e.start};
    icaltimezone* zone = zoneNamed(e.timeZone);
    // The iterator walks the rule from the start in the event's zone, and owned frees it on every
    // return.
    CPtr<icalrecur_iterator, icalrecur_iterator_free> owned(
        icalrecur_iterator_new(recurrenceOf(*e.recurrence, e.allDay), timeIn(e.start, zone, e.allDay)));
    icalrecur_iterator* it = owned.get();
    if (!it) return out;
    // Stops when the rule runs out (a null time) or at limit, which also bounds a rule with
    // neither count nor end.
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && out.size() < limit;
         t = icalrecur_iterator_next(it))
        out.push_back(wallOf(icaltime_as_timet_with_zone(t, zone)));
    return out;
}

IcalCalendarStore::IcalCalendarStore(std::filesystem::path folder, std::shared_ptr<Clock> clock,
                                     std::weak_ptr<BackgroundQueue> queue, std::weak_ptr<RunLoop> mainLoop,
                                     std::function<bool()> userAnswer)
    : folder_(std::move(folder)), clock_(std::move(clock)), queue_(std::move(queue)),
      mainLoop_(std::move(mainLoop)), userAnswer_(std::move(userAnswer)) {}

void IcalCalendarStore::requestAccess(std::function<void(bool)> done) {
    auto queue = queue_.lock();
    // With the queue gone, done is never called and access stays as it was.
    if (!queue) return;
    const unsigned generation = generation_;
    std::weak_ptr<int> alive = alive_;
    IcalCalendarStore* self = this;
    auto ask = userAnswer_;
    // The user's answer may block, so it runs on a queue thread; with no answer function, access
    // is denied.
    queue->run<bool>([ask](const CancelToken&) { return ask ? ask() : false; }, mainLoop_,
                     [alive, generation, self, done](bool granted) {
                         // The raw self pointer is used only while alive has not expired, that is,
                         // while the store still exists. An answer whose generation no longer
                         // matches generation_ is dropped without calling done.
                         if (alive.expired() || generation != self->generation_) return;
                         self->granted_ = granted;
                         if (done) done(granted);
                     });
}

bool IcalCalendarStore::save(CalendarEvent& event, std::string& error) {
    // Nothing is read or written until access is granted.
    if (!granted_) {
        error = "no access to the calendars";
        return false;
    }
    if (auto why = problem(event)) {
        error = *why;
        return false;
    }
    // An event without a calendar goes to the default calendar for new events.
    const std::string calendarName = event.calendar.empty() ? defaultCalendarForNewEvents() : event.calendar;
    if (!plainCalendarName(calendarName)) {
        error = "no such calendar: " + calendarName;
        return false;
    }
    const auto file = fileOf(calendarName);
    Component calendar = loadCalendar(file);
    if (!calendar) {
        error = "the calendar file does not read: " + file.string();
        return false;
    }
    // problem has already accepted the zone, so zone is not null here; an empty zone is UTC.
    icaltimezone* zone = zoneNamed(event.timeZone);
    // All-day and UTC events carry no TZID, so only events in other zones need a VTIMEZONE in the
    // file.
    if (!event.allDay && zone != utcZone() && !holdsZone(calendar.get(), icaltimezone_get_location(zone)))
        icalcomponent_add_component(calendar.get(), zoneComponent(zone));
    const std::string uid = makeUuid();
    icalcomponent_add_component(calendar.get(), eventOf(event, uid, clock_->wallNow()));
    // On a failed write, error holds the reason and the event is left unchanged.
    if (!writeCalendar(calendar.get(), file, error)) return false;
    // The event learns its calendar and new UID only after the file is written.
    event.calendar = calendarName;
    event.identifier = uid;
    return true;
}

}  // namespace platform
}  // namespace velquor
