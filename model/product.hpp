// The product's compiled-in name and version.
#pragma once

#include <string_view>

namespace lumbra {

inline constexpr std::string_view productName = "Lumbra Core";
inline constexpr std::string_view productVersion = "1.7.16";

} // namespace lumbra
