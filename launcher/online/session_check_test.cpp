// The playtest verdict of a "/me" answer, and the blocking account checks against the reference
// service and against a small in-test server that answers "/me" as each case needs.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "launcher/online/credentials.h"
#include "launcher/online/playtest.h"
#include "launcher/online/test_account_service.h"
#include "launcher/online/test_user_config.h"
#include "tests/support/temp_folder.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Twenty-four lower-case hexadecimal digits, the one user shape playtestAccess accepts.
const std::string userId = "0123456789abcdef01234567";
// Sixty-four 'c' characters fit the revision pattern of lower-case hexadecimal digits.
const std::string revision(64, 'c');

TEST(PlaytestAccess, ReadsTheVerdictOfAMeAnswer) {
  struct Case {
    const char* name;
    json me;
    PlaytestStatus status;
  };
  const json user = {{"id", userId}, {"username", "ada"}};
  // A null playtestRevision leaves the member out entirely, so "allowed without revision" tests
  // absence rather than a JSON null.
  const auto allowed = [&](json playtestRevision, json id) {
    json me = {{"user", {{"id", id}}}, {"playtest", {{"status", "allowed"}}}};
    if (!playtestRevision.is_null()) me["playtest"]["revision"] = playtestRevision;
    return me;
  };
  const Case cases[] = {
      {"sign in", {{"playtest", {{"status", "sign_in_required"}}}}, PlaytestStatus::signInRequired},
      {"invitation", {{"user", user}, {"playtest", {{"status", "invitation_required"}}}}, PlaytestStatus::invitationRequired},
      {"agreement", {{"user", user}, {"playtest", {{"status", "agreement_required"}}}}, PlaytestStatus::agreementRequired},
      {"allowed", allowed(revision, userId), PlaytestStatus::allowed},
      {"no playtest member", {{"user", user}}, PlaytestStatus::unavailable},
      {"playtest not an object", {{"user", user}, {"playtest", "allowed"}}, PlaytestStatus::unavailable},
      {"status missing", {{"user", user}, {"playtest", json::object()}}, PlaytestStatus::unavailable},
      {"status not a string", {{"user", user}, {"playtest", {{"status", 4}}}}, PlaytestStatus::unavailable},
      {"unknown status", {{"user", user}, {"playtest", {{"status", "ALLOWED"}}}}, PlaytestStatus::unavailable},
      {"allowed, upper-case user", allowed(revision, "0123456789ABCDEF01234567"), PlaytestStatus::unavailable},
      {"allowed, 23-digit user", allowed(revision, userId.substr(1)), PlaytestStatus::unavailable},
      {"allowed, 25-digit user", allowed(revision, userId + "a"), PlaytestStatus::unavailable},
      {"allowed, user id not a string", allowed(revision, 12), PlaytestStatus::unavailable},
      {"allowed without revision", allowed(nullptr, userId), PlaytestStatus::unavailable},
      {"allowed, short revision", allowed(std::string(63, 'c'), userId), PlaytestStatus::unavailable},
      {"allowed, revision not a string", allowed(7, userId), PlaytestStatus::unavailable},
      {"allowed without user", {{"playtest", {{"status", "allowed"}, {"revision", revision}}}}, PlaytestStatus::unavailable},
      {"allowed, user not an object",
       {{"user", userId}, {"playtest", {{"status", "allowed"}, {"revision", revision}}}}, PlaytestStatus::unavailable},
      {"not an object", json::array({1}), PlaytestStatus::unavailable},
      {"null", json(), PlaytestStatus::unavailable},
  };
  // For every refusal, user and revision must stay empty, so no case may leak an id.
  for (const auto& c : cases) {
    const PlaytestAccess access = playtestAccess(c.me);
    EXPECT_EQ(access.status, c.status) << c.name;
    const bool granted = c.status == PlaytestStatus::allowed;
    EXPECT_EQ(access.user, granted ? userId : "") << c.name;
    EXPECT_EQ(access.revision, granted ? revision : "") << c.name;
  }
}

TEST(PlaytestAccess, ExplainsEveryRefusalAndNothingForAllowed) {
  EXPECT_EQ(playtestMessage(PlaytestStatus::signInRequired), "Connectez votre compte Oravel Games pour jouer.");
  EXPECT_EQ(playtestMessage(PlaytestStatus::invitationRequired), "Le jeu est réservé aux développeurs et testeurs invités.");
  EXPECT_EQ(playtestMessage(PlaytestStatus::agreementRequired), "Acceptez l’accord d’utilisation en vigueur pour jouer.");
  EXPECT_EQ(playtestMessage(PlaytestStatus::unavailable), "La vérification du compte est indisponible. Réessayez en ligne.");
  EXPECT_EQ(playtestMessage(PlaytestStatus::allowed), "");
}

// Members are built in declaration order, so the temporary state folder exists before session is
// derived from it; session is the same state/online/session.json path that fetchSession reads.
class AccountChecks : public ::testing::Test {
 protected:
  testing::TestUserConfig config;
  testing::TestAccountService accounts;
  oravel::testing::TempFolder state{"session-check"};
  fs::path session = state / "online" / "session.json";

