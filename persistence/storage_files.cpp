/*
 * Locates the XDG data and config folders and keeps persisted text in two forms: whole files
 * replaced through a synced temporary file and a rename, one file per key, and rows of one SQLite
 * table whose connection opens lazily on first use. Every failure becomes an `Error` naming the
 * path or carrying SQLite's message. Temporary names contain ".tmp-", which is what the
 * stale-temporary sweep looks for.
 */
#include "persistence/storage_files.hpp"

#include "model/error.hpp"
#include "model/file_io.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

namespace {

// With XDG_DATA_HOME unset and HOME set to /home/me, `recoveryDirectory` yields
// /home/me/.local/share/lumbra-core; with HOME also unset the base becomes the root folder.
std::filesystem::path xdgDirectory(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Relative values are invalid by the XDG rules and ignored.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value) / "lumbra-core";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / fallback / "lumbra-core";
}

// Reads errno at the moment it is called, so callers that clean up first must restore errno before
// calling it.
[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& path) {
  throw Error(what + " " + path.string() + ": " + std::strerror(errno));
}

void ensureDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("Cannot create " + dir.string() + ": " + ec.message());
}

// Busy and locked codes get a fixed message because another connection holds the database; without
// a handle the generic text for the code is used.
std::string databaseMessage(sqlite3* db, int rc) {
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return "Recovery database is blocked by another window.";
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (message == nullptr || *message == '\0') return "Recovery write failed.";
  return std::string("Recovery database error: ") + message;
}

// Finalizes its statement when the scope ends, also on throw; copying is deleted so finalize runs
// once.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* db, const char* sql) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw Error(databaseMessage(db, rc));
  }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

void exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw Error(databaseMessage(db, rc));
}

} // namespace

std::filesystem::path recoveryDirectory() { return xdgDirectory("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path preferencesDirectory() { return xdgDirectory("XDG_CONFIG_HOME", ".config"); }

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  ensureDirectory(path.parent_path());
  // The temporary sits beside the target so the rename stays within one filesystem, and the
  // process id keeps two processes from sharing a temporary.
  const std::filesystem::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throwErrno("Cannot write", temp);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      // A write that stores zero bytes may leave errno at 0, which is then reported as no space
      // left.
      errno = saved != 0 ? saved : ENOSPC;
      throwErrno("Cannot write", temp);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name pointing
  // at a partial file.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    throwErrno("Cannot write", temp);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throwErrno("Cannot replace", path);
  }
  // The rename itself is durable only once the folder is synced.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is skipped without error; the data is already written and
  // renamed.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::filesystem::path KeyValueStore::pathOf(std::string_view key) const {
  return directory_ / std::string(key);
}

std::optional<std::string> KeyValueStore::get(std::string_view key) const {
  const auto path = pathOf(key);
  std::error_code ec;
  // A failed existence check does not count as absence; the read is attempted instead.
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  return readWholeFile(path.string());
}

void KeyValueStore::set(std::string_view key, std::string_view value) const {
  writeFileAtomically(pathOf(key), value);
}

void KeyValueStore::removeStaleTemporaries() const {
  // Only old ones: a temporary file of a write still in progress elsewhere is young.
  const auto cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  // An error while listing ends the sweep quietly; an error reading one file's time or removing it
  // skips only that file.
  for (std::filesystem::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp-") == std::string::npos) continue;
    std::error_code ignored;
    const auto written = std::filesystem::last_write_time(it->path(), ignored);
    if (!ignored && written < cutoff) std::filesystem::remove(it->path(), ignored);
  }
}

void KeyValueStore::remove(std::string_view key) const {
  const auto path = pathOf(key);
  // A missing file, or a parent that is not a folder, already counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) throwErrno("Cannot remove", path);
}

RecoveryDatabase::RecoveryDatabase(std::filesystem::path directory) : directory_(std::move(directory)) {}

RecoveryDatabase::~RecoveryDatabase() { close(); }

void RecoveryDatabase::close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Returns the cached connection; otherwise opens and configures one and caches it only after every
// step succeeded.
sqlite3* RecoveryDatabase::open() {
  if (db_ != nullptr) return db_;
  ensureDirectory(directory_);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file().c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  try {
    if (rc != SQLITE_OK) throw Error(databaseMessage(db, rc));
    sqlite3_busy_timeout(db, 2000);
    // WAL keeps every committed write across a crash of the program; NORMAL sync is enough for that.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    exec(db, "CREATE TABLE IF NOT EXISTS workspaces (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
    exec(db, "PRAGMA user_version=1");
  } catch (...) {
    sqlite3_close_v2(db); // a failed open is forgotten: the next operation tries again
    throw;
  }
  db_ = db;
  return db_;
}

std::optional<std::string> RecoveryDatabase::read(std::string_view key) {
  sqlite3* db = open();
  Statement st(db, "SELECT value FROM workspaces WHERE key = ?1");
  sqlite3_bind_text(st.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st.stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw Error(databaseMessage(db, rc));
  // Text is fetched before its byte count, the order SQLite needs for a correct length; a NULL
  // value becomes an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 0));
  const int size = sqlite3_column_bytes(st.stmt, 0);
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

void RecoveryDatabase::write(std::string_view key, std::string_view value) {
  sqlite3* db = open();
  // Inserts the key, or replaces only the value when the key exists.
  Statement st(db, "INSERT INTO workspaces (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  sqlite3_bind_text(st.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  // SQLITE_STATIC means SQLite does not copy the value, so the view must stay valid until `st` is
  // finalized at the end of this call; the key is copied.
  sqlite3_bind_text64(st.stmt, 2, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  const int rc = sqlite3_step(st.stmt);
  if (rc != SQLITE_DONE) throw Error(databaseMessage(db, rc));
}

void RecoveryDatabase::remove(std::string_view key) {
  sqlite3* db = open();
  Statement st(db, "DELETE FROM workspaces WHERE key = ?1");
  sqlite3_bind_text(st.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st.stmt);
  if (rc != SQLITE_DONE) throw Error(databaseMessage(db, rc));
}

} // namespace lumbra
