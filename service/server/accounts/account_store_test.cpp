// What the account store keeps over time: expired rows go, pruning stays cheap at any size, a
// replayed proof nonce is refused as long as its proof could be accepted, and renewals from two
// processes on one database cannot both rotate the same refresh token.
#include "service/server/accounts/account_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/postgres_cluster.h"
#include "tests/support/temp_folder.h"

namespace oravel::service {
namespace {

using oravel::testing::TempFolder;

constexpr std::int64_t start = 1'800'000'000;

// The cases below run on both stores: SQLite files and a PostgreSQL database.
class AccountStoreTest : public ::testing::TestWithParam<testing::StoreBackend> {
 protected:
  TempFolder folder{"account-store"};
  const StoreLocation location = testing::storeLocation(GetParam(), folder.path());
};

TEST_P(AccountStoreTest, DeviceSignInsAreDeletedSomeTimeAfterTheyExpire) {
  AccountStore store(location, 1024);
  const std::string key(87, 'k');
  for (int i = 0; i < 50; ++i) store.beginDeviceLogin(key, start, 600);
  const auto first = store.beginDeviceLogin(key, start, 600);
  EXPECT_EQ(store.deviceLoginCount(), 51);
  // Expired but still told as such to a launcher that polls it.
  store.beginDeviceLogin(key, start + 700, 600);
  const auto expired = store.deviceLogin(first.at("deviceId"), first.at("deviceSecret"), start + 700);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->state, "expired");
  // Ten minutes later they are gone; the newer one stays.
  store.beginDeviceLogin(key, start + 1201, 600);
  EXPECT_EQ(store.deviceLoginCount(), 2);
  EXPECT_FALSE(store.deviceLogin(first.at("deviceId"), first.at("deviceSecret"), start + 1201));
}

TEST(AccountStore, ExpiringRowsArePrunedThroughAnIndex) {
  TempFolder folder("account-store");
  { AccountStore store(folder / "accounts.sqlite", 1024); }
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder / "accounts.sqlite").c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  for (const char* prune : {"DELETE FROM proof_nonces WHERE seen_at < 1", "DELETE FROM device_logins WHERE expires_at <= 1",
                            "DELETE FROM email_verifications WHERE expires_at <= 1"}) {
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, (std::string("EXPLAIN QUERY PLAN ") + prune).c_str(), -1, &plan, nullptr),
              SQLITE_OK);
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)) + std::string("; ");
    sqlite3_finalize(plan);
    EXPECT_NE(steps.find("USING"), std::string::npos) << prune << ": " << steps;  // not a scan of the table
    EXPECT_EQ(steps.find("SCAN"), std::string::npos) << prune << ": " << steps;
  }
  sqlite3_close(database);
}

TEST_P(AccountStoreTest, ANonceIsRefusedAgainWhileItsProofCouldStillBeAccepted) {
  AccountStore store(location, 1024);
  const std::string key(87, 'k');
  EXPECT_TRUE(store.rememberNonce(key, "n1", start, 300));
  // Other requests meanwhile prune (at most once a second) without taking it away.
  for (std::int64_t t = start; t <= start + 600; t += 37) {
    EXPECT_TRUE(store.rememberNonce(key, "other-" + std::to_string(t), t, 300));
    EXPECT_FALSE(store.rememberNonce(key, "n1", t, 300)) << t - start;
  }
  // A proof made at `start` is refused from start + 300 on; its nonce may then go.
  EXPECT_TRUE(store.rememberNonce(key, "x", start + 601, 300));
  EXPECT_TRUE(store.rememberNonce(key, "n1", start + 601, 300));
}

