// Stand-in for the `lumbra` program in the shell's own tests: "serve …" or the desktop.
// LUMBRA_TEST_SCRIPT (a file) and LUMBRA_TEST_OUT (a folder) inject a checking script into the
// desktop page, with `lumbraTestOut` set to that folder.
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "serve") return lumbra::shell::runServe(argc, argv);
  lumbra::shell::DesktopOptions options;
  const char* script = std::getenv("LUMBRA_TEST_SCRIPT");
  const char* out = std::getenv("LUMBRA_TEST_OUT");
  if (script && out) {
    std::ifstream in(script);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    options.extraUserScript = "const lumbraTestOut = " + nlohmann::json(out).dump() + ";\n" + source;
  }
  return lumbra::shell::runDesktop(argc, argv, options);
}
