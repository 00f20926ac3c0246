/*
 * Turns key paths into dotted text and builds the one-line summary that a ValidationError carries
 * beside its full issue list.
 */
#include "model/error.hpp"

namespace lumbra {

// Indices print in decimal, so {"shapes", 3, "kind"} gives "shapes.3.kind".
std::string formatPath(const std::vector<PathSegment>& path) {
  std::string out;
  for (const auto& seg : path) {
    if (!out.empty()) out += '.';
    if (const auto* key = std::get_if<std::string>(&seg)) out += *key;
    else out += std::to_string(std::get<std::size_t>(seg));
  }
  return out;
}

namespace {
// At most five issues are shown, each with its path when that is non-empty. Seven issues show
// five, then "; and 2 more". An empty list yields just "Invalid diagram".
std::string summarise(const std::vector<Issue>& issues) {
  std::string text = "Invalid diagram";
  std::size_t shown = 0;
  for (const auto& issue : issues) {
    text += shown == 0 ? ": " : "; ";
    std::string path = formatPath(issue.path);
    text += path.empty() ? issue.message : path + ": " + issue.message;
    if (++shown == 5 && issues.size() > 5) {
      text += "; and " + std::to_string(issues.size() - 5) + " more";
      break;
    }
  }
  return text;
}
} // namespace

ValidationError::ValidationError(std::vector<Issue> issues) : Error(summarise(issues)), issues_(std::move(issues)) {}

} // namespace lumbra