TEST_P(AccountStoreTest, ConcurrentRenewalsInTwoProcessesNeverBothRotateOneToken) {
  AccountStore first(location, 1024);
  AccountStore second(location, 1024);  // as another service process would open it
  const auto account = first.createAccount("renata", "password-1", true);
  ASSERT_TRUE(account);
  const auto login = first.beginDeviceLogin(std::string(87, 'k'), start, 600);
  ASSERT_TRUE(first.decideDeviceLogin(login.at("userCode"), account->id, start));
  auto tokens = first.completeDeviceLogin(login.at("deviceId"), start, 3600);
  ASSERT_TRUE(tokens);
  for (int round = 0; round < 100; ++round) {
    // One renewal and its resend (the same request), each in its own process, at the same time.
    const std::string requestId = "request-" + std::to_string(round);
    IssuedTokens issued[2];
    RefreshOutcome outcomes[2];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        outcomes[i] = (i == 0 ? first : second).refresh(tokens->session, tokens->refreshToken, requestId, start, 3600, issued[i]);
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(outcomes[0], RefreshOutcome::renewed) << round;
    ASSERT_EQ(outcomes[1], RefreshOutcome::renewed) << round;
    // One pair lives: the one given last, whose refresh token renews again.
    const bool firstLives = first.sessionByToken(issued[0].token).has_value();
    const bool secondLives = first.sessionByToken(issued[1].token).has_value();
    ASSERT_NE(firstLives, secondLives) << round;
    tokens = firstLives ? issued[0] : issued[1];
  }
  ASSERT_TRUE(first.sessionById(tokens->session));
}

TEST_P(AccountStoreTest, BrowserSessionsEndWhenIdleAndTheLeastRecentlyUsedMakesRoom) {
  AccountStore store(location, 1024);
  constexpr std::int64_t idle = 3'600'000;
  const std::int64_t t = start * 1000;
  std::string account;
  for (int i = 0; i < 3; ++i) store.addWebSession("s" + std::to_string(i), "account-" + std::to_string(i), t + i, idle, 3);
  EXPECT_EQ(store.useWebSession("s0", t + 10, idle, account), WebSessionStore::Found::live);  // s1 is now the oldest
  EXPECT_EQ(account, "account-0");
  store.addWebSession("s3", "account-3", t + 20, idle, 3);
  EXPECT_EQ(store.webSessionCount(), 3u);
  EXPECT_EQ(store.useWebSession("s1", t + 21, idle, account), WebSessionStore::Found::none);
  EXPECT_EQ(store.useWebSession("s2", t + 22, idle, account), WebSessionStore::Found::live);
  // An hour without use ends a session: it is told apart once, then forgotten.
  EXPECT_EQ(store.useWebSession("s3", t + 20 + idle, idle, account), WebSessionStore::Found::ended);
  EXPECT_EQ(store.useWebSession("s3", t + 21 + idle, idle, account), WebSessionStore::Found::none);
  store.endWebSession("s2");
  EXPECT_EQ(store.useWebSession("s2", t + 23, idle, account), WebSessionStore::Found::none);
}

TEST_P(AccountStoreTest, FailuresCountWithinTheirWindowAndOnlyTheNewestAreKept) {
  AccountStore first(location, 1024);
  AccountStore second(location, 1024);  // another process on the same database
  const std::int64_t t = start * 1000;
  for (int i = 0; i < 7; ++i) (i % 2 == 0 ? first : second).addFailure("web", "address:a", t + i, 1000, 5);
  EXPECT_EQ(first.recentFailures("web", "address:a", t + 10), 5u);  // bounded to what decides
  EXPECT_EQ(second.recentFailures("web", "address:b", t + 10), 0u);
  EXPECT_EQ(second.recentFailures("other", "address:a", t + 10), 0u);
  // The newest five were made at t+2 … t+6: they leave the window one by one.
  EXPECT_EQ(second.recentFailures("web", "address:a", t + 1003), 3u);  // t+2 and t+3 have left
  EXPECT_EQ(second.recentFailures("web", "address:a", t + 1006), 0u);
  first.addFailure("web", "address:a", t + 2000, 1000, 5);
  first.clearFailures("web", "address:a");
  EXPECT_EQ(second.recentFailures("web", "address:a", t + 2001), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountStoreTest,
                         ::testing::Values(testing::StoreBackend::sqlite, testing::StoreBackend::postgres),
                         [](const auto& info) { return testing::backendName(info.param); });

}  // namespace
}  // namespace oravel::service
