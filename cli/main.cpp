// `lumbra`: the desktop editor with no arguments, otherwise a subcommand.
#include "cli/commands.hpp"
#include "cli/export_command.hpp"
#include "cli/import_command.hpp"
#include "cli/render_command.hpp"
#include "model/product.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Out of memory, a command stops at once with its message and status 1: unwinding through code
// that is not exception-safe under allocation failure (some standard-library copies are not) could
// crash instead. Writing is atomic, so no file is left half-written.
[[noreturn]] void outOfMemory() {
  static constexpr char message[] = "lumbra: not enough memory to finish; nothing was written\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  std::_Exit(1);
}

#ifdef LUMBRA_WITH_SHELL
// The window is the program `lumbra-desktop` (see desktop_main.cpp) and the loopback server the
// program `lumbra-serve` (serve_main.cpp): next to this one in a build, in LUMBRA_DESKTOP_FROM_BIN
// relative to it once installed. One replaces this process with the same arguments, so callers
// keep the process they started.
int runShellProgram(const char* name, char** argv) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cerr << "lumbra: cannot find the " << name << " program: " << error.message() << "\n";
    return 1;
  }
  const fs::path here = self.parent_path() / name;
  const fs::path installed = (self.parent_path() / LUMBRA_DESKTOP_FROM_BIN / name).lexically_normal();
  const fs::path program = ::access(here.c_str(), X_OK) == 0 ? here : installed;
  ::execv(program.c_str(), argv);
  std::cerr << "lumbra: cannot start the program " << program.string() << ": " << std::strerror(errno)
            << "\n";
  return 1;
}
#endif

} // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  using namespace lumbra;
  cli::prepareProcess();
  if (args.empty()) {
#ifdef LUMBRA_WITH_SHELL
    return runShellProgram("lumbra-desktop", argv);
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
  if (command == "export") return cli::runGuarded(command, [&] { return cli::runExport(rest); });
  if (command == "import") return cli::runGuarded(command, [&] { return cli::runImport(rest); });
#ifdef LUMBRA_WITH_SHELL
  if (command == "serve") return runShellProgram("lumbra-serve", argv);
  // `lumbra FILE` (a double click on a .lumbra file): the window, opening that file. A word that
  // looks like neither a path nor a file name stays an unknown command.
  if (args.size() == 1 && !command.starts_with('-') && command.find_first_of("/.") != std::string_view::npos)
    return runShellProgram("lumbra-desktop", argv);
#endif
  std::cerr << "lumbra: unknown command " << command << "\n\n" << cli::helpText();
  return 2;
}
