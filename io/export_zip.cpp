/*
 * Builds an uncompressed ZIP archive in memory in two passes over the entries. The first pass
 * checks the limits and reserves the output. The second writes each local header, name and bytes,
 * and records each entry's offset and CRC. The central directory then repeats every header using
 * those offsets, and the end record points back at the directory.
 */
#include "io/export_zip.hpp"

#include "io/png_chunks.hpp"
#include "model/error.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumbra {

namespace {

// Appends the low 16 bits of v, low byte first; higher bits are dropped, so callers pass values
// already checked to fit.
void le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first gives little-endian order: 0x12345678 is written as the bytes 78 56 34 12.
void le32(std::string& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}

constexpr std::uint32_t kUtf8Names = 0x0800;
constexpr std::uint32_t kVersion = 20;
// Made on a Unix host: Info-ZIP's unzip converts the names of archives made on MS-DOS from the
// OEM code page even when the UTF-8 flag is set, which garbles every non-ASCII tab title. With a
// Unix host the external attributes carry the file mode: a plain file, rw-r--r--.
constexpr std::uint32_t kMadeBy = 3 << 8 | kVersion;
constexpr std::uint32_t kFileMode = 0100644u << 16;

} // namespace

std::string writeZip(std::span<const ZipEntry> entries, const LocalTime& when) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (entries.size() > 0xffff) throw Error("Too many files for one ZIP archive.");
  // DOS dates count years from 1980 in seven bits, so only 1980 to 2107 fit; a year of 2150 would
  // be written as 2107.
  const int year = std::clamp(when.year, 1980, 2107);
  // DOS time stores seconds in two-second steps: 14:30:59 packs as 14 << 11 | 30 << 5 | 29.
  const std::uint32_t dosTime =
      static_cast<std::uint32_t>(when.hour << 11 | when.minute << 5 | when.second / 2);
  const std::uint32_t dosDate = static_cast<std::uint32_t>((year - 1980) << 9 | when.month << 5 | when.day);

  // An upper bound on the archive size: 22 for the end record, plus, for each entry, 30 and 46 for
  // its two headers, its name twice and its data.
  std::uint64_t total = 22;
  for (const auto& e : entries) {
    if (e.name.empty()) throw Error("A ZIP entry needs a name.");
    if (e.name.size() > 0xffff) throw Error("A ZIP entry name is too long: " + e.name.substr(0, 40) + "...");
    total += 30 + 46 + 2 * e.name.size() + e.data.size();
  }
  // Checked before writing, so every offset and size later cast to 32 bits fits.
  if (total > kMax32) throw Error("The ZIP archive would be larger than 4 GiB.");

  std::string out;
  out.reserve(total);
  std::vector<std::uint32_t> crcs, offsets;
  crcs.reserve(entries.size());
  offsets.reserve(entries.size());
  for (const auto& e : entries) {
    // The local header's offset, which the central directory record of the same entry points to.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    crcs.push_back(crc32Of(e.data));
    le32(out, 0x04034B50);
    le16(out, kVersion);
    le16(out, kUtf8Names);
    le16(out, 0); // stored
    le16(out, dosTime);
    le16(out, dosDate);
    le32(out, crcs.back());
    le32(out, static_cast<std::uint32_t>(e.data.size()));
    le32(out, static_cast<std::uint32_t>(e.data.size()));
    le16(out, static_cast<std::uint32_t>(e.name.size()));
    le16(out, 0); // extra length
    out += e.name;
    out += e.data;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    le32(out, 0x02014B50);
    le16(out, kMadeBy);
    le16(out, kVersion); // needed
    le16(out, kUtf8Names);
    le16(out, 0);
    le16(out, dosTime);
    le16(out, dosDate);
    le32(out, crcs[i]);
    le32(out, static_cast<std::uint32_t>(e.data.size()));
    le32(out, static_cast<std::uint32_t>(e.data.size()));
    le16(out, static_cast<std::uint32_t>(e.name.size()));
    le16(out, 0);         // extra
    le16(out, 0);         // comment
    le16(out, 0);         // disk
    le16(out, 0);         // internal attributes
    le32(out, kFileMode); // external attributes
    le32(out, offsets[i]);
    out += e.name;
  }
  const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryOffset);
  le32(out, 0x06054B50);
  // Both disk numbers are zero, and the per-disk and total entry counts are equal, because the
  // archive is a single file.
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<std::uint32_t>(entries.size()));
  le16(out, static_cast<std::uint32_t>(entries.size()));
  le32(out, directorySize);
  le32(out, directoryOffset);
  le16(out, 0);
  return out;
}

} // namespace lumbra
