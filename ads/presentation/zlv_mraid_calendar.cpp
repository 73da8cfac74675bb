/*
 * Turns a create_calendar_event command into a platform calendar event and asks the user to save
 * it. calendarEventFromParameters reads the text parameters, handing the reminder to
 * calendarReminderFromText and the recurrence JSON to parseCalendarEventRecurrence. That parser
 * uses the anonymous helpers to read whole numbers and ranged lists. createCalendarEvent then asks
 * the store for access, and the answer goes to promptCalendar, whose YES action saves the event.
 * Both asynchronous steps capture the card's alive token and generation, and do nothing once
 * either has changed.
 */
#include "ads/presentation/zlv_mraid_calendar.hpp"

#include "ads/core/zlv_alert.hpp"
#include "ads/core/zlv_context.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/application.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {

// Longest offset a reminder may have, in seconds (about 31 years): what the
// calendar store takes.
constexpr double kLongestReminder = 1e9;

// A JSON number that is a whole value.
std::optional<long long> wholeNumber(const nlohmann::json& v) {
    // Integers are taken as they are. A float counts only when it is finite, has no fraction and
    // is below 1e15 in size, so the cast cannot overflow: 3.0 gives 3, while 3.5 and 1e20 give
    // nothing.
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::abs(d) < 1e15) return static_cast<long long>(d);
    }
    return std::nullopt;
}

// How one recurrence list is read: its JSON key, the allowed range of a value's size, whether
// negative values are allowed, and the offset added to each kept value.
struct ListRule {
    const char* key;
    int low;
    int high;
    bool fromEnd;  // negative values count from the end
    int shift;     // added to each value
};

// The whole values of a JSON array within the rule's range, each once; the
// others dropped with a warning.
std::vector<int> listValues(const ZLVContext& context, const nlohmann::json& list, const ListRule& rule) {
    std::vector<int> out;
    for (const auto& v : list) {
        auto n = wholeNumber(v);
        // A value that is not whole gets size 0 and fails. With fromEnd, only the size is
        // range-checked, so for daysInMonth -1 has size 1 and is kept as -1, while -32 is dropped.
        const long long size = n ? std::llabs(*n) : 0;
        const bool fits = n && (rule.fromEnd || *n >= 0) && size >= rule.low && size <= rule.high;
        if (!fits) {
            context.log(zlv_level::warning, "Calendar event recurrence value " + escapeForLog(ZLVUtilities::jsonTextForLog(v)) + " in " +
                                                rule.key + " is out of range or not whole. Dropping it.");
            continue;
        }
        // The value is within the rule's bounds here, so it fits an int. For daysInWeek (0 to 6,
        // shift 1), 0 is stored as 1 and 6 as 7. A repeated value is kept once, in first-seen
        // order.
        const int value = static_cast<int>(*n) + rule.shift;
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    }
    return out;
}

// Only these four exact lower-case names are accepted. Any other text, or a non-string, makes the
// caller ignore the whole recurrence.
std::optional<pf::RecurrenceFrequency> frequencyNamed(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto name = v.get<std::string>();
    if (name == "daily") return pf::RecurrenceFrequency::daily;
    if (name == "weekly") return pf::RecurrenceFrequency::weekly;
    if (name == "monthly") return pf::RecurrenceFrequency::monthly;
    if (name == "yearly") return pf::RecurrenceFrequency::yearly;
    return std::nullopt;
}

// A missing interval, or one that is not whole or lies outside 1 to 32767, becomes 1 without a
// warning.
int intervalOf(const nlohmann::json& rule) {
    if (!rule.contains("interval")) return 1;
    auto n = wholeNumber(rule["interval"]);
    return n && *n >= 1 && *n <= 32767 ? static_cast<int>(*n) : 1;
}

