// `lumbra-desktop`: the desktop window. `lumbra` replaces itself with this program for `lumbra`
// and `lumbra FILE` (same process, same arguments), so that the other commands never load the
// desktop toolkit and the web view: linked into `lumbra`, their 170 libraries made every command
// spend most of its time in the dynamic loader. `lumbra serve` is `lumbra-serve` (serve_main.cpp).
#include "cli/commands.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <string_view>

int main(int argc, char** argv) {
  using namespace lumbra;
  cli::prepareProcess();
  if (argc < 2) return shell::runDesktop(argc, argv);
  const std::string_view command = argv[1];
  // `lumbra FILE` (a double click on a .lumbra file): the window, opening that file.
  shell::DesktopOptions options;
  options.openFile = std::filesystem::absolute(std::filesystem::path(command)).string();
  return cli::runGuarded(command, [&] { return shell::runDesktop(1, argv, options); });
}
