#include <regex>

#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "platform/platform_name.h"

namespace qrn::updates {

const char* const platform = oravel::platform::name;

namespace {

// A service base URL without its trailing slashes: HTTPS, or plain http to this machine when
// local http is allowed (tests and the demo service).
std::string serviceUrl(std::string url, bool allowLocalHttp) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.size() >= 8 && url.starts_with("https://")) return url;
  if (allowLocalHttp) {
    static const std::regex local(R"(http://(127\.0\.0\.1|localhost):[0-9]+(/[A-Za-z0-9_./-]*)?)");
    if (std::regex_match(url, local)) return url;
  }
  fail("Une adresse HTTPS est requise.");
}

}  // namespace

Client::Client(std::filesystem::path statePath, std::string url, bool allowLocalHttp, Game game,
               std::string launcherUrl)
    : root(resolvedLocation(statePath)),
      url(serviceUrl(std::move(url), allowLocalHttp)),
      launcherUrl(serviceUrl(std::move(launcherUrl), allowLocalHttp)),
      game(game) {
  ensureDirectory(root);
  ensureDirectory(root / "objects");
  ensureDirectory(root / "releases");
}

}  // namespace qrn::updates
