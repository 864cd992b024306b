/*
 * Returns the what() of a std::exception thrown by a call, or "" otherwise.
 */
#include "tests/support/failure.h"

#include <exception>

namespace oravel::testing {

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace oravel::testing
