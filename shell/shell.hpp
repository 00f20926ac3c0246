// The two ways the `lumbra` program opens the page: the desktop window and the loopback server.
#pragma once

#include <string>

namespace lumbra::shell {

struct DesktopOptions {
  /// A script injected after the file bridge at the end of each page load; empty for none. The
  /// `lumbra` program passes none; the shell's tests drive the page's native channel with it.
  std::string extraUserScript;
  /// A .lumbra file to open in the window (`lumbra FILE`); empty for none.
  std::string openFile;
};

/// `lumbra [FILE]`: the main window with the page, the menu and the native services; with a file,
/// that file is opened once the recovered workspace is restored (a file that cannot be read is
/// reported in the window, which keeps the recovered workspace).
/// Returns the process exit status (0 after Quit, closing the window or SIGTERM/SIGINT; 1 when
/// start-up failed, with a "[launcher]" line on standard error).
[[nodiscard]] int runDesktop(int argc, char** argv, const DesktopOptions& options = {});

/// `lumbra serve [--port N] [--open] [FILE]`: `argv[0]` is the program (or "serve"); a leading
/// "serve" argument is skipped. A FILE is opened by the engine and saved back to that path. Prints the URL with the session token on standard output and serves until
/// SIGINT or SIGTERM (status 0). Bad arguments give status 2, a failure to listen status 1.
[[nodiscard]] int runServe(int argc, char** argv);

} // namespace lumbra::shell
