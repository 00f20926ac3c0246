// Where and how the persisted state lives on disk: the recovery database (SQLite in WAL mode,
// table "workspaces") in the data folder and the small key-value store of preferences in the
// config folder. Both folders follow XDG_DATA_HOME / XDG_CONFIG_HOME.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace lumbra {

/// $XDG_DATA_HOME/lumbra-core (default ~/.local/share/lumbra-core).
[[nodiscard]] std::filesystem::path recoveryDirectory();
/// $XDG_CONFIG_HOME/lumbra-core (default ~/.config/lumbra-core).
[[nodiscard]] std::filesystem::path preferencesDirectory();

/// Writes a whole file atomically: a temporary file in the same folder, fsync, rename, fsync of the
/// folder. Throws `Error` naming the failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

/// Strings that survive restarts, one file per key (keys are "lumbra." plus a dotted name).
class KeyValueStore {
public:
  explicit KeyValueStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  /// The stored text, or nullopt when the key is absent. Throws `Error` when it cannot be read.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string_view value) const;
  void remove(std::string_view key) const;
  [[nodiscard]] std::filesystem::path pathOf(std::string_view key) const;
  /// Deletes temporary files left by writes that a crash interrupted.
  void removeStaleTemporaries() const;

private:
  std::filesystem::path directory_;
};

/// The recovery database "lumbra-recovery" (version 1): one table "workspaces" of values under
/// explicit keys. The connection is opened on first use and shared; a failed open is forgotten so
/// that the next operation tries again. Not thread-safe: one thread uses it at a time.
class RecoveryDatabase {
public:
  explicit RecoveryDatabase(std::filesystem::path directory);
  ~RecoveryDatabase();
  RecoveryDatabase(const RecoveryDatabase&) = delete;
  RecoveryDatabase& operator=(const RecoveryDatabase&) = delete;

  /// Each is one transaction; failures throw `Error` with the database's message.
  [[nodiscard]] std::optional<std::string> read(std::string_view key);
  void write(std::string_view key, std::string_view value);
  void remove(std::string_view key);
  void close();

  [[nodiscard]] std::filesystem::path file() const { return directory_ / "lumbra-recovery.sqlite"; }

private:
  sqlite3* open();
  std::filesystem::path directory_;
  sqlite3* db_ = nullptr;
};

} // namespace lumbra
