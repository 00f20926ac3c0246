// Feeds arbitrary text as the stored recovery state of a fresh editor. It must merge or fail with
// an Error; a merged state must encode to text that parses again (what is stored can be read).
#include "editor/persisted.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "persistence/restore.hpp"
#include "persistence/state_codec.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  DiagnosticCapture quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const EditorState start = initialState();
  MergedState merged{start, 0};
  try {
    const Value stored = parseJson(text);
    const Value* state = stored.find("state");
    if (state == nullptr) return 0;
    merged = mergeStoredState(start, *state, hydrationGuard(start));
  } catch (const Error&) {
    return 0;
  }
  RecordJsonCache cache;
  const PersistedState view = persistedView(merged.state);
  try {
    (void)parseJson(encodeRecoveryPart(view.recovery, cache));
    (void)parseJson(encodePreferences(view.prefs));
  } catch (const Error&) {
    std::abort();
  }
  return 0;
}
