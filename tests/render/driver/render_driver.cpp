// `render_driver ARGS…` runs `lumbra render ARGS…` (a stand-in until main.cpp dispatches it).
#include "cli/render_command.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return lumbra::cli::runRender(args);
}
