// The account client against the reference service: its queue, retries, renewal and sign-in.
#include "launcher/online/client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/online/credentials.h"
#include "launcher/online/test_account_service.h"
#include "launcher/online/test_user_config.h"
#include "tests/support/failure.h"
#include "tests/support/temp_folder.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::failureOf;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh reference account service and a temporary state folder; session.json in
// it is the client's credentials file.
class AccountClient : public ::testing::Test {
 protected:
  testing::TestUserConfig config;
  testing::TestAccountService accounts;
  oravel::testing::TempFolder state{"online-client"};
  fs::path folder = state / "online";
  fs::path session = folder / "session.json";

  std::unique_ptr<Client> client(std::chrono::milliseconds signInLifetime = defaultSignInLifetime) {
    // allowLocal is true so that the loopback URL of the reference service is accepted.
    return std::make_unique<Client>(session, accounts.baseUrl(), true, signInLifetime);
  }

  // Waits until the service has received `count` requests of `path` (below the base).
  void awaitRequests(const std::string& path, int count) {
    // Polls every 10 ms for up to 20 s, then fails the test if the count was not reached.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (accounts.count(path) < count && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(accounts.count(path), count) << path;
  }

  // The replies that come within `period`.
  static std::vector<Reply> during(Client& client, std::chrono::milliseconds period) {
    std::this_thread::sleep_for(period);
    return client.take();
  }

  static int countOf(const std::vector<Reply>& replies, const std::string& key) {
    int seen = 0;
    for (const auto& reply : replies) seen += reply.key == key;
    return seen;
  }

  // Replies until one has `key` (that one included), or the time is up.
  static std::vector<Reply> collect(Client& client, const std::string& key, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::vector<Reply> all;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      for (auto& reply : client.take()) {
        const bool found = reply.key == key;
        all.push_back(std::move(reply));
        if (found) return all;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no reply \"" << key << "\"";
    return all;
  }

  static const Reply* find(const std::vector<Reply>& replies, const std::string& key) {
    for (const auto& reply : replies) if (reply.key == key) return &reply;
    return nullptr;
  }
};

TEST_F(AccountClient, OnlyTheDefaultServiceOrALoopbackOneIsAccepted) {
  struct Case {
    std::string url;
    bool allowLocal;
    bool accepted;
  };
  const std::string port = accounts.baseUrl().substr(0, accounts.baseUrl().find("/quarrion-api"));
  // The cases cover the exact default URL and a loopback URL with and without allowLocal. They
  // also cover loopback URLs without a port, with a host name, with a trailing slash or with a
  // query, and another host with another version.
  const Case cases[] = {
      {defaultAccountBaseUrl(), false, true},
      {accounts.baseUrl(), true, true},
      {accounts.baseUrl(), false, false},
      {"http://127.0.0.1/quarrion-api/v1", true, false},
      {"http://localhost:8080/quarrion-api/v1", true, false},
      {"http://127.0.0.1:8080/quarrion-api/v1/", true, false},
      {"https://updates.oravel-games.com/quarrion-api/v2", false, false},
      {"http://127.0.0.1:8080/quarrion-api/v1?x", true, false},
  };
  for (const auto& c : cases) {
    // Constructing the client is enough, because the URL check comes before the worker starts; an
    // accepted URL yields an empty failure text.
    const std::string failure = failureOf([&] { Client probe(session, c.url, c.allowLocal); });
    EXPECT_EQ(failure, c.accepted ? "" : "Serveur de comptes non autorisé") << c.url;
  }
}

TEST_F(AccountClient, ItStaysSilentWithoutCredentialsAndAsksMeFirstWithThem) {
  {
    auto idle = client();
    // With no stored token nothing is queued, so flush(0) succeeds at once.
    EXPECT_TRUE(idle->flush(0));
    // Longer than the 150 ms idle wake, yet no refresh starts without a token.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(idle->take().empty());
    EXPECT_TRUE(accounts.service.requests().empty());
  }
  // Nineteen characters are one short of the minimum, and the dot falls outside the allowed
  // characters, so both tokens are ignored.
  for (const std::string& token : {std::string(19, 'a'), std::string(30, 'a') + ".b"}) {
    writeCredentials(session, {{"token", token}});
    auto ignored = client();
    // Nothing was queued, so flush returns true and no reply comes.
    EXPECT_TRUE(ignored->flush(5000));
    EXPECT_TRUE(ignored->take().empty()) << token;
  }
  accounts.createAccount("hugo");
  accounts.signIn(folder, "hugo");
  auto signedIn = client();
  // The stored token makes "me" the first reply, well before the first idle refresh at 10 s.
  const auto replies = collect(*signedIn, "me");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[0].body.at("user").at("username"), "hugo");
}