  // allowLocal is true because the test service listens on loopback, which is refused without the
  // flag (see the first refused case below).
  PlaytestStatus playtest() { return checkPlaytestAccess(state.path(), accounts.baseUrl(), true).status; }
  std::int32_t sessionCheck() { return checkSession(state.path(), accounts.baseUrl(), true); }
};

TEST_F(AccountChecks, WithoutStoredCredentialsNothingIsSent) {
  EXPECT_EQ(playtest(), PlaytestStatus::signInRequired);
  EXPECT_EQ(sessionCheck(), sessionSignedOut);
  // A token of the wrong shape is no credentials either.
  fs::create_directories(session.parent_path());
  // A token this short counts as no credentials, so both checks still answer as signed out.
  writeCredentials(session, {{"token", "short"}});
  EXPECT_EQ(playtest(), PlaytestStatus::signInRequired);
  EXPECT_EQ(sessionCheck(), sessionSignedOut);
  // No request at all reached the service through either check or either credentials state.
  EXPECT_TRUE(accounts.service.requests().empty());
}

TEST_F(AccountChecks, FollowTheAccountThroughEveryPlaytestState) {
  // A new account starts as invitation_required with a verified address, per the two expectations
  // that follow.
  const std::string id = accounts.createAccount("ada");
  accounts.signIn(state / "online", "ada");
  EXPECT_EQ(playtest(), PlaytestStatus::invitationRequired);
  EXPECT_EQ(sessionCheck(), sessionVerified);

  // A test-only control route changes the account's playtest status on the service.
  accounts.service.controlPost("/_test/playtest", {{"username", "ada"}, {"status", "agreement_required"}});
  EXPECT_EQ(playtest(), PlaytestStatus::agreementRequired);

  accounts.service.controlPost("/_test/playtest", {{"username", "ada"}, {"status", "allowed"}, {"revision", revision}});
  const PlaytestAccess access = checkPlaytestAccess(state.path(), accounts.baseUrl(), true);
  EXPECT_EQ(access.status, PlaytestStatus::allowed);
  EXPECT_EQ(access.user, id);
  EXPECT_EQ(access.revision, revision);
  // One request per check: the playtest checks at 355, 359 and 362 plus the session check at 356
  // make 4.
  EXPECT_EQ(accounts.count("/me"), 4);

  // Allowed by the service, but under an agreement revision this launcher cannot take.
  accounts.service.controlPost("/_test/playtest", {{"username", "ada"}, {"status", "allowed"}, {"revision", "v2"}});
  // "v2" fails the 64-digit revision pattern, so the service's allowed verdict becomes
  // unavailable.
  EXPECT_EQ(playtest(), PlaytestStatus::unavailable);
}

TEST_F(AccountChecks, AnUnverifiedAddressIsToldApart) {
  // With false as the second argument, the service reports the address unverified.
  accounts.createAccount("bruno", false);
  accounts.signIn(state / "online", "bruno");
  EXPECT_EQ(sessionCheck(), sessionEmailUnverified);
}

TEST_F(AccountChecks, ARefusedSessionIsSignedOutAndForgotten) {
  fs::create_directories(session.parent_path());
  // A token of plausible length that the service does not know is answered 401.
  writeCredentials(session, {{"token", std::string(40, 'x')}});
  EXPECT_EQ(playtest(), PlaytestStatus::signInRequired);
  // The refused credentials are gone afterwards, which is why a fresh token is written before the
  // second check.
  EXPECT_FALSE(fs::exists(session));
  writeCredentials(session, {{"token", std::string(40, 'y')}});
  EXPECT_EQ(sessionCheck(), sessionSignedOut);
  EXPECT_FALSE(fs::exists(session));
}

