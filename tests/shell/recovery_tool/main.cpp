// Prepares and reads recovery storage for the end-to-end tests (the folders come from
// XDG_DATA_HOME and XDG_CONFIG_HOME, as for the program):
//   lumbra_recovery_tool seed FILE.lumbra   the workspace becomes the stored one
//   lumbra_recovery_tool dump               prints the stored tabs as JSON
#include "editor/store.hpp"
#include "geometry/text_engine.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/validation.hpp"
#include "persistence/restore.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string_view>

using namespace lumbra;
using nlohmann::json;

namespace {

// Builds a JSON summary of one tab: its id, its title or "untitled", its shape count, and each
// non-empty label and body in shape order, with a label before its body.
json tabJson(const std::string& id, const DiagramPtr& d) {
  json labels = json::array();
  for (const auto& s : d->shapes)
    for (const auto* text : {&s->label, &s->body})
      if (*text && !(*text)->empty()) labels.push_back(**text);
  return {{"id", id}, {"title", d->meta.title.value_or("untitled")}, {"shapes", d->shapes.size()}, {"labels", labels}};
}

} // namespace

int main(int argc, char** argv) {
  // The measurer is installed before the store is built or restored.
  setTextMeasurer(textEngineMeasurer());
  if (argc < 2) {
    std::cerr << "usage: lumbra_recovery_tool seed FILE | dump\n";
    return 2;
  }
  const std::string_view command = argv[1];
  try {
    RecoveryStorage storage;
    Store store;
    RecoverySession session(store, storage);
    // Both commands restore first, so seed replaces whatever workspace was stored and dump reads
    // what storage holds.
    session.restore();
    if (command == "seed" && argc == 3) {
      store.dispatch(action::LoadWorkspace{readWorkspaceText(readWholeFile(argv[2])), std::nullopt});
      // Flushing before returning makes sure the loaded workspace reaches storage before the
      // process exits.
      storage.flush();
      return 0;
    }
    if (command == "dump") {
      const EditorState& s = *store.state();
      json tabs = json::array();
      for (const auto& id : *s.diagramTabs) {
        // The active tab's diagram is in s.diagram and other tabs come from tabSnapshots, so a tab
        // with no snapshot is left out.
        if (id == s.activeTabId) tabs.push_back(tabJson(id, s.diagram));
        else if (auto snap = s.tabSnapshots->find(id); snap != s.tabSnapshots->end())
          tabs.push_back(tabJson(id, snap->second.diagram));
      }
      std::cout << json{{"activeTabId", s.activeTabId}, {"tabs", tabs}}.dump() << "\n";
      return 0;
    }
    // Reached for an unknown command or for seed without exactly one file.
    std::cerr << "usage: lumbra_recovery_tool seed FILE | dump\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lumbra_recovery_tool: " << e.what() << "\n";
    return 1;
  }
}
