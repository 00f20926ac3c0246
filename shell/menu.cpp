/*
 * Builds the single application menu as id, label and accelerator entries, and maps a chosen
 * entry's id back to a command; entries with an empty id are separators.
 */
#include "shell/menu.hpp"

#include "shell/config.hpp"

namespace lumbra::shell {

std::vector<MenuEntry> applicationMenu() {
  return {
      {"about", "_About " + appConfig().productName, ""},
      {"", "", ""},
      {std::string(checkForUpdatesId), "Check for Updates\u2026", ""},
      {"", "", ""},
      {"quit", "_Quit", "<Control>q"},
  };
}

MenuCommand menuCommand(std::string_view id) {
  if (id == checkForUpdatesId) return MenuCommand::checkForUpdates;
  if (id == "about") return MenuCommand::about;
  if (id == "quit") return MenuCommand::quit;
  // A separator's empty id and any unknown id both give none.
  return MenuCommand::none;
}

} // namespace lumbra::shell
