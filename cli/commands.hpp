// Command-line subcommands. Each returns the process exit status: 0 success, 1 bad input,
// 2 usage error.
#pragma once

#include "model/validation.hpp"

#include <functional>
#include <span>
#include <string_view>

namespace lumbra::cli {

/// What a command says when memory ran out on the way.
inline constexpr std::string_view outOfMemoryText = "not enough memory to finish; nothing was written";

/// Settings every program of the editor makes before anything else: a write past the file-size
/// limit fails with an error the editor reports (instead of the signal ending the program with the
/// user's work), and the allocator's per-thread heaps grow in large steps.
void prepareProcess();

/// Runs one command and turns anything it did not handle (out of memory, an unexpected failure)
/// into a message on standard error and exit status 1: no command ends in an abort.
int runGuarded(std::string_view command, const std::function<int()>& run);

/// `lumbra validate FILE…`
int runValidate(std::span<const std::string_view> args);

/// `lumbra fmt [-w] FILE`
int runFmt(std::span<const std::string_view> args);

/// The model's services for the documents commands read and write: text shapes are sized by the
/// bundled fonts, as in the editor.
[[nodiscard]] ModelContext documentContext();

/// The help text printed by `lumbra --help` and after usage errors.
[[nodiscard]] std::string_view helpText();

} // namespace lumbra::cli
