/*
 * Sends each diagnostic line to the calling thread's innermost live DiagnosticCapture, or, when
 * none is active, to standard error under a lock.
 */
#include "model/diagnostics.hpp"

#include <cstdio>
#include <mutex>

namespace lumbra {

namespace {
thread_local DiagnosticCapture* activeCapture = nullptr;
std::mutex stderrMutex;
} // namespace

void writeDiagnostic(std::string_view line) {
  if (activeCapture) {
    activeCapture->lines_.emplace_back(line);
    return;
  }
  std::lock_guard lock(stderrMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// Captures nest like a per-thread stack, and destruction restores the outer one.
DiagnosticCapture::DiagnosticCapture() : previous_(activeCapture) { activeCapture = this; }
DiagnosticCapture::~DiagnosticCapture() { activeCapture = previous_; }

} // namespace lumbra
