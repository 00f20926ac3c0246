/*
 * Reads and writes whole files through POSIX calls, turning every failure into an Error whose
 * message names the path and the reason. Reading refuses non-regular files and enforces a byte
 * limit both before and during the read. Writing goes to a hidden temporary file in the same
 * folder, which is synced and then renamed over the target. Readers therefore see either the old
 * or the new contents, and the target keeps its existing permissions.
 */
#include "model/file_io.hpp"

#include "model/error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

namespace {

std::string reason() { return std::strerror(errno); }

// Closes the descriptor when it goes out of scope, so every throw path releases it.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string folderOf(const std::string& path) {
  auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// Whole mebibytes print as MB, so 16777216 gives "16 MB" and 1000 gives "1000 bytes".
std::string describeSize(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

std::string notRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

} // namespace

std::string readWholeFile(const std::string& path, std::uint64_t maxBytes) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; regular files ignore it.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) throw Error("Could not read " + path + ": " + reason());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw Error("Could not read " + path + ": " + reason());
  // Checking the type after open rejects folders, pipes, devices and sockets with a specific
  // reason.
  if (!S_ISREG(st.st_mode)) throw Error("Could not read " + path + ": " + notRegular(st.st_mode));
  const auto tooLarge = [&] {
    return Error("Could not read " + path + ": it is larger than " + describeSize(maxBytes) +
                 ", the largest file this program reads");
  };
  // The size is checked up front so an oversized file fails before any buffer is reserved.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw tooLarge();
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      throw Error("Could not read " + path + ": " + reason());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) throw tooLarge();
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
  std::string folder = folderOf(path);
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // The temporary file lives in the target's own folder so the rename stays within one filesystem.
  // mkostemp replaces the XXXXXX with a unique suffix.
  std::string temp = folder + "/." + name + ".XXXXXX";
  Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
  if (f.fd < 0) throw Error("Could not write " + path + ": " + reason());
  auto failWith = [&](const std::string& why) {
    ::unlink(temp.c_str());
    throw Error("Could not write " + path + ": " + why);
  };
  struct stat st {};
  mode_t mode = 0644;
  // Keeps the existing file's permission bits. For a new file it uses 0666 minus the umask, which
  // can only be read by setting it and restoring it.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(f.fd, mode);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWith(reason());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) failWith(reason());
  // The descriptor is marked closed before throwing so that Fd does not close it a second time.
  if (::close(f.fd) != 0) {
    f.fd = -1;
    failWith(reason());
  }
  f.fd = -1;
  // The rename replaces the target in one step, and on failure the temporary file is unlinked.
  if (::rename(temp.c_str(), path.c_str()) != 0) failWith(reason());
  // Make the rename itself durable.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Syncing the folder is best effort, and a failure here is not reported.
  if (dir.fd >= 0) ::fsync(dir.fd);
}

} // namespace lumbra
