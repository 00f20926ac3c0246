// Number text: the shortest decimal form that reads back as the same double.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

[[nodiscard]] bool isFiniteNumber(double d);

/// Appends the shortest round-tripping decimal form of a finite double ("1", "0.1", "1e+21").
void appendShortestNumber(std::string& out, double d);

[[nodiscard]] std::string formatNumber(double d);

/// A coordinate as drawings write it: rounded to 1/1000 unit, shortest form, "0" for −0 and for
/// values that are not finite (an SVG number can be neither "-0" nor "nan").
void appendSvgNumber(std::string& out, double d);
[[nodiscard]] std::string svgNumber(double d);

/// Parses a whole decimal number text ("-1.5e3"); nullopt when any character is left over.
[[nodiscard]] std::optional<double> parseDecimal(std::string_view text);

} // namespace lumbra
