// `lumbra`: the desktop editor with no arguments, otherwise a subcommand.
#include "cli/commands.hpp"
#include "cli/import_command.hpp"
#include "cli/render_command.hpp"
#include "geometry/text_engine.hpp"
#include "model/validation.hpp"
#include "model/product.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifdef LUMBRA_WITH_SHELL
#include "shell/shell.hpp"
#endif

namespace {

// Out of memory, a command stops at once with its message and status 1: unwinding through code
// that is not exception-safe under allocation failure (some standard-library copies are not) could
// crash instead. Writing is atomic, so no file is left half-written.
[[noreturn]] void outOfMemory() {
  static constexpr char message[] = "lumbra: not enough memory to finish; nothing was written\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  using namespace lumbra;
  // A write past the file-size limit then fails with an error the editor reports, instead of the
  // signal ending the program with the user's work.
  std::signal(SIGXFSZ, SIG_IGN);
  // Text shapes are sized by the bundled fonts wherever documents are read or edited.
  setTextMeasurer(textEngineMeasurer());
  if (args.empty()) {
#ifdef LUMBRA_WITH_SHELL
    return shell::runDesktop(argc, argv);
#else
    std::cout << cli::helpText();
    return 0;
#endif
  }
  std::string_view command = args.front();
  std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command == "--version" || command == "-V") {
    std::cout << productName << " " << productVersion << "\n";
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << cli::helpText();
    return 0;
  }
  if (command == "validate") return cli::runGuarded(command, [&] { return cli::runValidate(rest); });
  if (command == "fmt") return cli::runGuarded(command, [&] { return cli::runFmt(rest); });
  if (command == "render") return cli::runGuarded(command, [&] { return cli::runRender(rest); });
  if (command == "import") return cli::runGuarded(command, [&] { return cli::runImport(rest); });
#ifdef LUMBRA_WITH_SHELL
  if (command == "serve")
    return cli::runGuarded(command, [&] { return shell::runServe(argc - 1, argv + 1); });
#endif
#ifdef LUMBRA_WITH_SHELL
  // `lumbra FILE` (a double click on a .lumbra file): the window, opening that file. A word that
  // looks like neither a path nor a file name stays an unknown command.
  if (args.size() == 1 && !command.starts_with('-') &&
      command.find_first_of("/.") != std::string_view::npos) {
    shell::DesktopOptions options;
    options.openFile = std::filesystem::absolute(std::filesystem::path(command)).string();
    return cli::runGuarded(command, [&] { return shell::runDesktop(1, argv, options); });
  }
#endif
  std::cerr << "lumbra: unknown command " << command << "\n\n" << cli::helpText();
  return 2;
}
