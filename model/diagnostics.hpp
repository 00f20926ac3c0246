// Diagnostic lines on standard error ("[lumbra] ...", "[launcher] ...").
//
// Every warning the engine writes goes through `writeDiagnostic`, so tests can capture the exact
// lines with a `DiagnosticCapture` instead of scraping standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// Writes one diagnostic line (the caller includes the prefix, such as "[lumbra] ").
void writeDiagnostic(std::string_view line);

/// While alive, diagnostic lines of this thread are collected here instead of being printed.
class DiagnosticCapture {
public:
  DiagnosticCapture();
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

private:
  friend void writeDiagnostic(std::string_view line);
  std::vector<std::string> lines_;
  DiagnosticCapture* previous_;
};

} // namespace lumbra
