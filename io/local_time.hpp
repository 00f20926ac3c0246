// A calendar date and time of day in local time, as written into exported files (PDF creation
// dates, ZIP entry dates). Taken once per export so that every part of a file agrees.
#pragma once

namespace lumbra {

struct LocalTime {
  int year = 1980, month = 1, day = 1; // month and day from 1
  int hour = 0, minute = 0, second = 0;
  bool operator==(const LocalTime&) const = default;
};

/// Now, in the machine's time zone.
[[nodiscard]] LocalTime localTimeNow();

} // namespace lumbra