TEST_F(AccountClient, SignsInThroughTheDeviceFlowAndOut) {
  const std::string id = accounts.createAccount("ines");
  auto account = client();
  EXPECT_FALSE(account->hasSession());
  account->browserLogin(true);
  // The begin reply carries the user code, but not the device secret.
  auto replies = collect(*account, "device_begin");
  const Reply& begun = replies.back();
  ASSERT_EQ(begun.status, 200) << begun.message;
  EXPECT_FALSE(begun.body.contains("deviceSecret"));
  EXPECT_EQ(begun.body.at("createAccount"), true);
  // Approves the user code on the reference service, as the player would in the browser.
  accounts.service.controlPost("/_test/device/approve", {{"userCode", begun.body.at("userCode")},
                                                         {"username", "ines"},
                                                         {"password", testing::testPassword}});
  // The next poll, at most 3 s later, brings the session, which is written to session.json before
  // the reply is filed.
  replies = collect(*account, "device_token");
  ASSERT_EQ(replies.back().status, 200) << replies.back().message;
  EXPECT_EQ(readCredentials(session).at("token"), replies.back().body.at("token"));
  EXPECT_TRUE(account->hasSession());
  // A new client reads the written token when it is constructed.
  EXPECT_TRUE(client()->hasSession()) << "a client made later finds the stored session";

  account->request("me", "GET", "/me", json::object());
  replies = collect(*account, "me");
  EXPECT_EQ(replies.back().body.at("user").at("id"), id);

  // A logout sent through request is answered; on success it deletes session.json and drops the
  // token.
  account->request("logout", "POST", "/accounts/logout", json::object());
  replies = collect(*account, "logout");
  EXPECT_EQ(replies.back().status, 200);
  EXPECT_FALSE(fs::exists(session));
  EXPECT_FALSE(account->hasSession());
  // Without a token the request still goes out, and the service answers 401.
  account->request("me", "GET", "/me", json::object());
  replies = collect(*account, "me");
  EXPECT_EQ(replies.back().status, 401);
}

