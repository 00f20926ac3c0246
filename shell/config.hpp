// The shell's compiled-in configuration and the two environment variables that adjust it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::shell {

/// One window the shell can create, sizes in logical pixels.
struct WindowEntry {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool centred = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focused = true;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool autoCreate = false;
  bool fileDropHandling = false;
};

struct AppConfig {
  std::string productName;
  std::string version;
  std::vector<WindowEntry> windows;
};

/// The configuration compiled into the program.
[[nodiscard]] const AppConfig& appConfig();

/// The entry labelled "main"; throws lumbra::Error when the configuration has none.
[[nodiscard]] const WindowEntry& mainWindow(const AppConfig& config);

/// Which extra connect-src origins a door needs besides the page's own origin.
struct PolicyOrigins {
  std::vector<std::string> connect;
};

/// The content security policy of the page (one header value).
[[nodiscard]] std::string contentSecurityPolicy(const PolicyOrigins& extra = {});

/// LUMBRA_CORE_REMOTE_DEBUG_PORT: a decimal unsigned 16-bit number other than 0, optionally with
/// one leading "+". Anything else (absent included) gives nothing.
[[nodiscard]] std::optional<std::uint16_t> parseRemoteDebugPort(std::optional<std::string_view> value);

/// The web-view arguments for a remote-debug port, as engines that take command-line flags expect.
[[nodiscard]] std::string remoteDebugArguments(std::uint16_t port);

/// Reads an environment variable; nothing when unset (an empty value is a value).
[[nodiscard]] std::optional<std::string> environmentValue(const char* name);

/// LUMBRA_CORE_DISABLE_UPDATER present (whatever its value): writes the "[updater] disabled …" line
/// and returns true.
[[nodiscard]] bool automaticUpdatesDisabled(std::optional<std::string_view> value);

} // namespace lumbra::shell
