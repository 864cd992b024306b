// The account web pages driven over HTTP, as a browser without scripts would: forms, cookie,
// CSRF token, limits; the outcome read from the service's database and mail outbox.
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_service.h"

namespace {

using oravel::testing::TestService;
using namespace std::chrono_literals;

// Every page path is built by appending to this prefix, so "signin" becomes the form target below
// "/quarrion-api/v1/auth/web/" and "?flow=device" becomes the device entry page.
const std::string pages = "/quarrion-api/v1/auth/web/";
// The P-256 base point: a valid device key for starting a sign-in.
const std::string devicePublicKey = "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU";
// Every account made through createAccount gets this password, and signIn always sends it; tests
// that need a failure send another value such as "faux".
const std::string password = "mot de passe correct";

// One browser: its own cookie, and the CSRF token of the last page it read.
class Browser {
 public:
  // `address`: the client address it connects from (any 127.x.y.z is this machine).
  explicit Browser(const TestService& service, std::string address = "") : origin_(service.origin()), address_(std::move(address)) {}

  // Sends the browser's cookie, if it has one yet, and then takes any new cookie and CSRF token
  // from the reply, as a browser that renders the page would.
  httplib::Result get(const std::string& path) {
    auto result = client().Get(path, headers());
    keep(result);
    return result;
  }
  // By default the last token read is added as the "csrf" field; with withToken false the form
  // goes out with no such field at all, which differs from sending it with an empty value.
  httplib::Result post(const std::string& path, httplib::Params fields, bool withToken = true) {
    if (withToken) fields.emplace("csrf", csrf_);
    auto result = client().Post(path, headers(), fields);
    keep(result);
    return result;
  }
  // Read back by tests that compare sessions or build forged tokens from the real token's length.
  std::string cookie() const { return cookie_; }
  std::string csrf() const { return csrf_; }
  // Lets a test replace the token while keeping the cookie, so only the token is wrong.
  void setCsrf(std::string token) { csrf_ = std::move(token); }

 private:
  // A new client per request, so no connection is reused between calls; binding to `address_`
  // makes the service see that loopback address as the client. The 60 second timeout leaves room
  // for replies the service deliberately delays.
  httplib::Client client() const {
    httplib::Client client(origin_);
    client.set_read_timeout(60, 0);
    if (!address_.empty()) client.set_interface(address_);
    return client;
  }
  // No Cookie header until a reply has set one, so the first visit is cookie-less and makes the
  // service start a session.
  httplib::Headers headers() const {
    return cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", cookie_}};
  }
  // When the request got no reply, nothing changes. Only the "name=value" part before the first
  // ';' is kept, which drops attributes such as HttpOnly. A reply without Set-Cookie leaves the
  // session as it was, and a page without a csrf field leaves the old token. So a redirect
  // followed in signIn refreshes both only if that page sets them.
  void keep(const httplib::Result& result) {
    if (!result) return;
    const std::string set = result->get_header_value("Set-Cookie");
    if (!set.empty()) cookie_ = set.substr(0, set.find(';'));
    static const std::regex token("name=\"csrf\" value=\"([^\"]+)\"");
    std::smatch found;
    if (std::regex_search(result->body, found, token)) csrf_ = found[1];
  }
  std::string origin_;
  std::string address_;
  // Empty until the first Set-Cookie; holds only "name=value".
  std::string cookie_;
  // Value of the first hidden csrf field the regex finds in the last page that had one.
  std::string csrf_;
};

// Each test gets its own service over plain HTTP. `client_` has no cookie and stands in for the
// launcher's JSON calls, while Browser objects play the web pages.
class WebPages : public ::testing::Test {
 protected:
  // `client_` is built from service_.origin(). This relies on service_ being declared before
  // client_, so moving the members would read an unconstructed service.
  WebPages() : client_(service_.origin()) { client_.set_read_timeout(60, 0); }

