#!/usr/bin/env python3
"""Reads an iCalendar file with python3-icalendar and expands each event's rule
with python3-dateutil; prints one JSON line: {"events": [...]} where each event
has "summary", "tzid", "start" (local ISO text), "end", "triggers" (the alarms'
trigger texts), "rrule" and "occurrences" (local ISO texts, at most the given
number), plus "zones" (the VTIMEZONE ids) or {"error": text}."""
import datetime
import json
import sys
from zoneinfo import ZoneInfo

try:
    import icalendar
    from dateutil import rrule
except ImportError as e:  # the test says what is missing
    print(json.dumps({"error": "missing module: %s" % e}))
    sys.exit(0)


def main():
    path = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with open(path, "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    out = {"zones": [str(z.get("TZID")) for z in cal.walk("VTIMEZONE")], "events": []}
    for ev in cal.walk("VEVENT"):
        start = ev.decoded("DTSTART")
        end = ev.decoded("DTEND")
        tzid = str(ev["DTSTART"].params.get("TZID", ""))
        if tzid:
            # The named zone's own rules, so that wall times keep across its
            # changes of offset when the rule is expanded.
            start = start.replace(tzinfo=ZoneInfo(tzid))
            end = end.replace(tzinfo=ZoneInfo(tzid))
        item = {
            "summary": str(ev.get("SUMMARY", "")),
            "location": str(ev.get("LOCATION", "")),
            "description": str(ev.get("DESCRIPTION", "")),
            "tzid": tzid,
            "start": start.isoformat(),
            "end": end.isoformat(),
            "triggers": [a["TRIGGER"].to_ical().decode() for a in ev.walk("VALARM")],
            "rrule": ev["RRULE"].to_ical().decode() if "RRULE" in ev else "",
            "occurrences": [],
        }
        if item["rrule"]:
            first = start
            if not isinstance(first, datetime.datetime):  # an all-day event: its days from midnight
                first = datetime.datetime.combine(first, datetime.time())
            rule = rrule.rrulestr(item["rrule"], dtstart=first)
            for n, when in enumerate(rule):
                if n >= limit:
                    break
                item["occurrences"].append(when.isoformat())
        out["events"].append(item)
    print(json.dumps(out))


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001 - any failure is the test's answer
        print(json.dumps({"error": "%s: %s" % (type(e).__name__, e)}))
