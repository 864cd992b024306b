/*
 * Checks the password string round trip at two costs, and which scrypt costs are allowed.
 */
#include "service/server/accounts/account_crypto.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace oravel::service {
namespace {

TEST(PasswordHash, EachHashNamesItsCostAndVerifiesWhateverTheCurrentOne) {
  for (const std::uint64_t cost : {std::uint64_t{1024}, defaultScryptCost}) {
    SCOPED_TRACE(cost);
    const std::string stored = hashPassword("correct horse", cost);
    // rfind from position 0 answering 0 means the string starts with the prefix.
    EXPECT_EQ(stored.rfind("scrypt$" + std::to_string(cost) + "$8$1$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_TRUE(passwordMatches(stored, "correct horse"));
    EXPECT_FALSE(passwordMatches(stored, "correct horsf"));
    EXPECT_FALSE(passwordMatches(stored, ""));
    EXPECT_NE(hashPassword("correct horse", cost), stored);  // a fresh salt each time
  }
}

TEST(PasswordHash, OnlyPowersOfTwoFrom1024To32768AreAllowedCosts) {
  const struct {
    std::uint64_t cost;
    bool allowed;
  } cases[] = {{0, false},    {512, false},   {1000, false}, {1024, true},   {2048, true},
               {16384, true}, {24576, false}, {32768, true}, {65536, false}, {std::uint64_t{1} << 40, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedScryptCost(c.cost), c.allowed) << c.cost;
    if (!c.allowed) {
      EXPECT_THROW(hashPassword("x", c.cost), std::invalid_argument) << c.cost;
    }
  }
}

}  // namespace
}  // namespace oravel::service
