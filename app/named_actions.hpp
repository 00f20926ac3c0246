// Store actions by name, as the page's controls (tab bar, tool bar, settings, palette) call them:
// `{ "name": "renameDiagramTab", "args": { "tabId": "tab-1", "name": "Plan" } }`. The names are the
// store's action names; the arguments are checked here, and a bad one is an `Error` that names the
// action and the field.
#pragma once

#include "editor/actions.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace lumbra {

/// Builds one store action from its JSON arguments; throws `Error` for a missing or wrong field.
using ActionBuilder = std::function<Action(const nlohmann::json& args)>;

/// The store actions the page may call by name. Features add theirs to this one table.
class NamedActions {
public:
  NamedActions();
  void add(std::string name, ActionBuilder build) { builders_[std::move(name)] = std::move(build); }
  [[nodiscard]] bool has(std::string_view name) const { return builders_.find(name) != builders_.end(); }
  /// The action for a call; throws `Error` "Unknown action …" or the builder's message.
  [[nodiscard]] Action build(std::string_view name, const nlohmann::json& args) const;

private:
  std::map<std::string, ActionBuilder, std::less<>> builders_;
};

// Argument readers shared by every builder: each throws `Error` naming the action's field.
namespace args {
[[nodiscard]] std::string text(const nlohmann::json& args, std::string_view field);
[[nodiscard]] double number(const nlohmann::json& args, std::string_view field);
[[nodiscard]] bool flag(const nlohmann::json& args, std::string_view field);
[[nodiscard]] std::vector<std::string> texts(const nlohmann::json& args, std::string_view field);
/// A field patch: an object of file field names to file values (null removes the field).
[[nodiscard]] Fields patch(const nlohmann::json& args, std::string_view field);
} // namespace args

} // namespace lumbra
