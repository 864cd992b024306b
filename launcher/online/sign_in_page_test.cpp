// Which confirmation pages a sign-in may open, and the registration mode added to them.
#include "launcher/online/sign_in_page.h"

#include <gtest/gtest.h>

namespace qrn::online {
namespace {

using nlohmann::json;

const std::string localBase = "http://127.0.0.1:8123/quarrion-api/v1";
// An https base has no loopback origin, so with this base every plain http page is refused even
// when allowLocal is true.
const std::string defaultBase = "https://updates.oravel-games.com/quarrion-api/v1";

// One row of the table: the answer handed over, whether an account is being created, the base and
// local flag passed, and the expected address, where std::nullopt means refused. name is printed
// when the row fails.
struct PageCase {
  const char* name;
  json answer;
  bool createAccount;
  std::string accountBaseUrl;
  bool allowLocal;
  std::optional<std::string> expected;
};

TEST(SignInPage, OpensOnlyHttpsOrTheLoopbackOriginOfTheAccountService) {
  // Each answer also carries a "userCode", which shows that members other than "verificationUri"
  // play no part in the result.
  const auto page = [](const char* uri) { return json{{"verificationUri", uri}, {"userCode", "ABCD-EFGH"}}; };
  // The rows cover where the registration mode lands (no query, an existing query, before a
  // fragment) and loopback acceptance, which needs both the flag and the exact port, even against
  // a port that merely starts with the service's. They also cover schemes other than lowercase
  // https, hosts that are empty, only a port or hidden behind a user part, and bytes outside the
  // URL set. Broken escapes, overlong values, and empty, missing or non-string fields are covered
  // too, as are answers that are not objects.
  const PageCase cases[] = {
      {"https page as given", page("https://updates.oravel-games.com/device"), false, defaultBase, false,
       "https://updates.oravel-games.com/device"},
      {"registration adds the mode as the query", page("https://updates.oravel-games.com/device"), true, defaultBase,
       false, "https://updates.oravel-games.com/device?mode=register"},
      {"registration joins an existing query", page("https://accounts.example/device?lang=fr"), true, defaultBase,
       false, "https://accounts.example/device?lang=fr&mode=register"},
      {"registration goes before a fragment", page("https://accounts.example/device#top"), true, defaultBase, false,
       "https://accounts.example/device?mode=register#top"},
      {"percent escapes are URL characters", page("https://accounts.example/d%C3%A9vice"), false, defaultBase, false,
       "https://accounts.example/d%C3%A9vice"},
      {"loopback origin of the account service", page("http://127.0.0.1:8123/quarrion-api/v1/device"), true, localBase,
       true, "http://127.0.0.1:8123/quarrion-api/v1/device?mode=register"},
      {"loopback without the local flag", page("http://127.0.0.1:8123/quarrion-api/v1/device"), false, localBase,
       false, std::nullopt},
      {"loopback on another port", page("http://127.0.0.1:8124/device"), false, localBase, true, std::nullopt},
      {"loopback port that only starts like the service's", page("http://127.0.0.1:81234/device"), false, localBase,
       true, std::nullopt},
      {"plain http elsewhere", page("http://updates.oravel-games.com/device"), false, defaultBase, true, std::nullopt},
      {"plain http while the service is not local", page("http://127.0.0.1:8123/device"), false, defaultBase, true,
       std::nullopt},
      {"other scheme", page("file:///etc/passwd"), false, localBase, true, std::nullopt},
      {"scheme in capitals is not taken", page("HTTPS://accounts.example/device"), false, defaultBase, false,
       std::nullopt},
      {"https without a host", page("https:///device"), false, defaultBase, false, std::nullopt},
      {"https with only a port", page("https://:443/device"), false, defaultBase, false, std::nullopt},
      {"user part disguising the host", page("https://updates.oravel-games.com@elsewhere.example/"), false,
       defaultBase, false, std::nullopt},
      {"blank", page("https://accounts.example/de vice"), false, defaultBase, false, std::nullopt},
      {"quote", page("https://accounts.example/\"device"), false, defaultBase, false, std::nullopt},
      {"line feed", page("https://accounts.example/device\n--new-window"), false, defaultBase, false, std::nullopt},
      {"non-ASCII", page("https://accounts.example/d\xC3\xA9vice"), false, defaultBase, false, std::nullopt},
      {"broken percent escape", page("https://accounts.example/device%G1"), false, defaultBase, false, std::nullopt},
      {"percent at the end", page("https://accounts.example/device%4"), false, defaultBase, false, std::nullopt},
      {"overlong", page(("https://accounts.example/" + std::string(3000, 'a')).c_str()), false, defaultBase, false,
       std::nullopt},
      {"empty", page(""), false, defaultBase, false, std::nullopt},
      {"missing", json{{"userCode", "ABCD-EFGH"}}, false, defaultBase, false, std::nullopt},
      {"not a string", json{{"verificationUri", 7}}, false, defaultBase, false, std::nullopt},
      {"answer not an object", json::array({"https://accounts.example/device"}), false, defaultBase, false,
       std::nullopt},
      {"null answer", json(), false, defaultBase, false, std::nullopt},
  };
  // EXPECT rather than ASSERT, so every row runs and each failing row reports its name.
  for (const auto& c : cases) {
    EXPECT_EQ(signInPageAddress(c.answer, c.createAccount, c.accountBaseUrl, c.allowLocal), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qrn::online
