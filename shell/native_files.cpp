/*
 * Writes a file by filling a temporary file next to it and renaming that over the target, reads
 * whole files through the model's reader, and decodes percent-escaped request paths.
 * writeFileAtomic follows a symbolic link to the real file and keeps its permission bits. On every
 * early throw, TemporaryFile closes and deletes the temporary. Only after a successful rename does
 * the writer let go of the temporary and sync the folder.
 */
#include "shell/native_files.hpp"

#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra::shell {

namespace {

std::string systemError(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Folder part of a path: "a.txt" gives ".", "/a" gives "/", and "/x/y.txt" gives "/x".
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes the descriptor and removes the temporary file unless released.
struct TemporaryFile {
  int fd = -1;
  std::string path;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

} // namespace

void writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) throw Error("Could not write the file: no path was given.");
  // A symbolic link keeps pointing at the same file: write next to its target instead.
  std::string target = path;
  // realpath fails for a file that does not exist yet, so a new file keeps the path as given.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  mode_t mode = 0666;
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // An existing file keeps its permission and special bits; a new file starts from 0666.
  if (exists) mode = existing.st_mode & 07777;

  TemporaryFile temp;
  temp.path = folderOf(target) + "/.lumbra-write-XXXXXX";
  // mkstemp fills in the XXXXXX in place. The temporary sits in the target's own folder, so the
  // rename stays on one file system.
  temp.fd = ::mkstemp(temp.path.data());
  if (temp.fd < 0) {
    const int error = errno;
    temp.path.clear();
    throw Error(systemError("Could not write", path, error));
  }
  if (exists) {
    (void)::fchmod(temp.fd, mode);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once. A new file
    // gets 0666 minus the mask, as an ordinary create would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(temp.fd, mode & ~mask);
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(temp.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // An interrupted write is retried; a short write continues from the bytes already written.
      if (errno == EINTR) continue;
      throw Error(systemError("Could not write", path, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd) != 0) throw Error(systemError("Could not write", path, errno));
  const int fd = temp.fd;
  // The descriptor is cleared before close so that the destructor does not close it a second time
  // when close fails.
  temp.fd = -1;
  if (::close(fd) != 0) throw Error(systemError("Could not write", path, errno));
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    throw Error(systemError("Could not write", path, errno));
  // After the rename the temporary name no longer exists; clearing it stops the destructor from
  // unlinking anything.
  temp.path.clear();
  // The rename is durable only once the folder's entry is on disk.
  const int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
  // The engine's one whole-file read: regular files only, within the size limit.
  const std::string bytes = ::lumbra::readWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '%') {
      const bool complete = i + 2 < text.size();
      const int high = complete ? asciiHexValue(text[i + 1]) : -1;
      const int low = complete ? asciiHexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) throw Error("The file path of the request is not correctly encoded.");
      ch = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Both "%00" and a literal NUL are refused, since a C path would end at that byte.
    if (ch == '\0') throw Error("The file path of the request is not correctly encoded.");
    out.push_back(ch);
  }
  return out;
}

} // namespace lumbra::shell