  // Uses the service's test control endpoint rather than the registration form, so no mail is
  // queued and no per-address creation limit is used. It returns the new account's id.
  std::string createAccount(const std::string& username, bool emailVerified = true) {
    return service_.controlPost("/_test/accounts",
                                {{"username", username}, {"password", password}, {"emailVerified", emailVerified}})
        .at("id");
  }
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only work in functions
  // returning void and this one returns the parsed reply.
  nlohmann::json beginDeviceLogin() {
    const auto result = client_.Post("/quarrion-api/v1/auth/device", nlohmann::json{{"publicKey", devicePublicKey}}.dump(),
                                      "application/json");
    EXPECT_TRUE(result && result->status == 200);
    return nlohmann::json::parse(result->body);
  }
  // First reads a page so the browser holds a session cookie and its token, then posts the shared
  // password. A failed ASSERT here only leaves the helper; the calling test goes on.
  void signIn(Browser& browser, const std::string& username) {
    browser.get(pages + "?flow=device");
    const auto result = browser.post(pages + "signin", {{"username", username}, {"password", password}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 303) << result->body;
    // Following the 303 is needed because signing in replaces the session, and later forms need
    // the token of the page that the new cookie reaches.
    browser.get(result->get_header_value("Location"));  // as a browser follows it: the new session's page
  }
  // One column of the service's database for the row `where` selects.
  std::string column(const std::string& sql, const std::string& key) {
    // Opens the service's database read-only for each call. The 5 second busy timeout waits out a
    // write the service may be holding.
    sqlite3* database = nullptr;
    sqlite3_open_v2((service_.dataFolder() / "accounts.sqlite").c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(database, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr);
    // The key is bound to parameter ?1; SQLITE_TRANSIENT makes SQLite copy the string before `key`
    // can go away.
    sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // "(none)" means no row matched, while a NULL column reads as "". Tests rely on this: an
    // account's unset revision is "", but a missing account is "(none)".
    std::string value = "(none)";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return value;
  }
  std::string loginState(const nlohmann::json& login) {
    // The device sign-in row is found by the user code that the launcher would show.
    return column("SELECT state FROM device_logins WHERE user_code = ?1", login.at("userCode"));
  }
  // A missing outbox file opens as a failed stream, so this returns an empty list before any mail
  // is written.
  std::vector<nlohmann::json> outbox() {
    std::ifstream file(service_.dataFolder() / "outbox.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // Plain HTTP, so the session cookie is expected to lack Secure.
  TestService service_{TestService::Transport::plainHttp};
  httplib::Client client_;
};

TEST_F(WebPages, TheVerificationAddressCarriesNoCodeAndOpensTheSignInOrRegistrationPage) {
  const nlohmann::json login = beginDeviceLogin();
  const std::string address = login.at("verificationUri");
  EXPECT_EQ(address, service_.origin() + pages + "?flow=device");
  // The code must not appear in the address; the player types it on the page instead.
  EXPECT_EQ(address.find(login.at("userCode").get<std::string>()), std::string::npos);
  EXPECT_EQ(login.at("expiresIn"), 600);

  Browser browser(service_);
  // The origin is stripped because Browser already connects to it and takes a path.
  const auto signInPage = browser.get(address.substr(service_.origin().size()));
  ASSERT_TRUE(signInPage);
  EXPECT_EQ(signInPage->status, 200);
  EXPECT_NE(signInPage->body.find("<h1>Connexion</h1>"), std::string::npos);
  EXPECT_NE(signInPage->body.find("name=\"password\""), std::string::npos);
  // The first visit without a cookie is what starts the session, so its Set-Cookie carries the
  // attributes checked here.
  const std::string cookie = signInPage->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain http cannot keep a Secure cookie";

  const auto registration = browser.get(pages + "?flow=device&mode=register");
  ASSERT_TRUE(registration);
  EXPECT_NE(registration->body.find("<h1>Créer un compte</h1>"), std::string::npos);
  // A second page read with the cookie gets no Set-Cookie, so the session started on the first
  // visit is kept.
  EXPECT_TRUE(registration->get_header_value("Set-Cookie").empty()) << "the browser keeps its session";
}

TEST_F(WebPages, FormsWithoutTheirSessionsTokenChangeNothing) {
  const std::string id = createAccount("margot");
  // Putting margot in agreement_required means an accepted terms form would store a revision, and
  // the final check would catch it.
  service_.controlPost("/_test/playtest", {{"username", "margot"}, {"status", "agreement_required"}});
  const nlohmann::json login = beginDeviceLogin();
  Browser victim(service_);
  signIn(victim, "margot");
  Browser attacker(service_);
  // A second browser with its own session, so its token is valid but belongs to the wrong cookie.
  attacker.get(pages);
  struct Case {
    std::string name;
    std::string csrf;
    std::string cookie;  // sent instead of the victim's when not empty
  };
  const Case cases[] = {
      {"no token", "", ""},
      {"another session's token", attacker.csrf(), ""},
      {"a token of the right length", std::string(victim.csrf().size(), 'A'), ""},
  };
  for (const Case& c : cases) {
    // Each case copies the signed-in browser, keeping its cookie, and swaps only the token.
    Browser forged = victim;
    forged.setCsrf(c.csrf);
    // One form of each kind that would change something: approve a login, accept terms, sign in,
    // sign out, register.
    const std::pair<std::string, httplib::Params> forms[] = {
        {"device", {{"code", login.at("userCode").get<std::string>()}, {"decision", "approve"}}},
        {"terms", {{"revision", std::string(64, '1')}}},
        {"signin", {{"username", "margot"}, {"password", password}}},
        {"signout", {}},
        {"register", {{"username", "pirate"}, {"email", "p@example.org"}, {"password", "12345678"}}}};
    for (const auto& [path, fields] : forms) {
      // The empty-token case sends no csrf field at all; the other two send a wrong value.
      const auto result = forged.post(pages + path, fields, !c.csrf.empty());
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 403) << c.name << " " << path;
      EXPECT_NE(result->body.find("Ce formulaire a expiré"), std::string::npos);
    }
  }
  // After all 15 refused posts: the login is still pending, no revision is stored, and no "pirate"
  // row exists ("(none)", not "").
  EXPECT_EQ(loginState(login), "pending");
  EXPECT_EQ(column("SELECT revision FROM accounts WHERE id = ?1", id), "");
  EXPECT_EQ(column("SELECT id FROM accounts WHERE username = ?1", "pirate"), "(none)");
}

TEST_F(WebPages, ASignedInPlayerAuthorisesOrRefusesTheCodeTheyType) {
  createAccount("lucas");
  Browser browser(service_);
  // The anonymous session's cookie is taken before signing in so it can be compared with the
  // cookie afterwards.
  const std::string before = browser.get(pages)->get_header_value("Set-Cookie");
  signIn(browser, "lucas");
  // Only the name=value parts are compared, since Browser keeps nothing past the first ';'.
  EXPECT_NE(browser.cookie(), before.substr(0, before.find(';'))) << "signing in gives a new session";

  struct Case {
    std::string typed;  // "%" stands for the code
    std::string decision;
    std::string state;
  };
  const Case cases[] = {
      {"%", "approve", "approved"},
      {"%", "deny", "denied"},
      {" lower ", "approve", "approved"},  // typed in lower case with spaces
      {"compact", "approve", "approved"},  // typed without its hyphen
  };
  // A fresh device login per case, so an approved or denied code is never reused.
  for (const Case& c : cases) {
    const nlohmann::json login = beginDeviceLogin();
    std::string code = login.at("userCode");
    std::string typed = c.typed == "%" ? code : c.typed;
    // These branches assume a code of four characters, a hyphen, then four. A code like
    // "ABCD-EFGH" becomes " abcd efgh " here and "ABCDEFGH" in the compact case. substr(5) skips
    // the hyphen.
    if (c.typed == " lower ") {
      for (char& letter : code) letter = static_cast<char>(std::tolower(letter));
      typed = " " + code.substr(0, 4) + " " + code.substr(5) + " ";
    } else if (c.typed == "compact") {
      typed = code.substr(0, 4) + code.substr(5);
    }
    // The page is re-read before each post to refresh the token and to check that the authorise
    // form is offered to a signed-in player.
    const auto page = browser.get(pages + "?flow=device");
    ASSERT_NE(page->body.find("Autoriser cet appareil"), std::string::npos);
    const auto result = browser.post(pages + "device", {{"code", typed}, {"decision", c.decision}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(loginState(login), c.state) << c.typed;
    EXPECT_NE(result->body.find(c.decision == "approve" ? "L’appareil est autorisé" : "refusée"), std::string::npos);
  }

  const nlohmann::json login = beginDeviceLogin();
  // A well-formed unknown code, an empty one, one too long, and markup. These four failures stay
  // under the default limit of 5 per player, so each is a plain 400 rather than 429.
  for (const std::string wrong : {"BBBB-BBBB", "", "ABCD-EFGH-IJ", "<b>&'\""}) {
    const auto result = browser.post(pages + "device", {{"code", wrong}, {"decision", "approve"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_NE(result->body.find("Code inconnu ou expiré"), std::string::npos);
    EXPECT_EQ(result->body.find("<b>&"), std::string::npos) << "nothing typed is echoed raw";
  }
  // None of the wrong codes touched the login begun just before them.
  EXPECT_EQ(loginState(login), "pending");

  // A browser with only an anonymous session and a valid token for it gets 401, not 403, and the
  // login stays pending.
  Browser stranger(service_);
  stranger.get(pages);
  const auto signedOut = stranger.post(pages + "device", {{"code", login.at("userCode")}, {"decision", "approve"}});
  EXPECT_EQ(signedOut->status, 401) << "only a signed-in player decides";
  EXPECT_EQ(loginState(login), "pending");
}

TEST_F(WebPages, WrongPasswordsAndCodesAreLimitedPerAccountAndPerAddress) {
  createAccount("camille");
  Browser browser(service_);
  browser.get(pages);
  // Five wrong passwords for one account from one address reach perAccountAndAddress's default of
  // 5.
  for (int i = 0; i < 5; ++i) {
    const auto result = browser.post(pages + "signin", {{"username", "camille"}, {"password", "faux"}});
    EXPECT_EQ(result->status, 401);
    EXPECT_NE(result->body.find("Pseudonyme ou mot de passe incorrect."), std::string::npos);
  }
  // The sixth try is refused even with the right password and the name in another case, so the
  // count follows the account, not the typed name.
  const auto refused = browser.post(pages + "signin", {{"username", "Camille"}, {"password", password}});
  EXPECT_EQ(refused->status, 429) << "even the right password, whatever the case of the name";
  EXPECT_NE(refused->body.find("Trop de tentatives infructueuses. Réessayez dans quelques minutes."), std::string::npos);

  // From one address, failures on many accounts add up too.
  createAccount("nora");
  // Fifteen more failures on unknown names bring this address to 5 + 15 = 20, the default
  // perAddress. nora's correct first try is then refused, though nora has no failures of her own.
  for (int i = 0; i < 15; ++i) browser.post(pages + "signin", {{"username", "inconnu" + std::to_string(i)}, {"password", "x"}});
  EXPECT_EQ(browser.post(pages + "signin", {{"username", "nora"}, {"password", password}})->status, 429);

}

TEST_F(WebPages, WrongPasswordsFromElsewhereOnlySlowTheOwnerDown) {
  createAccount("oscar");
  Browser guesser(service_, "127.0.0.2");
  guesser.get(pages);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(guesser.post(pages + "signin", {{"username", "oscar"}, {"password", "faux"}})->status, 401);
  }
  // The pair limit of 5 is reached, so even the right password is refused from this address.
  EXPECT_EQ(guesser.post(pages + "signin", {{"username", "oscar"}, {"password", password}})->status, 429);
  // The owner, from an address without failures, still signs in: after a short wait.
  Browser owner(service_, "127.0.0.3");
  owner.get(pages);
  const auto started = std::chrono::steady_clock::now();
  const auto signedIn = owner.post(pages + "signin", {{"username", "oscar"}, {"password", password}});
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->status, 303) << signedIn->body;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  // Another account is not slowed down by them.
  createAccount("pia");
  // Same address as the owner, but pia has no failures, so no delay.
  Browser other(service_, "127.0.0.3");
  other.get(pages);
  const auto quick = std::chrono::steady_clock::now();
  EXPECT_EQ(other.post(pages + "signin", {{"username", "pia"}, {"password", password}})->status, 303);
  EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::milliseconds(900));
}

TEST_F(WebPages, AnonymousVisitsNeverPushASignedInBrowserOut) {
  createAccount("quentin");
  Browser browser(service_);
  signIn(browser, "quentin");
  // More cookie-less visits than the table of sessions holds, over one kept-alive connection.
  httplib::Client visitor(service_.origin());
  // Each cookie-less visit makes the service start a new anonymous session. Running more of them
  // than the sessions table holds checks that the signed-in session is not evicted.
  for (int i = 0; i < 10050; ++i) {
    const auto visit = visitor.Get(pages + "?flow=device");
    ASSERT_TRUE(visit) << i;
    ASSERT_EQ(visit->status, 200) << i;
  }
  const auto page = browser.get(pages + "?flow=device");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Connecté en tant que"), std::string::npos) << page->body.substr(0, 400);
  // An anonymous visit's form still works, from the cookie its page set.
  Browser newcomer(service_);
  newcomer.get(pages);
  // A fresh anonymous visit still gets a cookie of the expected size after the flood.
  EXPECT_EQ(newcomer.cookie().size(), std::string("quarrion_web=").size() + 43) << newcomer.cookie();
  // The wrong password gives 401, not 403, so the anonymous session and token from the page were
  // accepted.
  EXPECT_EQ(newcomer.post(pages + "signin", {{"username", "quentin"}, {"password", "faux"}})->status, 401);
  // With a made-up token, even the right password is refused with 403.
  newcomer.setCsrf(std::string(64, '0'));
  EXPECT_EQ(newcomer.post(pages + "signin", {{"username", "quentin"}, {"password", password}})->status, 403);
}

TEST_F(WebPages, AccountCreationAndDeviceSignInsAreLimitedPerAddress) {
  Browser browser(service_, "127.0.0.4");
  browser.get(pages + "?flow=device&mode=register");
  const auto registerAs = [&](int i) {
    return browser.post(pages + "register", {{"username", "joueur" + std::to_string(i)},
                                              {"email", "j" + std::to_string(i) + "@example.com"},
                                              {"password", password}});
  };
  for (int i = 0; i < 10; ++i) {
    const auto created = registerAs(i);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 303) << i;
    // Signing out and re-reading the registration page gives the browser a signed-out session and
    // a token for the next form.
    browser.post(pages + "signout", {});
    browser.get(pages + "?flow=device&mode=register");
  }
  // The eleventh account from the address exceeds the default accountsPerAddress of 10.
  EXPECT_EQ(registerAs(10)->status, 429);
  // Another address still creates one.
  Browser other(service_, "127.0.0.5");
  other.get(pages + "?flow=device&mode=register");
  EXPECT_EQ(other.post(pages + "register", {{"username", "ailleurs"}, {"email", "a@example.com"}, {"password", password}})->status,
            303);

  httplib::Client launcher(service_.origin());
  launcher.set_interface("127.0.0.6");
  const auto start = [&] {
    return launcher.Post("/quarrion-api/v1/auth/device", nlohmann::json{{"publicKey", devicePublicKey}}.dump(),
                         "application/json");
  };
  // Device sign-in starts from one address are also capped: 60 pass and the 61st gets 429 with
  // "slow_down".
  for (int i = 0; i < 60; ++i) ASSERT_EQ(start()->status, 200) << i;
  const auto refused = start();
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(nlohmann::json::parse(refused->body).at("error"), "slow_down");
  // The fixture's client connects from another address, so its start still succeeds with the usual
  // 600 second lifetime.
  EXPECT_EQ(beginDeviceLogin().at("expiresIn"), 600);  // from this test's own address
}

TEST_F(WebPages, TheDevicePageAddressNeverComesFromTheHostHeader) {
  // A forged Host header must not reach verificationUri; the address still comes from the
  // service's configured origin.
  const auto result = client_.Post("/quarrion-api/v1/auth/device", httplib::Headers{{"Host", "attaquant.example"}},
                                   nlohmann::json{{"publicKey", devicePublicKey}}.dump(), "application/json");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(nlohmann::json::parse(result->body).at("verificationUri"), service_.origin() + pages + "?flow=device");
}

TEST_F(WebPages, WrongCodesAreLimitedForTheSignedInPlayer) {
  createAccount("jade");
  Browser browser(service_);
  signIn(browser, "jade");
  const nlohmann::json login = beginDeviceLogin();
  // Five wrong codes reach the default per-player limit of 5.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(browser.post(pages + "device", {{"code", "BBBB-BBBB"}, {"decision", "approve"}})->status, 400);
  }
  // Past the limit, even the real code is refused with 429, and the login stays pending.
  const auto refused = browser.post(pages + "device", {{"code", login.at("userCode")}, {"decision", "approve"}});
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(loginState(login), "pending");
}

TEST_F(WebPages, RegistrationMailsALinkThatConfirmsTheAddressOnce) {
  Browser browser(service_);
  browser.get(pages + "?flow=device&mode=register");
  struct Case {
    std::string username, email, password;
    int status;
    std::string text;
  };
  // Each invalid registration must give its message with 400. The "<script>" name also checks that
  // the name is not echoed raw.
  const Case refused[] = {
      {"ab", "a@b.fr", "12345678", 400, "Le pseudonyme doit compter"},
      {"<script>", "a@b.fr", "12345678", 400, "Le pseudonyme doit compter"},
      {"emma", "pas-une-adresse", "12345678", 400, "Adresse e-mail invalide."},
      {"emma", "a b@c.fr", "12345678", 400, "Adresse e-mail invalide."},
      {"emma", "a@b.fr", "court", 400, "Le mot de passe doit compter"},
  };
  for (const Case& c : refused) {
    const auto result = browser.post(pages + "register", {{"username", c.username}, {"email", c.email}, {"password", c.password}});
    EXPECT_EQ(result->status, c.status) << c.username;
    EXPECT_NE(result->body.find(c.text), std::string::npos) << c.username;
    EXPECT_EQ(result->body.find("<script>"), std::string::npos);
  }
  // No mail is queued for any refused registration.
  EXPECT_TRUE(outbox().empty());

  const auto created = browser.post(pages + "register", {{"username", "emma"}, {"email", "emma@example.org"}, {"password", "12345678"}});
  ASSERT_EQ(created->status, 303);
  // A successful registration signs the browser in and sends it to the device page.
  EXPECT_EQ(created->get_header_value("Location"), pages + "?flow=device");
  const std::string id = column("SELECT id FROM accounts WHERE username = ?1", "emma");
  EXPECT_EQ(column("SELECT email_verified FROM accounts WHERE id = ?1", id), "0");
  // rfind(prefix, 0) == 0 is a prefix test: the stored password starts with "scrypt$".
  EXPECT_EQ(column("SELECT password FROM accounts WHERE id = ?1", id).rfind("scrypt$", 0), 0u);
  const auto page = browser.get(pages + "?flow=device");
  EXPECT_NE(page->body.find("Adresse e-mail non confirmée"), std::string::npos);

  Browser taken(service_);
  taken.get(pages + "?mode=register");
  // A separate browser, not signed in, tries the taken name and gets 409 without a second mail.
  EXPECT_EQ(taken.post(pages + "register", {{"username", "emma"}, {"email", "e@x.fr"}, {"password", "12345678"}})->status, 409);

  const auto mails = outbox();
  // Exactly one mail: the refused and duplicate registrations queued none.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].at("to"), "emma@example.org");
  const std::string link = mails[0].at("link");
  ASSERT_EQ(link.rfind(service_.origin() + pages + "verify?token=", 0), 0u) << link;
  EXPECT_NE(mails[0].at("text").get<std::string>().find(link), std::string::npos);

  Browser mailReader(service_);
  // The GET only shows the confirmation page, which gives this browser the cookie and token that
  // the POST below needs.
  const auto confirmPage = mailReader.get(link.substr(service_.origin().size()));
  EXPECT_EQ(confirmPage->status, 200);
  EXPECT_EQ(column("SELECT email_verified FROM accounts WHERE id = ?1", id), "0") << "opening the link alone changes nothing";
  // "token=" is 6 characters, so the token is everything after it in the link.
  const std::string token = link.substr(link.find("token=") + 6);
  const auto confirmed = mailReader.post(pages + "verify", {{"token", token}});
  EXPECT_EQ(confirmed->status, 200);
  EXPECT_NE(confirmed->body.find("Votre adresse e-mail est confirmée."), std::string::npos);
  EXPECT_EQ(column("SELECT email_verified FROM accounts WHERE id = ?1", id), "1");
  // Posting the same token again gives 400: it is used up.
  EXPECT_EQ(mailReader.post(pages + "verify", {{"token", token}})->status, 400) << "a token is spent once";
}

TEST_F(WebPages, AnUnconfirmedAddressIsAWarningWithAResendActionLimitedLikeTheOtherForms) {
  Browser browser(service_);
  browser.get(pages + "?flow=device&mode=register");
  ASSERT_EQ(browser.post(pages + "register", {{"username", "lina"}, {"email", "lina@example.org"}, {"password", "12345678"}})
                ->status,
            303);
  const auto page = browser.get(pages + "?flow=device");
  ASSERT_EQ(page->status, 200);
  // In the warning colour, not the colour of good news.
  EXPECT_NE(page->body.find("<p class=\"warning\" id=\"email-warning\">Adresse e-mail non confirmée"), std::string::npos)
      << page->body;
  EXPECT_NE(page->body.find(".warning{color:#ffcc80}"), std::string::npos);
  EXPECT_NE(page->body.find(">Renvoyer le message de confirmation</button>"), std::string::npos);
  // Registration queued one mail.
  ASSERT_EQ(outbox().size(), 1u);

  // Without the session's token nothing is sent.
  EXPECT_EQ(browser.post(pages + "resend", {}, false)->status, 403);
  EXPECT_EQ(outbox().size(), 1u);

  // Five resends succeed; the sixth is refused, so 1 + 5 = 6 mails.
  for (int i = 0; i < 5; ++i) {
    const auto resent = browser.post(pages + "resend", {});
    ASSERT_EQ(resent->status, 200) << i;
    EXPECT_NE(resent->body.find("Message de confirmation renvoyé."), std::string::npos);
  }
  const auto refused = browser.post(pages + "resend", {});
  EXPECT_EQ(refused->status, 429);
  const auto mails = outbox();
  ASSERT_EQ(mails.size(), 6u);
  for (const auto& mail : mails) EXPECT_EQ(mail.at("to"), "lina@example.org");

  // The last link confirms the address; the page then has neither warning nor action.
  Browser mailReader(service_);
  const std::string link = mails.back().at("link");
  // The link is opened first, as in the previous test, to get the verify page's token for the
  // POST.
  mailReader.get(link.substr(service_.origin().size()));
  ASSERT_EQ(mailReader.post(pages + "verify", {{"token", link.substr(link.find("token=") + 6)}})->status, 200);
  const auto confirmed = browser.get(pages + "?flow=device");
  EXPECT_EQ(confirmed->body.find("email-warning"), std::string::npos);
  EXPECT_EQ(confirmed->body.find("id=\"resend\""), std::string::npos);

  // An account without a running confirmation is told so, and nothing is sent.
  createAccount("sans-adresse", false);
  Browser other(service_);
  signIn(other, "sans-adresse");
  const auto none = other.post(pages + "resend", {});
  EXPECT_EQ(none->status, 409);
  EXPECT_NE(none->body.find("Aucune adresse e-mail en attente de confirmation"), std::string::npos);
  EXPECT_EQ(outbox().size(), 6u);
}

TEST_F(WebPages, TheAgreementsRevisionWrapsInsideItsCard) {
  createAccount("rosa");
  Browser browser(service_);
  signIn(browser, "rosa");
  const auto page = browser.get(pages + "?mode=terms");
  ASSERT_EQ(page->status, 200);
  // The revision is shown as 64 lowercase hex digits in a span whose id the page's CSS targets for
  // wrapping.
  EXPECT_TRUE(std::regex_search(page->body, std::regex("<span id=\"revision\" class=\"code\">[0-9a-f]{64}</span>")))
      << page->body;
  EXPECT_NE(page->body.find("#revision{letter-spacing:0;overflow-wrap:anywhere;word-break:break-all}"),
            std::string::npos);
}

TEST_F(WebPages, AcceptingTheAgreementAllowsAnInvitedAccountOnly) {
  const std::string invited = createAccount("invitee");
  const std::string other = createAccount("outsider");
  service_.controlPost("/_test/playtest", {{"username", "invitee"}, {"status", "agreement_required"}});
  // Both accounts sign in and accept terms. Only invitee was set to agreement_required, so only it
  // becomes "allowed"; outsider stays "invitation_required".
  for (const auto& [name, id, status] : {std::tuple{"invitee", invited, "allowed"},
                                         std::tuple{"outsider", other, "invitation_required"}}) {
    Browser browser(service_);
    browser.get(pages + "?mode=terms");
    // "next=terms" makes the 303 lead back to the terms page instead of the device page.
    const auto signedIn = browser.post(pages + "signin", {{"username", name}, {"password", password}, {"next", "terms"}});
    ASSERT_EQ(signedIn->status, 303);
    EXPECT_EQ(signedIn->get_header_value("Location"), pages + "?mode=terms");
    const auto page = browser.get(pages + "?mode=terms");
    // The revision is read from the page, since the terms form only accepts the revision that was
    // shown.
    static const std::regex revisionPattern("id=\"revision\" class=\"code\">([0-9a-f]{64})<");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(page->body, found, revisionPattern));
    const std::string revision = found[1];

    // A revision the page did not show gives 409, and nothing is stored ("" for the unset column).
    EXPECT_EQ(browser.post(pages + "terms", {{"revision", std::string(64, '0')}})->status, 409)
        << "a version the page did not show is not accepted";
    EXPECT_EQ(column("SELECT revision FROM accounts WHERE id = ?1", id), "");

    const auto accepted = browser.post(pages + "terms", {{"revision", revision}});
    EXPECT_EQ(accepted->status, 303);
    EXPECT_EQ(column("SELECT revision FROM accounts WHERE id = ?1", id), revision);
    EXPECT_EQ(column("SELECT playtest FROM accounts WHERE id = ?1", id), status) << name;
    EXPECT_NE(browser.get(pages + "?mode=terms")->body.find("Vous avez accepté la version en vigueur"), std::string::npos);
  }
}

TEST_F(WebPages, AShortenedSignInCannotBeAuthorisedOnceExpired) {
  createAccount("hugo");
  Browser browser(service_);
  signIn(browser, "hugo");
  // The control endpoint shortens new device logins to 1 second; the reply's expiresIn confirms
  // it.
  service_.controlPost("/_test/device-lifetime", {{"seconds", 1}});
  const nlohmann::json login = beginDeviceLogin();
  EXPECT_EQ(login.at("expiresIn"), 1);
  // 2.1 seconds is past the 1 second lifetime, with margin.
  std::this_thread::sleep_for(2100ms);
  const auto result = browser.post(pages + "device", {{"code", login.at("userCode")}, {"decision", "approve"}});
  EXPECT_EQ(result->status, 400);
  EXPECT_NE(result->body.find("Code inconnu ou expiré"), std::string::npos);
  // The expired login keeps state "pending" in the database; expiry shows only as the web page
  // refusing the code.
  EXPECT_EQ(loginState(login), "pending") << "stays unused: the launcher's poll learns it expired";
}

}  // namespace