// Each row applies only under its own frequency, so daysInMonth is ignored for a weekly rule;
// setPositions applies to every frequency. An absent or non-array key leaves that list of the rule
// untouched.
void readLists(const ZLVContext& context, const nlohmann::json& json, pf::RecurrenceRule& rule) {
    using F = pf::RecurrenceFrequency;
    struct Field {
        ListRule list;
        std::optional<F> only;
        std::vector<int> pf::RecurrenceRule::*target;
    };
    const Field fields[] = {
        {{"daysInWeek", 0, 6, false, 1}, F::weekly, &pf::RecurrenceRule::daysOfWeek},
        {{"daysInMonth", 1, 31, true, 0}, F::monthly, &pf::RecurrenceRule::daysOfMonth},
        {{"daysInYear", 1, 366, true, 0}, F::yearly, &pf::RecurrenceRule::daysOfYear},
        {{"monthsInYear", 1, 12, false, 0}, F::yearly, &pf::RecurrenceRule::monthsOfYear},
        {{"weeksOfTheYear", 1, 53, true, 0}, F::yearly, &pf::RecurrenceRule::weeksOfYear},
        {{"setPositions", 1, 366, true, 0}, std::nullopt, &pf::RecurrenceRule::setPositions},
    };
    for (const auto& f : fields) {
        if (f.only && *f.only != rule.frequency) continue;
        auto at = json.find(f.list.key);
        if (at == json.end() || !at->is_array()) continue;
        rule.*f.target = listValues(context, *at, f.list);
    }
}

}  // namespace

std::optional<pf::CalendarAlarm> calendarReminderFromText(const ZLVContext& context, const std::string& text) {
    // A whole number is milliseconds (no date-time text is one); the rest is a date-time.
    double ms = 0;
    // std::from_chars rejects a leading '+', so it is skipped; the parse uses '.' as the point
    // whatever the locale.
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    auto read = std::from_chars(begin, end, ms);
    // The text is a number only when the whole of it was consumed, so a date-time text is not one.
    // A number beyond double's range still counts as a number but carries an error, so it ends in
    // the warning without being tried as a date. Example: "900000" gives a relative alarm of 900
    // seconds; negative offsets are allowed within the same limit.
    const bool number = !text.empty() && read.ec != std::errc::invalid_argument && read.ptr == end;
    if (number && read.ec == std::errc() && std::isfinite(ms) && std::abs(ms / 1000) <= kLongestReminder)
        return pf::CalendarAlarm::relative(ms / 1000);
    if (!number)
        if (auto when = ZLVUtilities::dateFromHTML5String(context, text)) return pf::CalendarAlarm::at(*when);
    context.log(zlv_level::warning, "Calendar event specified reminder, but unable to parse it. Skipping reminder.");
    return std::nullopt;
}

std::optional<pf::RecurrenceRule> parseCalendarEventRecurrence(const ZLVContext& context,
                                                               const std::optional<std::string>& text) {
    // An absent text returns nothing silently; only present but unusable JSON is warned about.
    if (!text) return std::nullopt;
    const auto parsed = ZLVUtilities::deserializeJSONData(context, *text);
    if (!parsed || !parsed->is_object()) {
        context.log(zlv_level::warning, "Calendar event had invalid recurrence JSON");
        return std::nullopt;
    }
    const auto& json = *parsed;
    auto frequency = json.contains("frequency") ? frequencyNamed(json["frequency"]) : std::nullopt;
    if (!frequency) {
        context.log(zlv_level::warning,
                    "Calendar event specified recurrence, but no frequency or it was unsupported. Ignoring recurrence.");
        return std::nullopt;
    }
    pf::RecurrenceRule rule;
    rule.frequency = *frequency;
    rule.interval = intervalOf(json);
    readLists(context, json, rule);
    // An expires value that is not a string, or does not parse, leaves endDate unset, so the rule
    // has no end.
    if (json.contains("expires")) {
        const auto& v = json["expires"];
        std::optional<pf::WallTime> end;
        if (v.is_string()) end = ZLVUtilities::dateFromHTML5String(context, v.get<std::string>());
        if (end) rule.endDate = end;
        else
            context.log(zlv_level::warning, "Calendar event specified recurrence, but provided invalid expiration "
                                            "date. Event will recur indefinitely.");
    }
    // These keys are only reported; their values never reach the rule.
    if (json.contains("exceptionDates"))
        context.log(zlv_level::warning, "Calendar event specified recurrence with exception dates (unsupported). "
                                        "Ignoring exception dates.");
    if (json.contains("weeksInMonth"))
        context.log(zlv_level::warning, "Calendar event specified weeksInMonth (unsupported). Ignoring.");
    return rule;
}

