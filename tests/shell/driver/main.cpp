// Stand-in for the `lumbra` program in the shell's own tests: "serve …" or the desktop.
#include "shell/shell.hpp"

#include <string_view>

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "serve") return lumbra::shell::runServe(argc, argv);
  return lumbra::shell::runDesktop(argc, argv);
}
