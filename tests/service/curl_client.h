#pragma once
// Requests to the test service made by the curl program, an independent HTTP client.
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_service.h"

namespace oravel::testing {

struct CurlAnswer {
  int exitCode = -1;  // curl's own code: 0, 18 for a body cut short, …
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// GET (or whatever `options` say, e.g. {"-X", "POST", "--data-binary", "@file"}) of
// service.origin() + path, trusting only the service's test CA; redirects are not followed.
CurlAnswer curl(const TestService& service, const std::string& path, const std::vector<std::string>& options = {});

}  // namespace oravel::testing
