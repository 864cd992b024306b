// Two service processes on one PostgreSQL database behind nginx serve one launcher: nginx sends
// its requests to each in turn, so each step of a sign-in, presence, chat and sign-out reaches one
// process after the other has handled the step before.
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/nginx_front.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/signed_in_device.h"
#include "tests/support/test_service.h"

namespace oravel::service {
namespace {

using nlohmann::json;
using testing::SignedInDevice;
using testing::TestService;

constexpr const char* frontPassword = "mot de passe de test";

// Requests a service received for the account routes (its fault mode keeps them).
int accountRequestsOf(const TestService& service) {
  int count = 0;
  for (const auto& request : service.requests()) {
    if (request.at("path").get<std::string>().starts_with("/quarrion-api/v1/")) ++count;
  }
  return count;
}

int directStatus(const TestService& service, const std::string& path, const SignedInDevice::Headers& headers) {
  httplib::Client client(service.origin());
  const auto answer = client.Get(std::string(testing::accountServiceBase) + path,
                                 httplib::Headers(headers.begin(), headers.end()));
  return answer ? answer->status : 0;
}

class TwoProcesses : public ::testing::Test {
 protected:
  const std::string database = testing::PostgresCluster::shared().freshDatabase();
  const std::vector<std::string> options = {"--database", database, "--trusted-proxy", "127.0.0.1"};
  TestService first{TestService::Transport::plainHttp, true, options};
  TestService second{TestService::Transport::plainHttp, true, options};
  testing::NginxFront front{{first.origin(), second.origin()}};

  std::string createAccount(const std::string& name) {
    return first.controlPost("/_test/accounts", {{"username", name}, {"password", frontPassword}}).at("id");
  }
};

TEST_F(TwoProcesses, ALauncherSignsInChatsAndSignsOutAcrossBothProcesses) {
  const std::string alineId = createAccount("aline");
  const std::string brunoId = createAccount("bruno");
  // The device flow through the front: started on one process, completed on the other.
  SignedInDevice aline{first, SignedInDevice::Front{front.origin()}, "aline", frontPassword};
  EXPECT_EQ(aline.get("/me").body.at("user").at("id"), alineId);

  // bruno, as played by the other process's test control, befriends aline and comes online.
  second.controlPost("/_test/social/act", {{"as", "bruno"}, {"action", "befriend"}, {"username", "aline"}});
  second.controlPost("/_test/social/act", {{"as", "bruno"}, {"action", "presence"}, {"status", "busy"}});
  for (int i = 0; i < 2; ++i) {  // one answer from each process
    const auto overview = aline.get("/social");
    ASSERT_EQ(overview.status, 200) << overview.body.dump();
    ASSERT_EQ(overview.body.at("friends").size(), 1u);
    EXPECT_EQ(overview.body.at("friends")[0].at("status"), "busy");
  }
  const auto presence =
      aline.post("/social/presence", {{"clientId", "launcher-1"}, {"status", "away"}, {"inGame", false}, {"setStatus", true}});
  ASSERT_EQ(presence.status, 200) << presence.body.dump();
  const json seen = first.controlPost("/_test/social/act", {{"as", "bruno"}, {"action", "overview"}});
  EXPECT_EQ(seen.at("friends")[0].at("status"), "away");

  // A message sent through one process is read through the other, and its resend stores nothing twice.
  const json message = {{"clientId", "message-1"}, {"text", "Salut Bruno"}};
  const auto sent = aline.post("/social/conversations/" + brunoId, message);
  ASSERT_EQ(sent.status, 200) << sent.body.dump();
  const auto resent = aline.post("/social/conversations/" + brunoId, message);
  ASSERT_EQ(resent.status, 200) << resent.body.dump();
  EXPECT_EQ(resent.body.at("message").at("id"), sent.body.at("message").at("id"));
  const json reply = second.controlPost("/_test/social/act", {{"as", "bruno"}, {"action", "message"}, {"username", "aline"}, {"text", "Salut Aline"}});
  for (int i = 0; i < 2; ++i) {
    const auto conversation = aline.get("/social/conversations/" + brunoId);
    ASSERT_EQ(conversation.status, 200) << conversation.body.dump();
    ASSERT_EQ(conversation.body.at("messages").size(), 2u);
    EXPECT_EQ(conversation.body.at("messages")[1].at("text"), "Salut Aline");
  }

  // A proof accepted by one process is a replay for the other.
  const auto headers = aline.headers("GET", "/me", "");
  EXPECT_EQ(directStatus(first, "/me", headers), 200);
  EXPECT_EQ(directStatus(second, "/me", headers), 401);

  // Signed out through one process, the session is gone for both.
  ASSERT_EQ(aline.post("/accounts/logout", json::object()).status, 200);
  EXPECT_EQ(aline.get("/me").status, 401);
  EXPECT_EQ(aline.get("/me").status, 401);

  // nginx did send the launcher's requests to both processes.
  EXPECT_GT(accountRequestsOf(first), 4);
  EXPECT_GT(accountRequestsOf(second), 4);
}

TEST_F(TwoProcesses, AClientsLimitHoldsAcrossBothProcesses) {
  // Sign-ins started through the front count for the client whichever process took them.
  httplib::Client client(front.origin());
  const auto start = [&] {
    const auto answer = client.Post("/quarrion-api/v1/auth/device", json{{"publicKey", "x"}}.dump(), "application/json");
    return answer ? answer->status : 0;
  };
  for (int i = 0; i < 60; ++i) ASSERT_EQ(start(), 400) << i;  // the key is refused once counted
  EXPECT_EQ(start(), 429);
  EXPECT_EQ(start(), 429);
}

TEST_F(TwoProcesses, ABrowserSignedInThroughOneProcessIsKnownToTheOther) {
  createAccount("aline");
  const std::string pages = "/quarrion-api/v1/auth/web/";
  httplib::Client browser(front.origin());
  std::string cookie;
  std::string csrf;
  // Each step goes to the other process than the step before (nginx takes them in turn).
  const auto keep = [&](const httplib::Result& result) {
    ASSERT_TRUE(result);
    const std::string set = result->get_header_value("Set-Cookie");
    if (!set.empty()) cookie = set.substr(0, set.find(';'));
    std::smatch token;
    if (std::regex_search(result->body, token, std::regex(R"re(name="csrf" value="([^"]+)")re"))) csrf = token[1];
  };
  const auto page = [&] {
    const auto result = browser.Get(pages + "?flow=device", httplib::Headers{{"Cookie", cookie}});
    keep(result);
    return result ? result->body : std::string();
  };
  page();
  const auto signedIn = browser.Post(pages + "signin", httplib::Headers{{"Cookie", cookie}},
                                     httplib::Params{{"username", "aline"}, {"password", frontPassword}, {"csrf", csrf}});
  keep(signedIn);
  EXPECT_EQ(signedIn->status, 303) << signedIn->body;
  for (int i = 0; i < 2; ++i) EXPECT_NE(page().find("id=\"account\""), std::string::npos) << i;
  // A form read from one process is accepted by the other.
  const auto signedOut = browser.Post(pages + "signout", httplib::Headers{{"Cookie", cookie}}, httplib::Params{{"csrf", csrf}});
  ASSERT_TRUE(signedOut);
  EXPECT_EQ(signedOut->status, 303) << signedOut->body;
  keep(signedOut);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(page().find("id=\"account\""), std::string::npos) << i;
}

}  // namespace
}  // namespace oravel::service
