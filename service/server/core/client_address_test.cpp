/*
 * Runs clientAddress over a table of peers, header lines and front settings, each case naming the
 * rule it checks.
 */
#include "service/server/core/client_address.h"

#include <gtest/gtest.h>

namespace oravel::service {
namespace {

TEST(ClientAddress, TheForwardedHopCountsOnlyFromTheTrustedFront) {
  struct Case {
    const char* what;
    std::string peer;
    std::vector<std::string> forwarded;
    std::string trusted;
    std::string expected;
  };
  const Case cases[] = {
      {"no front configured: the header is the client's own word", "203.0.113.5", {"198.51.100.1"}, "", "203.0.113.5"},
      {"a peer that is not the front", "203.0.113.5", {"198.51.100.1"}, "127.0.0.1", "203.0.113.5"},
      {"the front, one hop", "127.0.0.1", {"198.51.100.1"}, "127.0.0.1", "198.51.100.1"},
      {"the front's hop is the last: earlier ones were sent by the client", "127.0.0.1",
       {"10.0.0.1, 192.0.2.7 ,198.51.100.1"}, "127.0.0.1", "198.51.100.1"},
      {"the last header line holds the front's hop", "127.0.0.1", {"10.0.0.1", "198.51.100.2"}, "127.0.0.1",
       "198.51.100.2"},
      {"IPv6", "::1", {"2001:db8::7"}, "::1", "2001:db8::7"},
      {"the front sent no header", "127.0.0.1", {}, "127.0.0.1", "127.0.0.1"},
      {"not an address", "127.0.0.1", {"198.51.100.1, evil"}, "127.0.0.1", "127.0.0.1"},
      {"an empty last hop", "127.0.0.1", {"198.51.100.1,"}, "127.0.0.1", "127.0.0.1"},
  };
  // The case's description is printed on failure, so a broken rule is named directly.
  for (const auto& c : cases) EXPECT_EQ(clientAddress(c.peer, c.forwarded, c.trusted), c.expected) << c.what;
}

}  // namespace
}  // namespace oravel::service
