// Recovery storage: one writer thread that persists the newest editor state in the background.
//
// `write` only fills a single pending slot (a newer state replaces an older one), so a burst of
// edits costs at most one write in flight and one queued. The writer writes the recovery part to
// the database and the preference part to the key-value store, each only when one of its own fields
// was replaced since the last successful write.
#pragma once

#include "editor/persisted.hpp"
#include "model/value.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumbra {

/// The key of the recovery value and the key-value entries the storage knows.
inline constexpr const char* recoveryKey = "lumbra.editor";
inline constexpr const char* preferencesKey = "lumbra.editor.preferences";
inline constexpr const char* legacyBackupKey = "lumbra.diagram.backup";

/// The prefix of every reported recovery error.
inline constexpr const char* recoveryErrorPrefix =
    "Browser recovery could not be saved. Keep this window open and use Save As to save a .lumbra file. ";

/// The window event raised whenever the recovery error changes.
inline constexpr const char* recoveryStatusEvent = "lumbra:recovery-status";

struct WrittenParts {
  bool recovery = false;
  bool preferences = false;
};

struct RecoveryStorageOptions {
  std::filesystem::path dataDirectory = {};   // empty: recoveryDirectory()
  std::filesystem::path configDirectory = {}; // empty: preferencesDirectory()
  /// Called with `recoveryStatusEvent` after every change of the recovery error (on the thread
  /// that changed it, which may be the writer thread).
  std::function<void(const std::string& event)> onEvent = {};
  /// Called on the writer thread after a state has been written completely, with the parts that
  /// actually had to be stored.
  std::function<void(const PersistedState& written, const WrittenParts& parts)> onWritten = {};
};

class RecoveryStorage {
public:
  explicit RecoveryStorage(RecoveryStorageOptions options = {});
  /// Finishes the queued writes, then stops the writer thread.
  ~RecoveryStorage();
  RecoveryStorage(const RecoveryStorage&) = delete;
  RecoveryStorage& operator=(const RecoveryStorage&) = delete;

  /// Requests a write of the newest state; nothing while protected or while a restore reads.
  void write(PersistedState state);
  /// Restore: waits for queued writes, reads the database value and the preferences, and returns
  /// {state, version} with the recovery fields over the preference fields, or nothing. A failure
  /// protects writes and is reported.
  [[nodiscard]] std::optional<Value> read();
  /// Deletes every stored copy and forgets what was last written.
  void remove();
  /// The recovery part the database already holds (the state a restore has just taken whole from
  /// it): writing an equal part is skipped, so a restore does not encode and store it all again.
  /// Ignored when the last restore read an older layout (that state is written once, to move it).
  void markStored(RecoveryPart part);

  void protect();
  void resume();
  [[nodiscard]] bool isProtected() const;
  /// Waits until no write is queued or running.
  void flush();
  /// True while a write is queued or running (the leave confirmation asks then).
  [[nodiscard]] bool writesPending() const;

  [[nodiscard]] std::optional<std::string> recoveryError() const;
  /// Sets the recovery error to the prefix followed by `message`.
  void report(const std::string& message);
  void clearError();

  [[nodiscard]] std::filesystem::path databaseFile() const;
  [[nodiscard]] std::filesystem::path preferencesFile() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace lumbra