TEST_F(AccountClient, TheQueueHoldsAtMost256Requests) {
  // A route of the service, so that the stall applies (an unknown path is answered 404 at once).
  accounts.service.setFault({{"path", "/quarrion-api/v1/accounts/logout"}, {"kind", "stall"}, {"ms", 3000}});
  auto account = client();
  account->request("slow", "POST", "/accounts/logout", json::object());
  // Until the worker has taken it off the queue and the service holds it: the queue is then empty.
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (accounts.count("/accounts/logout") == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(accounts.count("/accounts/logout"), 1);
  // Exactly 256 fit while the worker holds the stalled request.
  for (int i = 0; i < 256; ++i) account->request("n" + std::to_string(i), "POST", "/nowhere", json::object());
  EXPECT_EQ(failureOf([&] { account->request("one-more", "POST", "/nowhere", json::object()); }),
            "Connexion en attente : trop d’actions non acquittées");
  // The worker is busy and the queue is full, so a zero wait reports that it is not drained.
  EXPECT_FALSE(account->flush(0));
}

TEST_F(AccountClient, RetriesGetsWithBackOffButNeverRepeatsAPost) {
  accounts.createAccount("jules");
  accounts.signIn(folder, "jules");
  auto account = client();
  // Waits out the start-up "me" and clears the record, so the counts below start at zero.
  collect(*account, "me");
  accounts.service.clearRequests();

  // Three 500s, then the answer: waits of 500, 1000 and 2000 ms, one connection notice.
  accounts.service.setFault({{"path", "/quarrion-api/v1/friends"}, {"kind", "status"}, {"status", 500}, {"times", 3}});
  const auto start = Clock::now();
  account->request("friends", "GET", "/friends", json::object());
  auto replies = collect(*account, "friends");
  // Pauses of 500, 1000 and 2000 ms add up to at least 3500 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3500));
  ASSERT_EQ(replies.size(), 2u);
  // Three failures within 5 s give a single connection notice.
  EXPECT_EQ(replies[0].key, "connection");
  EXPECT_EQ(replies[0].status, 0);
  EXPECT_EQ(replies[1].status, 200);
  // The original request plus three retries.
  EXPECT_EQ(accounts.count("/friends"), 4);

  // A POST that meets a 500 is answered with it; one whose answer is cut is not sent again.
  accounts.service.setFault({{"path", "/quarrion-api/v1/accounts/logout"}, {"kind", "status"}, {"status", 500}, {"times", 1}});
  account->request("logout", "POST", "/accounts/logout", {{"why", "test"}});
  replies = collect(*account, "logout");
  // A POST is not retryable, so its 500 is the reply, and the body that was sent comes back with
  // it.
  EXPECT_EQ(replies.back().status, 500);
  EXPECT_EQ(replies.back().body, json({{"why", "test"}}));
  // Cuts the answer after 3 bytes: a transport failure without an HTTP status.
  accounts.service.setFault({{"path", "/quarrion-api/v1/accounts/logout"}, {"kind", "cut"}, {"bytes", 3}});
  account->request("logout", "POST", "/accounts/logout", {{"why", "cut"}});
  replies = collect(*account, "logout");
  EXPECT_EQ(replies.back().status, 0);
  EXPECT_EQ(replies.back().message, "Réponse interrompue");
  EXPECT_EQ(replies.back().body, json({{"why", "cut"}}));
  // One request for each logout: neither was sent again.
  EXPECT_EQ(accounts.count("/accounts/logout"), 2);
}

TEST_F(AccountClient, AStalledOrCutAnswerToAGetIsTriedAgain) {
  accounts.createAccount("karim");
  accounts.signIn(folder, "karim");
  // The "me" answer stalls 6 s once, and the first challenges answer is cut before any byte
  // arrives.
  accounts.service.setFault({{{"path", "/quarrion-api/v1/me"}, {"kind", "stall"}, {"ms", 6000}, {"times", 1}},
                             {{"path", "/quarrion-api/v1/challenges"}, {"kind", "cut"}, {"bytes", 0}, {"times", 1}}});
  auto account = client();
  // 30 s leaves room for the stall and the retry pauses.
  auto replies = collect(*account, "me", std::chrono::seconds(30));
  ASSERT_NE(find(replies, "connection"), nullptr);
  // Nothing came for 4 s.
  EXPECT_EQ(find(replies, "connection")->message, "Connexion interrompue ; nouvelle tentative automatique.");
  EXPECT_EQ(replies.back().status, 200);
  account->request("challenges", "GET", "/challenges", json::object());
  replies = collect(*account, "challenges");
  EXPECT_EQ(replies.back().status, 200);
  // The cut request and its retry.
  EXPECT_EQ(accounts.count("/challenges"), 2);
}

TEST_F(AccountClient, TheDestructorReturnsAtOnceDuringABackOffWait) {
  accounts.createAccount("lea");
  accounts.signIn(folder, "lea");
  // Every friends request fails with 503, so the GET keeps being retried.
  accounts.service.setFault({{"path", "/quarrion-api/v1/friends"}, {"kind", "status"}, {"status", 503}});
  auto account = client();
  account->request("friends", "GET", "/friends", json::object());
  while (accounts.count("/friends") < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the 4 s wait
  const auto start = Clock::now();
  account.reset();
  // Stopping ends the pause at once, so destruction takes far less than the remaining wait.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(AccountClient, RefreshesFriendsAndChallengesWhenIdle) {
  accounts.createAccount("marc");
  accounts.signIn(folder, "marc");
  auto account = client();
  // After "me" the worker idles: the refresh at 10 s fetches friends, and the next, 5 s later,
  // fetches challenges.
  collect(*account, "me");
  const auto replies = collect(*account, "challenges", std::chrono::seconds(30));
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[replies.size() - 2].key, "friends");
  EXPECT_EQ(replies.back().key, "challenges");
}

TEST_F(AccountClient, ATokenNearExpiryIsRenewedOnceAcrossThreadsAndProcesses) {
  accounts.createAccount("nora");
  accounts.setTokenLifetime(20);  // within the 30 s margin: every use wants a renewal
  const json first = accounts.signIn(folder, "nora");
  accounts.setTokenLifetime(3600);
  // The pipe holds the child back until the parent's clients exist, so all three start their
  // renewals close together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();  // before any client thread exists
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    ::close(go[1]);
    // A failed read exits with 2, which tells a broken start from a failed request.
    const bool started = ::read(go[0], &byte, 1) == 1;
    int code = 1;
    try {
      Client other(session, accounts.baseUrl(), true);
      other.flush(20000);
      // The exit code is 0 only if the child's "me" succeeded.
      for (const auto& reply : other.take()) if (reply.key == "me" && reply.status == 200) code = 0;
    } catch (...) {
    }
    ::_exit(started ? code : 2);
  }
  ::close(go[0]);
  {
    auto one = client();
    auto two = client();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    EXPECT_EQ(collect(*one, "me").back().status, 200);
    EXPECT_EQ(collect(*two, "me").back().status, 200);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Three clients in two processes shared a single renewal.
  EXPECT_EQ(accounts.count("/auth/refresh"), 1);
  const json now = readCredentials(session);
  EXPECT_NE(now.at("token"), first.at("token"));
  // No renewal is left half finished in the stored credentials.
  EXPECT_FALSE(now.contains("refreshRequestId"));
}

TEST_F(AccountClient, AnInterruptedRenewalResendsItsRequestIdAndStaysSignedIn) {
  accounts.createAccount("oscar");
  accounts.setTokenLifetime(20);
  accounts.signIn(folder, "oscar");
  accounts.setTokenLifetime(3600);
  // The service renews, but its answer never arrives.
  accounts.service.setFault({{"path", "/quarrion-api/v1/auth/refresh"}, {"kind", "cut"}, {"bytes", 0}, {"times", 1}});
  auto account = client();
  // The cut answer forces a second renewal before "me" can succeed.
  const auto replies = collect(*account, "me");
  EXPECT_EQ(replies.back().status, 200) << replies.back().message;
  // The service took the second renewal for a resend (the same requestId with the refresh token
  // it had already replaced); under another identifier it would have ended the session.
  EXPECT_EQ(accounts.count("/auth/refresh"), 2);
  EXPECT_FALSE(readCredentials(session).contains("refreshRequestId"));
  EXPECT_TRUE(fs::exists(session));
}

// Signing out while a renewal waits for the service: the stored session goes at once and the
// renewal, when it ends, stores nothing and brings no token back; its request is answered once,
// without a retry or a connection notice, and the service is told of the sign-out.
TEST_F(AccountClient, ARenewalUnderWayWhenTheDeviceSignsOutStoresNothing) {
  accounts.createAccount("paula");
  accounts.setTokenLifetime(20);
  accounts.signIn(folder, "paula");
  accounts.setTokenLifetime(3600);
  // The renewal stalls 1.5 s, long enough to sign out while it is on the network.
  accounts.service.setFault({{"path", "/quarrion-api/v1/auth/refresh"}, {"kind", "stall"}, {"ms", 1500}, {"times", 1}});
  auto account = client();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the renewal of "me" waits for its answer
  const auto asked = Clock::now();
  account->signOut();
  // signOut does not wait for the stalled renewal.
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(session));

  const std::vector<Reply> replies = collect(*account, "me");
  // The "me" that waited on the renewal is answered with a failure, not a session.
  EXPECT_NE(replies.back().status, 200);
  awaitRequests("/accounts/logout", 1);
  // Gives a retry, a notice or an idle refresh time to appear if one had been started.
  const std::vector<Reply> later = during(*account, std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(session));
  EXPECT_EQ(countOf(replies, "connection") + countOf(later, "connection"), 0);
  EXPECT_EQ(countOf(later, "me"), 0);
  EXPECT_EQ(countOf(later, "logout"), 0);  // the farewell has no reply
  EXPECT_EQ(accounts.count("/friends"), 0);  // signed out: no idle refresh
}

