// Feeds arbitrary bytes to the .lumbra reader. Any text must either load or fail with an Error;
// whatever loads must write and read back to the same text.
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/lumbra_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  DiagnosticCapture quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once;
  try {
    once = serializeWorkspace(readWorkspaceText(text));
  } catch (const Error&) {
    return 0;
  }
  // A file we wrote must read back and write identically.
  try {
    if (serializeWorkspace(readWorkspaceText(once)) != once) std::abort();
  } catch (const Error&) {
    std::abort();
  }
  return 0;
}
