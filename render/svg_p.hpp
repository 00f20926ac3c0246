// Internal helpers for writing SVG text: numbers and attributes (text goes through appendXmlEscaped).
#pragma once

#include "model/number_format.hpp"
#include "model/xml_text.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace lumbra::svg {

/// A coordinate rounded to 1/1000 unit, shortest form, never "-0".
inline void appendNum(std::string& out, double v) { appendSvgNumber(out, v); }
[[nodiscard]] inline std::string num(double v) { return svgNumber(v); }

/// ` name="value"` with the value escaped.
inline void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendXmlEscaped(out, value);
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
