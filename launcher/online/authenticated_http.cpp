// The signed-in side of the account transport: bearer token, device proof, renewal of the
// access token shortly before it expires (one renewal at a time across threads and processes),
// and one resend with a renewed token after a 401.
#include <chrono>
#include <system_error>

#include "launcher/online/base64.h"
#include "launcher/online/client_impl.h"
#include "launcher/online/credentials.h"
#include "launcher/online/credentials_lock.h"
#include "launcher/online/failure.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t renewalMargin = 30;  // seconds before the expiry
constexpr const char* signedOut = "Vous êtes déconnecté.";

std::optional<fs::file_time_type> lastWrite(const fs::path& file) {
  std::error_code error;
  const auto time = fs::last_write_time(file, error);
  if (error) return std::nullopt;  // never equal to a real time: a file that appears is read
  return time;
}

std::string tokenOf(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("token")) return {};
  return document.at("token").get<std::string>();
}

bool needsRefresh(const nlohmann::json& credentials, const std::string& rejected) {
  if (!credentials.is_object() || !credentials.contains("refreshToken")) return false;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t expiresAt = credentials.value("expiresAt", std::int64_t{0});
  if (now + renewalMargin >= expiresAt) return true;
  return !rejected.empty() && tokenOf(credentials) == rejected;
}

bool deviceBound(const nlohmann::json& credentials) {
  return credentials.is_object() && credentials.contains("refreshToken");
}

}  // namespace

DeviceIdentity& Client::Impl::device() {
  std::lock_guard lock(deviceMutex);
  if (!deviceIdentity) deviceIdentity = std::make_unique<DeviceIdentity>(credentialsPath.parent_path());
  return *deviceIdentity;
}

nlohmann::json Client::Impl::requestCredentials(std::string& tokenUsed, const Cancelled& cancelled,
                                                const std::string& rejected) {
  // A sign-out may come while a renewal waits for the service: what it would store then is
  // removed at once, checked after the write as well as before, since the sign-out removes the
  // file without the lock this holds.
  const std::uint64_t signOutsSeen = signOuts;
  const auto store = [&](const nlohmann::json& renewed) {
    if (signOuts != signOutsSeen) fail(signedOut);
    writeCredentials(credentialsPath, renewed);
    if (signOuts != signOutsSeen) {
      std::error_code ignored;
      fs::remove(credentialsPath, ignored);
      fail(signedOut);
    }
  };
  nlohmann::json document;
  {
    std::lock_guard cacheLock(credentialsMutex);
    const auto time = lastWrite(credentialsPath);
    if (!credentialsLoaded || !time || time != credentialsTime || !rejected.empty()) {
      credentials = readCredentials(credentialsPath);
      credentialsTime = time;
      credentialsLoaded = true;
    }
    document = credentials;
    if (needsRefresh(document, rejected)) {
      CredentialsLock fileLock(credentialsPath);
      document = readCredentials(credentialsPath);  // another process may have renewed meanwhile
      if (needsRefresh(document, rejected)) {
        tokenUsed = document.at("token").get<std::string>();
        if (!document.contains("refreshRequestId")) {
          // Kept before sending: a renewal cut short is resent under the same identifier.
          document["refreshRequestId"] = randomId();
          store(document);
        }
        const nlohmann::json body = {{"deviceSession", document.at("deviceSession")},
                                     {"refreshToken", document.at("refreshToken")},
                                     {"requestId", document.at("refreshRequestId")}};
        const std::string proof = device().proof("POST", "/auth/refresh", body, "");
        nlohmann::json answer;
        try {
          answer = http(baseUrl + "/auth/refresh", "POST", "", body, cancelled, proof);
        } catch (const HttpError& error) {
          if (error.status == 401 && error.code != "session_expired" && error.code != "invalid_refresh") {
            fail(error.what());
          }
          throw;
        }
        // An answer without a token would sign the device out for good: the old file stays.
        if (!answer.is_object() || !answer.contains("token") || !answer.at("token").is_string()) {
          fail("Réponse serveur invalide");
        }
        document = std::move(answer);
        store(document);
      }
      credentials = document;
      credentialsTime = lastWrite(credentialsPath);
    }
  }
  tokenUsed = tokenOf(document);
  {
    std::lock_guard lock(mutex);
    if (signOuts != signOutsSeen) fail(signedOut);  // read before the sign-out
    token = tokenUsed;
  }
  condition.notify_all();
  return document;
}

nlohmann::json Client::Impl::authenticatedHttp(const std::string& path, const std::string& method,
                                               const nlohmann::json& body, std::string& tokenUsed,
                                               const Cancelled& cancelled) {
  nlohmann::json document = requestCredentials(tokenUsed, cancelled, "");
  bool bound = deviceBound(document);
  const auto send = [&] {
    const std::string proof = bound ? device().proof(method, path, body, tokenUsed) : std::string();
    return http(baseUrl + path, method, tokenUsed, body, cancelled, proof);
  };
  try {
    return send();
  } catch (const HttpError& error) {
    if (error.status != 401 || !bound) throw;
    if (error.code != "session_expired" && error.code != "unauthorized") fail(error.what());
  }
  const std::string rejected = tokenUsed;
  document = requestCredentials(tokenUsed, cancelled, rejected);
  bound = deviceBound(document);
  try {
    return send();
  } catch (const HttpError& error) {
    if (error.status == 401 && bound) fail(error.what());
    throw;
  }
}

void Client::Impl::invalidateCredentials(const std::string& tokenUsed) {
  try {
    CredentialsLock lock(credentialsPath);
    if (tokenOf(readCredentials(credentialsPath)) == tokenUsed) {
      std::error_code ignored;
      fs::remove(credentialsPath, ignored);
    }
  } catch (const std::exception&) {
    // A session that cannot be read or locked is left as it is.
  }
}

}  // namespace qrn::online
