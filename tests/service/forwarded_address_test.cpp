// Per-client limits behind a front: X-Forwarded-For names the client only when the service was
// told the front's address, and then only its last hop (the one the front added) counts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/curl_client.h"

namespace oravel::testing {
namespace {

// One client address starts at most this many device sign-ins in ten minutes.
constexpr int signInStarts = 60;

int startSignIn(const TestService& service, const std::string& forwardedFor) {
  return curl(service, "/quarrion-api/v1/auth/device",
              {"-X", "POST", "-H", "Content-Type: application/json", "-H", "X-Forwarded-For: " + forwardedFor,
               "--data-binary", R"({"publicKey": "x"})"})
      .status;
}

TEST(ForwardedAddress, LimitsFollowTheForwardedClientOnlyBehindTheTrustedFront) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string nextClient;      // after one client used its quota
    int nextStatus;
  };
  const Case cases[] = {
      // Without a trusted front the header is anyone's word: every request is the TCP peer's.
      {"no front", {}, "198.51.100.2", 429},
      {"another front", {"--trusted-proxy", "127.0.0.9"}, "198.51.100.2", 429},
      // Behind the front each client has its own quota; a hop the client wrote before the
      // front's own does not make it someone else.
      {"the front, another client", {"--trusted-proxy", "127.0.0.1"}, "198.51.100.2", 400},
      {"the front, a client-written hop", {"--trusted-proxy", "127.0.0.1"}, "198.51.100.2, 198.51.100.1", 429},
  };
  for (const auto& c : cases) {
    TestService service(TestService::Transport::plainHttp, true, c.options);
    // The key is refused (400) once the quota check passed; past the quota the answer is 429.
    for (int i = 0; i < signInStarts; ++i) ASSERT_EQ(startSignIn(service, "198.51.100.1"), 400) << c.what << " " << i;
    EXPECT_EQ(startSignIn(service, "198.51.100.1"), 429) << c.what;
    EXPECT_EQ(startSignIn(service, c.nextClient), c.nextStatus) << c.what;
  }
}

}  // namespace
}  // namespace oravel::testing
