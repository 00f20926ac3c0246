// Differential check of the YAML reader: whatever the fast path accepts, the general reader must
// accept with the very same value; and a written value must read back through the fast path.
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/yaml.hpp"
#include "model/yaml_p.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  DiagnosticCapture quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fast = detail::readCanonicalYaml(text, 256);
  Value general;
  try {
    general = detail::readYamlGeneral(text, 256, 1'000'000);
  } catch (const Error&) {
    if (fast) std::abort();  // the fast path accepted what the general reader refuses
    return 0;
  }
  if (fast && !(*fast == general)) std::abort();
  if (general.isMap() || general.isList()) {
    std::string written = writeYaml(general);
    auto again = detail::readCanonicalYaml(written, 256);
    if (!again || !(*again == general)) std::abort();
  }
  return 0;
}
