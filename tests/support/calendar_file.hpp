#pragma once
// Calendar files read by independent parsers: python3-icalendar reads the
// events, python3-dateutil expands their rules (tests/support/read_calendar.py,
// run by the system's Python, which has the Debian packages).
#include "support/process.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace vqtest {

// {"zones": [...], "events": [{"summary", "location", "description", "tzid",
// "start", "end", "triggers", "rrule", "occurrences"}]} (times as local ISO
// texts with their offsets), or {"error": text}; at most `limit` occurrences.
inline nlohmann::json readCalendarFile(const std::filesystem::path& file, int limit = 10) {
    int status = -1;
    const std::string out = runCapture(
        {"/usr/bin/python3", std::string(VQ_TEST_SUPPORT_DIR) + "/read_calendar.py", file.string(), std::to_string(limit)}, 30,
        &status);
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (status != 0 || parsed.is_discarded()) return {{"error", "read_calendar.py answered: " + out}};
    return parsed;
}

}  // namespace vqtest