TEST_F(AccountClient, ARevokedSessionSignsTheDeviceOut) {
  accounts.createAccount("paula");
  const json stored = accounts.signIn(folder, "paula");
  // Another party used the refresh token: the service ends the session.
  DeviceIdentity device(folder);
  const json body = {{"deviceSession", stored.at("deviceSession")}, {"refreshToken", stored.at("refreshToken")},
                     {"requestId", "a"}};
  // A renewal made outside the client with the stored refresh token and the device of the same
  // folder.
  http(accounts.baseUrl() + "/auth/refresh", "POST", "", body, nullptr, device.proof("POST", "/auth/refresh", body, ""));
  auto account = client();
  const auto replies = collect(*account, "me");
  // The service's 401 is the reply, and the refusal deleted session.json.
  EXPECT_EQ(replies.back().status, 401);
  EXPECT_FALSE(fs::exists(session));
}

TEST_F(AccountClient, AnUnconfirmedSignInExpiresWithExactlyOneReply) {
  // A 4 s lifetime with 3 s polls.
  auto account = client(std::chrono::seconds(4));
  account->browserLogin(false);
  ASSERT_EQ(collect(*account, "device_begin").back().status, 200);
  // Polls at 3 s (still pending), then the expiry at the first poll time past 4 s.
  auto replies = collect(*account, "device_token");
  const Reply& expired = replies.back();
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.message, "Demande expirée. Relancez la connexion.");
  // It is a notice, so its body is null.
  EXPECT_TRUE(expired.body.is_null());
  const int polls = accounts.count("/auth/device/token");
  EXPECT_GE(polls, 1);
  // Longer than a poll period: no further polls or replies come after the expiry.
  replies = during(*account, std::chrono::milliseconds(4000));
  EXPECT_EQ(countOf(replies, "device_token"), 0);
  EXPECT_EQ(accounts.count("/auth/device/token"), polls);
  EXPECT_FALSE(fs::exists(session));
}

