// `lumbra serve`: the page and the engine on a loopback address for any browser.
#include "shell/shell.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "shell/engine_channel.hpp"
#include "shell/glib_host.hpp"
#include "shell/loopback_server.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::shell {

namespace {

struct ServeArguments {
  std::uint16_t port = 0;
  bool open = false;
  std::string file; // opened by the engine and saved back to this path
};

// Accepts one to five decimal digits only, with no sign or spaces. The length limit keeps the
// value well inside unsigned before the 65535 check: "99999" fails that check, and "065535" fails
// on length.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

ServeArguments parseArguments(int argc, char** argv) {
  ServeArguments out;
  int i = 1;
  // argv[0] is the program; a leading "serve" is then skipped, so both "lumbra serve --open" and
  // "serve --open" parse alike.
  if (i < argc && std::string_view(argv[i]) == "serve") ++i;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--open") {
      out.open = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      std::string_view value;
      if (arg == "--port") {
        if (i + 1 >= argc) throw Error("--port needs a number from 0 to 65535.");
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      const auto port = parsePort(value);
      if (!port) throw Error("--port needs a number from 0 to 65535, not \"" + std::string(value) + "\".");
      out.port = *port;
    } else if (!arg.starts_with('-') && out.file.empty()) {
      out.file = std::filesystem::absolute(std::filesystem::path(arg)).string();
    } else {
      throw Error("Unknown option \"" + std::string(arg) + "\". Usage: lumbra serve [--port N] [--open] [FILE]");
    }
  }
  return out;
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  // Returning CONTINUE keeps both signal sources alive, so their ids are still valid for
  // g_source_remove after the loop.
  return G_SOURCE_CONTINUE; // removed by the caller after the loop
}

} // namespace

int runServe(int argc, char** argv) {
  ServeArguments arguments;
  try {
    arguments = parseArguments(argc, argv);
  } catch (const Error& failure) {
    writeDiagnostic(std::string("[launcher] ") + failure.what());
    // Bad arguments give status 2 before anything is created.
    return 2;
  }
  try {
    // Each object is built on the one before it: host, editor (with the file opened), channel,
    // then server. They are destroyed in reverse order when the try block ends.
    GlibHost host;
    LiveEditor editor(host);
    if (!arguments.file.empty()) editor.openAtStart(arguments.file);
    EngineChannel engine(editor);
    LoopbackServer server(engine, arguments.port);
    const std::string url = server.url();
    std::printf("%s\n", url.c_str());
    // Flushed so that a process reading standard output through a pipe sees the URL at once.
    std::fflush(stdout);
    if (arguments.open) {
      GError* error = nullptr;
      // Failing to open the browser is only reported; the server keeps serving.
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        writeDiagnostic(std::string("[launcher] could not open the browser: ") +
                        (error ? error->message : ""));
        g_clear_error(&error);
      }
    }
    // Runs the global default main context until SIGTERM or SIGINT quits the loop.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint term = g_unix_signal_add(SIGTERM, quitLoop, loop);
    const guint interrupt = g_unix_signal_add(SIGINT, quitLoop, loop);
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_main_loop_unref(loop);
    return 0;
  } catch (const std::exception& failure) {
    writeDiagnostic(std::string("[launcher] ") + failure.what());
    return 1;
  }
}

} // namespace lumbra::shell
