// The application menu's entries (the Linux counterpart of the application menu).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumbra::shell {

struct MenuEntry {
  std::string id;    // empty for a separator
  std::string label; // with "_" mnemonics
  std::string accelerator;
};

inline constexpr std::string_view checkForUpdatesId = "check_for_updates";

/// The one menu, titled with the product name: About, separator, "Check for Updates…",
/// separator, Quit. Services, Hide, Hide Others and Show All belong to the macOS application menu
/// and have no Linux counterpart, so they are left out.
[[nodiscard]] std::vector<MenuEntry> applicationMenu();

/// What a menu event asks for; only the exact id "check_for_updates" starts an update check.
enum class MenuCommand { none, about, checkForUpdates, quit };
[[nodiscard]] MenuCommand menuCommand(std::string_view id);

/// Until the update flow is built in, a manual check answers with this text.
inline constexpr std::string_view updatesUnavailableText = "Updates are not available in this build.";

} // namespace lumbra::shell
