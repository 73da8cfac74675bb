// libFuzzer target: a creative's command address as the card reads it, then a
// calendar event, reminder and recurrence from its parameters. Nothing
// crashes or overflows, and an event made has its end at or after its start.
#include "ads/presentation/zlv_mraid_bridge.hpp"
#include "ads/presentation/zlv_mraid_calendar.hpp"
#include "fuzz_context.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velquor::ads;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& context = vqfuzz::adContext();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto command = commandFromAddress("mraid://" + text);
    if (!command) std::abort();
    auto event = calendarEventFromParameters(context, *command);
    if (event && event->end < event->start) {
        std::fprintf(stderr, "an event ends before it starts\n");
        std::abort();
    }
    if (auto reminder = command->parameter("reminder")) calendarReminderFromText(context, *reminder);
    parseCalendarEventRecurrence(context, command->parameter("recurrence"));
    return 0;
}
