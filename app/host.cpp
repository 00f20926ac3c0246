/*
 * Default file reads and writes for a host: the work runs synchronously on the calling thread, and
 * any std::exception is caught and turned into an error message.
 */
#include "app/host.hpp"

#include "model/file_io.hpp"

#include <exception>

namespace lumbra {

void Host::readFile(const std::string& path, std::function<void(FileRead)> done) {
  FileRead read;
  try {
    read.bytes = readWholeFile(path);
  } catch (const std::exception& e) {
    read.error = e.what();
  }
  // The callback goes through post instead of being called directly, so it never runs inside this
  // call and still arrives later on the engine's thread.
  post([done = std::move(done), read = std::move(read)]() mutable { done(std::move(read)); });
}

void Host::writeFile(const std::string& path, std::string bytes,
                     std::function<void(std::optional<std::string> error)> done) {
  std::optional<std::string> error;
  try {
    writeFileAtomically(path, bytes);
  } catch (const std::exception& e) {
    error = e.what();
  }
  post([done = std::move(done), error = std::move(error)] { done(error); });
}

} // namespace lumbra
