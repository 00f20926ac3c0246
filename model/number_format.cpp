/*
 * Converts doubles to and from decimal text. Output uses the shortest round-trip form from
 * std::to_chars and writes zero as "0". The SVG variants first replace non-finite values with 0
 * and then round to thousandths. parseDecimal accepts one leading '+', requires the whole text to
 * be consumed, and maps out-of-range literals to infinities or zeros.
 */
#include "model/number_format.hpp"

#include <charconv>
#include <cmath>

namespace lumbra {

bool isFiniteNumber(double d) { return std::isfinite(d); }

void appendShortestNumber(std::string& out, double d) {
  // -0.0 compares equal to 0, so it also lands here.
  if (d == 0) {  // both zeros read the same in every consumer; keep "0"
    out += '0';
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, res.ptr);
}

std::string formatNumber(double d) {
  std::string s;
  appendShortestNumber(s, d);
  return s;
}

void appendSvgNumber(std::string& out, double d) {
  if (!std::isfinite(d)) d = 0;
  // For example, 1.23456 becomes 1234.56, rounds to 1235 and is written as "1.235".
  appendShortestNumber(out, std::round(d * 1000) / 1000);
}

std::string svgNumber(double d) {
  std::string s;
  appendSvgNumber(s, d);
  return s;
}

std::optional<double> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double d = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflowing literals are infinities, underflowing ones zero, as a JavaScript reader sees them.
    bool negative = !text.empty() && text.front() == '-';
    auto exp = text.find_first_of("eE");
    bool tiny = exp != std::string_view::npos && exp + 1 < text.size() && text[exp + 1] == '-';
    // For example, "1e999" gives +infinity and "-1e-999" gives -0.0; only the exponent's sign
    // decides which one.
    return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  // Empty text, "1.5x" and a second '+' are all rejected here.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return d;
}

} // namespace lumbra
