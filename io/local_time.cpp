#include "io/local_time.hpp"

#include <ctime>

namespace lumbra {

LocalTime localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
          // A leap second is written as the last ordinary one.
          parts.tm_sec > 59 ? 59 : parts.tm_sec};
}

} // namespace lumbra