std::optional<pf::CalendarEvent> calendarEventFromParameters(const ZLVContext& context, const ZLVMRAIDCommand& c) {
    const auto startText = c.parameter("start");
    const auto endText = c.parameter("end");
    if (!startText || !endText) {
        context.log(zlv_level::warning, "Calendar event had no start or end date. Cannot create calendar event.");
        return std::nullopt;
    }
    pf::CalendarEvent event;
    const auto summary = c.parameter("summary");
    // An empty or missing summary falls back to the description, so the title and notes can hold
    // the same text.
    event.title = summary && !summary->empty() ? *summary : c.parameter("description").value_or("");
    event.notes = c.parameter("description").value_or("");
    event.location = c.parameter("location").value_or("");
    event.url = c.parameter("URL").value_or("");
    // An unknown zone name leaves timeZone unset, with a warning.
    if (auto zone = c.parameter("timezone")) {
        if (pf::CalendarStore::knowsTimeZone(*zone)) event.timeZone = *zone;
        else
            context.log(zlv_level::warning, "Calendar event specified time zone, but time zone name " +
                                                escapeForLog(*zone) + " did not resolve to a valid NSTimeZone");
    }
    // A reminder that does not parse is left out, with its warning logged inside. It is read
    // before the dates are checked, so that warning can appear for an event that is then refused.
    if (auto reminder = c.parameter("reminder"))
        if (auto alarm = calendarReminderFromText(context, *reminder)) event.alarms.push_back(*alarm);
    const auto start = ZLVUtilities::dateFromHTML5String(context, *startText);
    const auto end = ZLVUtilities::dateFromHTML5String(context, *endText);
    // An end before the start is as bad as no date: the store would refuse it.
    if (!start || !end || *end < *start) {
        context.log(zlv_level::warning,
                    "Calendar event had a bad start or end calendar date. Cannot create calendar event.");
        return std::nullopt;
    }
    event.start = *start;
    event.end = *end;
    // A bad or absent recurrence gives a one-time event instead of refusing the event.
    event.recurrence = parseCalendarEventRecurrence(context, c.parameter("recurrence"));
    return event;
}

namespace {

// Shows the unavailable notice when access was denied or there is no event or store, and the
// YES/NO question otherwise. Nothing is shown once the card's ad is gone.
void promptCalendar(ZLVMRAIDCompanionAd& card, bool permission, std::optional<pf::CalendarEvent> event,
                    std::shared_ptr<pf::CalendarStore> store) {
    auto ad = card.ad();
    if (!ad) return;
    ad->core().context().log(zlv_level::info, "Asking user for permission to add calendar event.");
    if (!permission || !event || !store) {
        auto a = ZLVAlert::make("Calendar not available", "Event could not be added.");
        a->addActionWithTitle("OK", nullptr);
        card.showAlert(a);
        return;
    }
    event->calendar = store->defaultCalendarForNewEvents();
    auto a = ZLVAlert::make("New Calendar Event", "Do you wish to save the calendar event?");
    a->addActionWithTitle("NO", nullptr);
    std::weak_ptr<int> alive = card.aliveToken();
    const auto generation = card.generation();
    auto* at = &card;
    a->addActionWithTitle("YES", [alive, generation, at, event, store](const ZLVAlertAction*) {
        // The raw card pointer is used only after the token and generation show the same play
        // still runs. The event is copied because a non-mutable lambda's captures are const. A
        // failed save is only logged.
        if (alive.expired() || generation != at->generation()) return;
        auto saved = *event;
        std::string error;
        if (store->save(saved, error)) return;
        if (auto ad = at->ad())
            ad->core().context().log(zlv_level::warning, "Error saving calendar event: " + escapeForLog(error));
    });
    card.showAlert(a);
}

}  // namespace

void createCalendarEvent(ZLVMRAIDCompanionAd& card, const ZLVMRAIDCommand& c) {
    auto ad = card.ad();
    auto* app = applicationOf(ad);
    // The card is held on screen even when the ad or application is gone and nothing else happens.
    card.setPreventDissolve();
    if (!ad || !app) return;
    ad->onEventHTML5Interaction();
    if (!ad->core().device().supportsCalendar()) {
        promptCalendar(card, false, std::nullopt, nullptr);
        return;
    }
    auto event = calendarEventFromParameters(ad->core().context(), c);
    // Parameters that make no event end here with their warning only; the user sees no alert.
    if (!event) return;
    auto store = app->makeCalendarStore();
    std::weak_ptr<int> alive = card.aliveToken();
    const auto generation = card.generation();
    auto* at = &card;
    // The lambda keeps the store alive until the answer comes. An answer that arrives after the
    // card's play ended is dropped.
    store->requestAccess([alive, generation, at, event, store](bool granted) {
        if (alive.expired() || generation != at->generation()) return;
        promptCalendar(*at, granted, event, store);
    });
}

}  // namespace ads
}  // namespace velquor
