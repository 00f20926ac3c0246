/*
 * Checks the compiled-in shell configuration and the helpers built on it: the single main window
 * and its settings, the content security policy text, parsing of a remote debug port, the updater
 * switch and the application menu. Each test reads the shared configuration from appConfig() and
 * compares it with fixed expected values, so a change to any compiled-in value has to be mirrored
 * here.
 */
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "shell/config.hpp"
#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumbra::shell {
namespace {

TEST(ShellConfig, CompiledInConfigurationHasTheMainWindow) {
  const AppConfig& config = appConfig();
  EXPECT_EQ(config.productName, "Lumbra Core");
  EXPECT_EQ(config.version, "1.7.16");
  // ASSERT rather than EXPECT, because with a window count other than one the lookup and field
  // checks below would report nothing useful.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowEntry& main = mainWindow(config);
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Lumbra Core");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.minWidth, 800);
  EXPECT_EQ(main.minHeight, 600);
  EXPECT_FALSE(main.centred);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable && main.focused &&
              main.visible && main.decorated);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.alwaysOnTop ||
               main.skipTaskbar || main.autoCreate || main.fileDropHandling);
}

TEST(ShellConfig, MissingMainWindowStopsStartUp) {
  // Taken by value, so renaming its window leaves the configuration the other tests read
  // untouched.
  AppConfig config = appConfig();
  // With the only window renamed, no window is labelled "main", and that is what makes mainWindow
  // throw.
  config.windows[0].label = "other";
  try {
    (void)mainWindow(config);
    FAIL() << "expected an error";
  } catch (const Error& error) {
    // The exact message is pinned, not just the Error type.
    EXPECT_EQ(std::string(error.what()), "The configuration must define a 'main' window.");
  }
}

TEST(ShellConfig, ContentSecurityPolicyKeepsThePageToItsOwnOrigin) {
  const std::string policy = contentSecurityPolicy();
  // The script-src and connect-src entries end in ';' so that they match only when no further
  // source follows 'self' in the default policy.
  for (const char* directive :
       {"default-src 'self'", "script-src 'self';", "font-src 'self'", "base-uri 'self'",
        "style-src 'self' 'unsafe-inline'", "img-src 'self' data: blob:", "connect-src 'self';",
        "frame-src 'none'", "object-src 'none'", "form-action 'none'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  // One extra source is appended to connect-src after 'self', in the form the loopback server's
  // page header carries.
  const std::string served = contentSecurityPolicy({{"ws://127.0.0.1:8123"}});
  EXPECT_NE(served.find("connect-src 'self' ws://127.0.0.1:8123;"), std::string::npos);
}

TEST(ShellConfig, RemoteDebugPortValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint16_t> port;
  };
  // Accepted means decimal digits with at most one leading '+', leading zeros allowed, and a value
  // from 1 to 65535, so "00080" gives 80. Zero, anything above 65535, a minus sign, spaces on
  // either side, hex, an exponent, empty text and an unset value are refused.
  const Case cases[] = {
      {"9222", 9222}, {"+9222", 9222}, {"1", 1},       {"65535", 65535}, {"00080", 80},
      {"0", {}},      {"+0", {}},      {"65536", {}},  {"-1", {}},       {"abc", {}},
      {"", {}},       {"+", {}},       {"++9222", {}}, {" 9222", {}},    {"9222 ", {}},
      {"9222x", {}},  {"0x10", {}},    {"100000", {}}, {"1e3", {}},      {std::nullopt, {}},
  };
  // The streamed text names the failing case, with "(unset)" standing for std::nullopt.
  for (const Case& c : cases)
    EXPECT_EQ(parseRemoteDebugPort(c.value), c.port) << (c.value ? *c.value : "(unset)");
  EXPECT_EQ(remoteDebugArguments(9222),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=9222");
}

TEST(ShellConfig, DisabledUpdaterIsReportedForAnyValue) {
  // Every set value, even the empty string, counts as disabled; only an unset variable leaves
  // updates on.
  for (const char* value : {"", "1", "no"}) {
    // A fresh capture in each pass, so each value must produce exactly its own single line.
    DiagnosticCapture capture;
    EXPECT_TRUE(automaticUpdatesDisabled(std::string(value)));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[updater] disabled by LUMBRA_CORE_DISABLE_UPDATER"});
  }
  DiagnosticCapture capture;
  EXPECT_FALSE(automaticUpdatesDisabled(std::nullopt));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ShellMenu, EntriesAndCommands) {
  const std::vector<MenuEntry> menu = applicationMenu();
  std::vector<std::string> ids;
  for (const MenuEntry& entry : menu) ids.push_back(entry.id);
  // Positions 1 and 3 carry empty ids; menu[0] and menu[2] below index into this same order.
  EXPECT_EQ(ids, (std::vector<std::string>{"about", "", "check_for_updates", "", "quit"}));
  EXPECT_EQ(menu[0].label, "_About Lumbra Core");
  EXPECT_EQ(menu[2].label, "Check for Updates\xE2\x80\xA6"); // one U+2026 character
  EXPECT_EQ(menuCommand("check_for_updates"), MenuCommand::checkForUpdates);
  // menuCommand matches the id exactly: a change of case, a trailing space, hyphens in place of
  // underscores or an empty id all give none.
  for (const char* other : {"Check_for_updates", "check_for_updates ", "check-for-updates", ""})
    EXPECT_EQ(menuCommand(other), MenuCommand::none) << other;
}

} // namespace
} // namespace lumbra::shell
