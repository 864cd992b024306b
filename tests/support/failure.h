#pragma once
// What a call fails with, for tests that compare error messages.
#include <functional>
#include <string>

namespace oravel::testing {

// The what() of the std::exception `call` throws, or "" when it returns normally. Anything
// thrown that is not a std::exception goes on to the caller.
std::string failureOf(const std::function<void()>& call);

}  // namespace oravel::testing
