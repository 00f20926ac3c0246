// A running editor for the doors' tests: recovery in a temporary folder, a scripted host, and the
// channel the doors talk to.
#pragma once

#include "../app/app_fixture.hpp"
#include "shell/engine_channel.hpp"

namespace lumbra::shell {

struct TestEngine {
  test::TempFolder folder;
  test::ScriptedHost host;
  LiveEditor editor{host, options(folder)};
  EngineChannel channel{editor};

  static LiveEditorOptions options(const test::TempFolder& folder) {
    LiveEditorOptions o;
    o.storage = folder.storage();
    o.restoreInBackground = false;
    return o;
  }
};

} // namespace lumbra::shell
