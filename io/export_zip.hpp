// The ZIP archive of an all-tabs export: entries stored without compression, UTF-8 names, one
// local header per entry, the central directory and the end record (all numbers little-endian).
// The archive says it was made on a Unix host, so that every unzip takes the names as UTF-8.
#pragma once

#include "io/local_time.hpp"

#include <span>
#include <string>

namespace lumbra {

struct ZipEntry {
  std::string name; // UTF-8
  std::string data;
};

/// The archive bytes, every entry dated `when` (local time; years before 1980 are written as
/// 1980). Throws `Error` when an entry name is empty, or the archive outgrows what the format
/// can address without its 64-bit extension (4 GiB, 65,535 entries).
[[nodiscard]] std::string writeZip(std::span<const ZipEntry> entries, const LocalTime& when);

} // namespace lumbra
