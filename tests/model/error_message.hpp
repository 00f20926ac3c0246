// The message of the Error a call throws, for tests that compare messages exactly.
#pragma once

#include "model/error.hpp"

#include <functional>
#include <string>

namespace lumbra::test {

inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

} // namespace lumbra::test