TEST_F(AccountChecks, ARefusedOrUnreachableServiceMakesTheCheckUnavailable) {
  accounts.createAccount("chloe");
  accounts.signIn(state / "online", "chloe");
  struct Case {
    std::string url;
    bool allowLocal;
  };
  const Case refused[] = {
      {accounts.baseUrl(), false},                       // loopback without the local flag
      {"http://localhost:1/quarrion-api/v1", true},      // not the loopback address
      {"https://accounts.example/quarrion-api/v1", false},
      {"not a url", true},
      {"", false},
  };
  // Each URL is turned away before any request is sent, so both checks fall back to their failure
  // values.
  for (const auto& c : refused) {
    EXPECT_EQ(checkPlaytestAccess(state.path(), c.url, c.allowLocal).status, PlaytestStatus::unavailable) << c.url;
    EXPECT_EQ(checkSession(state.path(), c.url, c.allowLocal), sessionCheckFailed) << c.url;
  }
  // Proof that none of the refused URLs produced a request.
  EXPECT_EQ(accounts.count("/me"), 0);

  // Nothing listens on the port of a stopped server: both checks give up after their wait, side
  // by side (each has its own private client).
  std::string unreachable;
  {
    // The server is destroyed at the end of this block, so its port no longer accepts connections.
    oravel::testing::TestService gone{oravel::testing::TestService::Transport::plainHttp};
    unreachable = gone.url("/quarrion-api/v1");
  }
  const auto start = Clock::now();
  // The checks run concurrently. Each has its own client waiting at most sessionWaitMilliseconds
  // (6000), so 30 s is a loose bound even if they ran one after the other.
  auto access = std::async(std::launch::async, [&] { return checkPlaytestAccess(state.path(), unreachable, true); });
  auto verdict = std::async(std::launch::async, [&] { return checkSession(state.path(), unreachable, true); });
  EXPECT_EQ(access.get().status, PlaytestStatus::unavailable);
  EXPECT_EQ(verdict.get(), sessionCheckFailed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // A service that did not answer is not a refusal, so the stored credentials are kept.
  EXPECT_TRUE(fs::exists(session));
}

// Answers "/me" with the status and body the test sets.
class MeServer {
 public:
  MeServer() {
    // The handler runs on the server thread while answer() runs on the test thread, so both take
    // mutex_.
    server_.Get("/quarrion-api/v1/me", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    // Binds a free port on the loopback address before listening, so baseUrl() is known before any
    // request.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, hence its own thread; the constructor then spins until the server
    // is running.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MeServer() {
    // stop() must come first: it ends listen_after_bind, and only then can join() return.
    server_.stop();
    thread_.join();
  }
  // Uses the loopback address itself, which checks accept when allowLocal is true.
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/quarrion-api/v1"; }
  void answer(int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = body;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  // Until answer() is called, requests get status 200 with an empty body.
  int status_ = 200;
  std::string body_;
};

TEST(SessionCheck, ReadsDeviceBindingAndAddressVerification) {
  testing::TestUserConfig config;
  oravel::testing::TempFolder state{"session-answers"};
  const fs::path session = state / "online" / "session.json";
  // The online folder is created so that credentials can be written into it before each case.
  fs::create_directories(session.parent_path());
  // Declared after the state folder, so the server is destroyed first.
  MeServer server;
  struct Case {
    const char* name;
    int status;
    json body;
    std::int32_t expected;
  };
  const json user = {{"id", userId}};
  // An absent emailVerified counts as false (unverified), and an absent deviceBound counts as
  // false (signed out). A member of the wrong type, a missing user or a non-object body fails the
  // check, as does any status other than 200 or 401.
  const Case cases[] = {
      {"bound and verified", 200, {{"user", user}, {"deviceBound", true}, {"emailVerified", true}}, sessionVerified},
      {"bound, not verified", 200, {{"user", user}, {"deviceBound", true}, {"emailVerified", false}},
       sessionEmailUnverified},
      {"bound, verification absent", 200, {{"user", user}, {"deviceBound", true}}, sessionEmailUnverified},
      {"not bound", 200, {{"user", user}, {"deviceBound", false}, {"emailVerified", true}}, sessionSignedOut},
      {"binding absent", 200, {{"user", user}, {"emailVerified", true}}, sessionSignedOut},
      {"binding not a boolean", 200, {{"user", user}, {"deviceBound", "yes"}, {"emailVerified", true}},
       sessionCheckFailed},
      {"verification not a boolean", 200, {{"user", user}, {"deviceBound", true}, {"emailVerified", 1}},
       sessionCheckFailed},
      {"no user", 200, {{"deviceBound", true}, {"emailVerified", true}}, sessionCheckFailed},
      {"not an object", 200, json::array({1, 2}), sessionCheckFailed},
      {"refused", 403, {{"error", "forbidden"}, {"message", "interdit"}}, sessionCheckFailed},
      {"signed out by the service", 401, {{"error", "unauthorized"}, {"message", "non"}}, sessionSignedOut},
  };
  for (const auto& c : cases) {
    // Rewritten before every case because the 401 case removes the credentials, and without them
    // the next request would not be sent.
    writeCredentials(session, {{"token", std::string(24, 't')}});
    server.answer(c.status, c.body.dump());
    EXPECT_EQ(checkSession(state.path(), server.baseUrl(), true), c.expected) << c.name;
  }
  // The playtest verdict of the same kinds of answers.
  writeCredentials(session, {{"token", std::string(24, 't')}});
  // A 200 answer without a playtest member gives unavailable, not a refusal.
  server.answer(200, json{{"user", user}}.dump());
  EXPECT_EQ(checkPlaytestAccess(state.path(), server.baseUrl(), true).status, PlaytestStatus::unavailable);
  // Any non-200 status other than 401 gives unavailable, whatever its body says.
  server.answer(403, R"({"error":"forbidden","message":"interdit"})");
  EXPECT_EQ(checkPlaytestAccess(state.path(), server.baseUrl(), true).status, PlaytestStatus::unavailable);
  // A sign_in_required verdict inside a 200 body is honoured even without a user member.
  server.answer(200, json{{"playtest", {{"status", "sign_in_required"}}}}.dump());
  EXPECT_EQ(checkPlaytestAccess(state.path(), server.baseUrl(), true).status, PlaytestStatus::signInRequired);
}

}  // namespace
}  // namespace qrn::online
