// JSON text read by the editor's reader against the JSON library's own tree: the same text must be
// accepted by both or refused by both, and what is read must be the same values in the same order.
#include "model/error.hpp"
#include "model/value.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

lumbra::Value fromTree(const nlohmann::ordered_json& j) {
  using lumbra::Value;
  switch (j.type()) {
  case nlohmann::json::value_t::null: return Value();
  case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
  case nlohmann::json::value_t::number_integer: return Value(static_cast<double>(j.get<std::int64_t>()));
  case nlohmann::json::value_t::number_unsigned: return Value(static_cast<double>(j.get<std::uint64_t>()));
  case nlohmann::json::value_t::number_float: return Value(j.get<double>());
  case nlohmann::json::value_t::string: return Value(j.get<std::string>());
  case nlohmann::json::value_t::array: {
    lumbra::ValueList items;
    for (const auto& item : j) items.push_back(fromTree(item));
    return Value(std::move(items));
  }
  case nlohmann::json::value_t::object: {
    lumbra::Fields fields;
    for (const auto& [key, item] : j.items()) fields.emplace_back(key, fromTree(item));
    return Value(std::move(fields));
  }
  default: std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string ours;
  try {
    ours = lumbra::toJson(lumbra::fromJsonText(text));
  } catch (const lumbra::Error& e) {
    if (std::string_view(e.what()).find("nested deeper") != std::string_view::npos) return 0;
    ours = "refused";
  }
  std::string theirs;
  try {
    theirs = lumbra::toJson(fromTree(nlohmann::ordered_json::parse(text.begin(), text.end())));
  } catch (const nlohmann::json::exception&) {
    theirs = "refused";
  }
  if (ours != theirs) std::abort();
  return 0;
}
