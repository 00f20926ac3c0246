/*
 * Holds the shell's fixed settings and the parsing of its environment inputs. appConfig builds the
 * configuration on its first call and returns the same object afterwards; mainWindow looks up the
 * window labelled "main" in that object. The other functions stand alone: the content security
 * policy string, the debug-port parser and its argument string, an environment read, and the
 * updater switch.
 */
#include "shell/config.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"

#include <cstdlib>

namespace lumbra::shell {

const AppConfig& appConfig() {
  static const AppConfig config = [] {
    AppConfig c;
    c.productName = "Lumbra Core";
    c.version = "1.7.16";
    WindowEntry main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Lumbra Core";
    main.width = 1280;
    main.height = 800;
    main.minWidth = 800;
    main.minHeight = 600;
    c.windows.push_back(main);
    return c;
  }();
  return config;
}

const WindowEntry& mainWindow(const AppConfig& config) {
  // The first entry labelled "main" is used; if there is none, the function throws instead of
  // returning a default.
  for (const WindowEntry& entry : config.windows)
    if (entry.label == "main") return entry;
  throw Error("The configuration must define a 'main' window.");
}

std::string contentSecurityPolicy(const PolicyOrigins& extra) {
  std::string connect = "connect-src 'self'";
  // Each extra origin is appended after 'self' with one space; with no extras the directive is
  // just 'self'.
  for (const std::string& origin : extra.connect) connect += " " + origin;
  return "default-src 'self'; script-src 'self'; font-src 'self'; base-uri 'self'; "
         "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
         connect + "; frame-src 'none'; child-src 'none'; object-src 'none'; form-action 'none'";
}

std::optional<std::uint16_t> parseRemoteDebugPort(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // Only one "+" is dropped, so "++80" fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // At most five digits, so the running number stays far below overflow before the range check;
  // "00080" is accepted as 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned long number = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(ch - '0');
  }
  if (number == 0 || number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

std::string remoteDebugArguments(std::uint16_t port) {
  return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=" +
         std::to_string(port);
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool automaticUpdatesDisabled(std::optional<std::string_view> value) {
  // Any value that is present disables updates, including an empty one.
  if (!value) return false;
  writeDiagnostic("[updater] disabled by LUMBRA_CORE_DISABLE_UPDATER");
  return true;
}

} // namespace lumbra::shell
