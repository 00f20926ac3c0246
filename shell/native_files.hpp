// Whole-file reads and atomic whole-file writes for the file bridge, and the path encoding of
// write requests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::shell {

/// Replaces the whole content of `path` (or creates it): temporary file in the same folder, fsync,
/// rename over the target, fsync of the folder. Returns only when the bytes are on disk; throws
/// lumbra::Error with the system's error text otherwise, and leaves no temporary file behind.
void writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes);

/// The whole content of `path` (lumbra::readWholeFile: regular files only, within its size limit);
/// throws lumbra::Error with the reason.
[[nodiscard]] std::vector<std::uint8_t> readWholeFile(const std::string& path);

/// Decodes "%2F"-style escapes (as encodeURIComponent writes them); throws lumbra::Error on a
/// malformed escape or an embedded NUL.
[[nodiscard]] std::string percentDecode(std::string_view text);

} // namespace lumbra::shell
