#include "model/error.hpp"
#include "model/value.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace lumbra {

namespace {

// Objects keep the text's key order, so a record read back lists its fields as written.
using OrderedJson = nlohmann::ordered_json;

// Text from outside (the clipboard) may nest without end; the conversion below recurses.
constexpr int kMaxJsonDepth = 256;

Value fromJson(const OrderedJson& j) {
  switch (j.type()) {
  case OrderedJson::value_t::null: return Value();
  case OrderedJson::value_t::boolean: return Value(j.get<bool>());
  case OrderedJson::value_t::number_integer: return Value(static_cast<double>(j.get<std::int64_t>()));
  case OrderedJson::value_t::number_unsigned: return Value(static_cast<double>(j.get<std::uint64_t>()));
  case OrderedJson::value_t::number_float: return Value(j.get<double>());
  case OrderedJson::value_t::string: return Value(j.get<std::string>());
  case OrderedJson::value_t::array: {
    ValueList list;
    list.reserve(j.size());
    for (const auto& item : j) list.push_back(fromJson(item));
    return Value(std::move(list));
  }
  case OrderedJson::value_t::object: {
    Fields fields;
    fields.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) fields.emplace_back(it.key(), fromJson(it.value()));
    return Value(std::move(fields));
  }
  default: return Value();
  }
}

} // namespace

Value fromJsonText(std::string_view text) {
  try {
    const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, OrderedJson&) {
      if (depth > kMaxJsonDepth)
        throw Error("Not valid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      return true;
    };
    return fromJson(OrderedJson::parse(text.begin(), text.end(), limitDepth));
  } catch (const nlohmann::json::exception& e) {
    throw Error(std::string("Not valid JSON: ") + e.what());
  }
}

} // namespace lumbra
