// Expected failures carry a user-readable message; validation failures also carry every issue.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace lumbra {

/// An expected failure whose message can be shown to the user as it stands.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// One step of a key path: a map key or a list index.
using PathSegment = std::variant<std::string, std::size_t>;

struct Issue {
  std::vector<PathSegment> path;
  std::string message;
  bool operator==(const Issue&) const = default;
};

/// "tabs.0.diagram.shapes.3.kind" (segments joined by ".").
[[nodiscard]] std::string formatPath(const std::vector<PathSegment>& path);

/// A value that broke the document rules; `issues` lists every violation found.
class ValidationError : public Error {
public:
  explicit ValidationError(std::vector<Issue> issues);
  [[nodiscard]] const std::vector<Issue>& issues() const { return issues_; }

private:
  std::vector<Issue> issues_;
};

} // namespace lumbra