TEST_F(AccountClient, ABeginAnswerArrivingAfterTheCancelIsDropped) {
  // The begin answer stalls 1.5 s, so the cancel comes while it is on the network.
  accounts.service.setFault({{"path", "/quarrion-api/v1/auth/device"}, {"kind", "stall"}, {"ms", 1500}, {"times", 1}});
  auto account = client();
  account->browserLogin(false);
  awaitRequests("/auth/device", 1);
  account->cancelBrowserLogin();
  // Past the stalled answer and the first poll time it would have set.
  const auto replies = during(*account, std::chrono::milliseconds(5000));
  // The stale begin answer produces no reply and starts no polling.
  EXPECT_EQ(countOf(replies, "device_begin"), 0);
  EXPECT_EQ(accounts.count("/auth/device/token"), 0);
}

TEST_F(AccountClient, ASessionArrivingAfterTheCancelIsNeitherStoredNorReplied) {
  accounts.createAccount("quentin");
  auto account = client();
  account->browserLogin(false);
  const json login = collect(*account, "device_begin").back().body;
  accounts.service.setFault(
      {{"path", "/quarrion-api/v1/auth/device/token"}, {"kind", "stall"}, {"ms", 1500}, {"times", 1}});
  // Approves the first code, so the stalled poll brings a session back.
  accounts.approve(login, "quentin");
  awaitRequests("/auth/device/token", 1);  // the approved poll is on its way back
  account->cancelBrowserLogin();
  const auto replies = during(*account, std::chrono::milliseconds(5000));
  EXPECT_EQ(countOf(replies, "device_token"), 0);
  // The stale session is not written.
  EXPECT_FALSE(fs::exists(session));
  EXPECT_EQ(accounts.count("/auth/device/token"), 1);  // and no poll after the cancel
  account->request("me", "GET", "/me", json::object());
  // No token was kept, so "me" is refused.
  EXPECT_EQ(collect(*account, "me").back().status, 401);
}

TEST_F(AccountClient, AReplacedSignInLeavesOnlyTheNewOneToFinish) {
  struct Case {
    const char* name;
    const char* oldOutcome;  // what the player did with the first code before starting again
    const char* username;
  };
  // Whether the first code was approved or refused, only the second sign-in may finish.
  const Case cases[] = {{"first one approved", "/_test/device/approve", "rose"},
                        {"first one refused", "/_test/device/deny", "simon"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no session, no faults and an empty request record.
    fs::remove(session);
    accounts.service.clearFaults();
    accounts.service.clearRequests();
    const std::string username = c.username;
    accounts.createAccount(username);
    auto account = client();
    account->browserLogin(false);
    const json first = collect(*account, "device_begin").back().body;
    accounts.service.setFault(
        {{"path", "/quarrion-api/v1/auth/device/token"}, {"kind", "stall"}, {"ms", 1500}, {"times", 1}});
    accounts.service.controlPost(c.oldOutcome, {{"userCode", first.at("userCode")},
                                                {"username", username},
                                                {"password", testing::testPassword}});
    awaitRequests("/auth/device/token", 1);
    // Starting again while the first poll is stalled makes its answer stale.
    account->browserLogin(true);
    auto replies = collect(*account, "device_begin");
    const Reply second = replies.back();
    ASSERT_EQ(second.status, 200);
    EXPECT_NE(second.body.at("userCode"), first.at("userCode"));
    EXPECT_EQ(second.body.at("createAccount"), true);
    // The first sign-in's answer comes back meanwhile and is dropped.
    const auto meanwhile = during(*account, std::chrono::milliseconds(2000));
    replies.insert(replies.end(), meanwhile.begin(), meanwhile.end());
    EXPECT_EQ(countOf(replies, "device_token"), 0);
    EXPECT_FALSE(fs::exists(session));

    accounts.approve(second.body, username);
    replies = collect(*account, "device_token");
    ASSERT_EQ(replies.back().status, 200) << replies.back().message;
    // Only the second sign-in's session is replied, and only once.
    EXPECT_EQ(countOf(replies, "device_token"), 1);
    EXPECT_EQ(countOf(replies, "device_begin"), 0);
    EXPECT_EQ(readCredentials(session).at("token"), replies.back().body.at("token"));
  }
}

}  // namespace
}  // namespace qrn::online
