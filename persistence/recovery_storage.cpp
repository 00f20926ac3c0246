/*
 * Saves the editor's persisted state on a background thread and restores it at startup. write()
 * leaves the state in a single pending slot that a newer call overwrites; the writer thread takes
 * it, stores the recovery part in the database and the preferences in the key-value store only
 * when each has changed, and deletes the older-layout keys. read() stops new writes and waits for
 * the writer to go idle, then merges the stored recovery fields over the preference fields. A
 * failed read sets protection, which drops later writes until resume() is called. The io mutex
 * guards storage and the last-written copies, mutex guards the flags and pending slot, and
 * errorMutex guards the error text.
 */
#include "persistence/recovery_storage.hpp"

#include "model/error.hpp"
#include "persistence/state_codec.hpp"
#include "persistence/storage_files.hpp"

#include <algorithm>
#include <exception>

#include <sys/resource.h>

namespace lumbra {

namespace {
// Passed to setpriority as the writer thread's nice value.
constexpr int kWriterNice = 10;
} // namespace

struct RecoveryStorage::Impl {
  explicit Impl(RecoveryStorageOptions o)
      : options(std::move(o)),
        database(options.dataDirectory.empty() ? recoveryDirectory() : options.dataDirectory),
        keyValues(options.configDirectory.empty() ? preferencesDirectory() : options.configDirectory) {}

  RecoveryStorageOptions options;

  // Storage access; held by the writer for one write and by read and remove.
  std::mutex io;
  RecoveryDatabase database;
  KeyValueStore keyValues;
  RecordJsonCache cache;
  // Copies of what was last written, used to skip unchanged parts; both are reset by remove().
  std::optional<RecoveryPart> lastRecovery;
  bool restoredFromDatabase = false; // the last restore read the database's value (not an older layout)
  std::optional<Preferences> lastPreferences;

  // The write-control flags and the pending slot.
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  // Holds only the newest unwritten state; write() replaces any earlier one that has not been
  // taken yet.
  std::optional<PersistedState> pending;
  // Set while the writer is outside the lock writing, so waitIdle also waits for a state already
  // taken from the slot.
  bool busy = false;
  bool stop = false;
  bool isProtected = false;
  // Set for the duration of read(); write() drops states meanwhile so nothing is written while
  // storage is being read.
  bool reading = false;
  // A preferences file that could not be read is left as it is until a workspace is loaded or
  // created; documents are still written.
  bool preferencesProtected = false;

  mutable std::mutex errorMutex;
  std::optional<std::string> error;

  std::thread thread;

  // Calls onEvent without holding any of the mutexes.
  void raise() {
    if (options.onEvent) options.onEvent(recoveryStatusEvent);
  }

  void report(const std::string& message) {
    {
      std::lock_guard lock(errorMutex);
      error = recoveryErrorPrefix + message;
    }
    raise();
  }

  void clearError() {
    {
      std::lock_guard lock(errorMutex);
      // Returns early when there is no error, so clearing an empty error raises no event.
      if (!error) return;
      error.reset();
    }
    raise();
  }

  void writeOne(const PersistedState& state) {
    std::lock_guard lock(io);
    // The preferences flag is copied under mutex while io is held. read() takes the same locks in
    // the order io, then mutex, so the order is consistent.
    bool keepPreferences = false;
    {
      std::lock_guard flags(mutex);
      keepPreferences = preferencesProtected;
    }
    WrittenParts parts;
    try {
      // Each part is written only when it differs from the last copy written or restored. A
      // failure in either part skips onWritten and becomes the reported error.
      if (!lastRecovery || !(*lastRecovery == state.recovery)) {
        database.write(recoveryKey, encodeRecoveryPart(state.recovery, cache));
        lastRecovery = state.recovery;
        parts.recovery = true;
      }
      if (!keepPreferences && (!lastPreferences || !(*lastPreferences == state.prefs))) {
        keyValues.set(preferencesKey, encodePreferences(state.prefs));
        lastPreferences = state.prefs;
        parts.preferences = true;
      }
      // Older layouts are only ever deleted.
      keyValues.remove(recoveryKey);
      keyValues.remove(legacyBackupKey);
      // An unreadable preferences file stays reported until a workspace is loaded or created.
      if (!keepPreferences) clearError();
      if (options.onWritten) options.onWritten(state, parts);
    } catch (const std::exception& e) {
      report(e.what());
    }
  }

  void run() {
    // Writing is background work: the editor's thread and the page it draws for come first when
    // the processors are busy (on Linux the nice value is the calling thread's own).
    setpriority(PRIO_PROCESS, 0, kWriterNice);
    // The lock is held except while writing, so the flags and slot are checked under it.
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || pending.has_value(); });
      // When stop is set, a state still pending is written first; the thread exits only once the
      // slot is empty, so the destructor's join waits for that write.
      if (!pending) return; // stopping with nothing left to write
      PersistedState state = std::move(*pending);
      pending.reset();
      busy = true;
      lock.unlock();
      writeOne(state);
      lock.lock();
      busy = false;
      // Waiters are woken only when no newer state arrived during the write.
      if (!pending) idle.notify_all();
    }
  }

  void waitIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return !busy && !pending; });
  }
};

