// Internal helpers for writing SVG text: numbers, escaping, attributes.
#pragma once

#include "model/number_format.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace lumbra::svg {

/// A coordinate rounded to 1/1000 unit, shortest form, never "-0".
inline void appendNum(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0;
  double r = std::round(v * 1000) / 1000;
  if (r == 0) r = 0;
  appendShortestNumber(out, r);
}
[[nodiscard]] inline std::string num(double v) {
  std::string s;
  appendNum(s, v);
  return s;
}

/// Text escaped for XML; control characters that XML cannot carry are left out (a label with
/// one would otherwise make the whole drawing unreadable).
inline void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
}
[[nodiscard]] inline std::string escape(std::string_view text) {
  std::string s;
  appendEscaped(s, text);
  return s;
}

/// ` name="value"` with the value escaped.
inline void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value);
  out += '"';
}
inline void attr(std::string& out, std::string_view name, double value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendNum(out, value);
  out += '"';
}

} // namespace lumbra::svg
