#pragma once
// The "create_calendar_event" command of an HTML5 end card's page: the
// command's parameters read into a calendar event (its reminder and its
// recurrence rule), the access asked of the calendar store, and the user's
// choice to save it. Main thread; the store's access answer comes back to the
// main loop and does nothing once the card's play is over.
#include "ads/presentation/zlv_mraid_bridge.hpp"
#include "platform/calendar_store.hpp"

#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVContext;
class ZLVMRAIDCompanionAd;

// A reminder: a date-time text gives an alarm at that moment; else a number of
// milliseconds written as scripts write numbers ("." point, whatever the
// device's locale) gives one relative to the start. Anything else, a number
// that is not finite among it, gives nothing with a warning.
std::optional<platform::CalendarAlarm> calendarReminderFromText(const ZLVContext& context, const std::string& text);

// The recurrence rule of the JSON text, or nothing (with a warning unless the
// text is absent). List values that are not whole or out of their range are
// dropped with a warning; an interval below 1 or not whole is 1.
std::optional<platform::RecurrenceRule> parseCalendarEventRecurrence(const ZLVContext& context,
                                                                     const std::optional<std::string>& json);

// The event the command describes, or nothing (with its warning) when its
// start or end is missing, does not parse, or the end comes before the start.
std::optional<platform::CalendarEvent> calendarEventFromParameters(const ZLVContext& context,
                                                                   const ZLVMRAIDCommand& command);

// The whole command: interaction event, card held on screen, access asked,
// then the user's "YES" saves the event into the default calendar.
void createCalendarEvent(ZLVMRAIDCompanionAd& card, const ZLVMRAIDCommand& command);

}  // namespace ads
}  // namespace velquor