RecoveryStorage::RecoveryStorage(RecoveryStorageOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  // The thread holds a raw Impl pointer; the destructor joins it before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

RecoveryStorage::~RecoveryStorage() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

// Returns without queuing while protected or while a read is in progress; the state is then lost,
// not deferred.
void RecoveryStorage::write(PersistedState state) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->isProtected || impl_->reading) return;
    impl_->pending = std::move(state);
  }
  impl_->wake.notify_one();
}

std::optional<Value> RecoveryStorage::read() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set before waiting, so write() cannot add a new pending state while the current one is
    // finished.
    impl_->reading = true;
  }
  impl_->waitIdle();
  std::optional<Value> result;
  try {
    std::lock_guard io(impl_->io);
    impl_->keyValues.removeStaleTemporaries();
    const auto stored = impl_->database.read(recoveryKey);
    impl_->restoredFromDatabase = stored.has_value();
    std::optional<Value> preferences;
    // A damaged preferences file does not fail the read: the error is reported, the preferences
    // are neither used nor overwritten, and recovery data is still read.
    try {
      if (auto text = impl_->keyValues.get(preferencesKey)) preferences = parseJson(*text);
    } catch (const std::exception& e) {
      impl_->report(e.what());
      std::lock_guard lock(impl_->mutex);
      impl_->preferencesProtected = true;
    }
    {
      std::lock_guard lock(impl_->mutex);
      // Protection is lifted here and set again by protect() in the catch below if the stored data
      // turns out to be damaged.
      impl_->isProtected = false;
    }
    const auto stateOf = [](const Value& v) -> const Value* {
      const Value* s = v.find("state");
      return s != nullptr && s->isMap() ? s : nullptr;
    };
    if (stored) {
      const Value value = parseJson(*stored);
      const Value* recovery = stateOf(value);
      if (recovery == nullptr) throw Error("Stored recovery data is damaged.");
      // The recovery fields over the preference fields.
      Fields merged;
      if (preferences && stateOf(*preferences) != nullptr) merged = stateOf(*preferences)->asMap();
      // Fields is searched linearly. A key present in both takes the recovery value; recovery-only
      // keys are added after the preference keys.
      for (const auto& entry : recovery->asMap()) {
        const auto& [key, field] = entry;
        auto it =
            std::find_if(merged.begin(), merged.end(), [&](const auto& f) { return f.first == entry.first; });
        if (it != merged.end())
          it->second = field;
        else
          merged.emplace_back(key, field);
      }
      // The stored version is kept when present; otherwise the current persistedStateVersion is
      // used.
      const Value* version = value.find("version");
      result = Value(Fields{{"state", Value(std::move(merged))},
                            {"version", version != nullptr ? *version : Value(persistedStateVersion)}});
    } else if (auto legacy = impl_->keyValues.get(recoveryKey)) {
      result = parseJson(*legacy);
    } else if (preferences) {
      result = std::move(preferences);
    }
  } catch (const std::exception& e) {
    // Any failure sets protection, reports the error and returns nullopt; reading is still cleared
    // below.
    protect();
    impl_->report(e.what());
    result.reset();
  }
  std::lock_guard lock(impl_->mutex);
  impl_->reading = false;
  return result;
}

// Recording the restored part lets the next write skip an unchanged recovery part. After a legacy
// restore lastRecovery stays empty, so the first write still stores the part in the database.
void RecoveryStorage::markStored(RecoveryPart part) {
  std::lock_guard io(impl_->io);
  // A state read from an older layout is still written once, which moves it to the database.
  if (impl_->restoredFromDatabase) impl_->lastRecovery = std::move(part);
}

// Waits for the writer first. Clearing both last copies makes the next write store every part
// again.
void RecoveryStorage::remove() {
  impl_->waitIdle();
  try {
    std::lock_guard io(impl_->io);
    impl_->lastRecovery.reset();
    impl_->lastPreferences.reset();
    impl_->database.remove(recoveryKey);
    impl_->keyValues.remove(recoveryKey);
    impl_->keyValues.remove(preferencesKey);
  } catch (const std::exception& e) {
    impl_->report(e.what());
  }
}

void RecoveryStorage::protect() {
  std::lock_guard lock(impl_->mutex);
  impl_->isProtected = true;
}

// Also lets preferences be written again after a damaged preferences file.
void RecoveryStorage::resume() {
  std::lock_guard lock(impl_->mutex);
  impl_->isProtected = false;
  impl_->preferencesProtected = false;
}

bool RecoveryStorage::isProtected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isProtected;
}

void RecoveryStorage::flush() { impl_->waitIdle(); }

bool RecoveryStorage::writesPending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->busy || impl_->pending.has_value();
}

std::optional<std::string> RecoveryStorage::recoveryError() const {
  std::lock_guard lock(impl_->errorMutex);
  return impl_->error;
}

void RecoveryStorage::report(const std::string& message) { impl_->report(message); }
void RecoveryStorage::clearError() { impl_->clearError(); }

std::filesystem::path RecoveryStorage::databaseFile() const { return impl_->database.file(); }
std::filesystem::path RecoveryStorage::preferencesFile() const {
  return impl_->keyValues.pathOf(preferencesKey);
}

} // namespace lumbra
