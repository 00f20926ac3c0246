// Command-line subcommands. Each returns the process exit status: 0 success, 1 bad input,
// 2 usage error.
#pragma once

#include <span>
#include <string_view>

namespace lumbra::cli {

/// `lumbra validate FILE…`
int runValidate(std::span<const std::string_view> args);

/// `lumbra fmt [-w] FILE`
int runFmt(std::span<const std::string_view> args);

/// The help text printed by `lumbra --help` and after usage errors.
[[nodiscard]] std::string_view helpText();

} // namespace lumbra::cli
