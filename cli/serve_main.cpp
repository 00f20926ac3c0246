// `lumbra-serve`: the loopback server alone. `lumbra serve …` replaces itself with this program
// (same process, same arguments). It loads neither the desktop toolkit nor the web view: their
// libraries cost the window's program about a tenth of a second in the dynamic loader before it
// could listen, time a browser waiting for the editor would spend looking at nothing.
#include "cli/commands.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  using namespace lumbra;
  cli::prepareProcess();
  return cli::runGuarded("serve", [&] { return shell::runServe(argc, argv); });
}
