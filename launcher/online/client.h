#pragma once
// The launcher's connection to the account service: requests are queued and run one after
// another on the client's own worker thread; their outcomes are collected later as replies.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrn::online {

// One finished request, or a notice ("connection", "device_token" for an expired sign-in).
struct Reply {
  std::string key;
  nlohmann::json body;   // the answer on success; the body sent on failure; null for notices
  std::string message;   // empty on success, else the French error text
  std::int32_t status = 0;  // 200, the HTTP status of an error answer, or 0
  std::string code;      // the service's error code, or empty
};

// The production account service base URL.
std::string defaultAccountBaseUrl();

// How long a browser sign-in waits for the player's confirmation.
inline constexpr std::chrono::milliseconds defaultSignInLifetime{std::chrono::seconds(600)};

class Client {
 public:
  // `credentialsPath` is "online/session.json" in the state folder. The base URL must be the
  // default one, or with `allowLocal` "http://127.0.0.1:<port>/quarrion-api/v1"; else throws
  // "Serveur de comptes non autorisé". With a stored token, "me" is queued first. A browser sign-in
  // not confirmed within `signInLifetime` ends with an expiry reply.
  Client(const std::filesystem::path& credentialsPath, const std::string& baseUrl, bool allowLocal,
         std::chrono::milliseconds signInLifetime = defaultSignInLifetime);
  // Returns at once unless a request is on the network; pending requests and replies are dropped.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues a request and returns at once. Throws "Connexion en attente : trop d’actions non
  // acquittées" when 256 requests are already waiting.
  void request(const std::string& key, const std::string& method, const std::string& path, const nlohmann::json& body);
  // Queues a request ahead of every waiting one, never refused for a full queue, and ends the pause
  // of a request waiting to be tried again: the offline presence sent when the launcher closes.
  void requestFirst(const std::string& key, const std::string& method, const std::string& path,
                    const nlohmann::json& body);
  // Every reply since the last call, oldest first.
  std::vector<Reply> take();
  // Waits up to `milliseconds` (0 to 30000) for an empty queue and an idle worker.
  bool flush(int milliseconds);

  // Starts signing this device in through the browser: queues "device_begin", whose reply
  // carries the user code and the page to open ("createAccount" tells which page). A sign-in
  // already under way is replaced.
  void browserLogin(bool createAccount);
  // Abandons a pending sign-in and drops its queued requests. An answer of the abandoned sign-in
  // still on the network is dropped when it arrives: no reply, no credentials written.
  void cancelBrowserLogin();
  // Signs out on this device at once, whether the service answers or not: the stored credentials
  // ("session.json") are deleted, the token dropped, every queued request and a pending sign-in
  // abandoned, and no renewal on its way may store a session again. The service is then told
  // ("POST /accounts/logout" with the old credentials) by the worker, once, within the transport's
  // time limits; that request produces no reply.
  void signOut();

  // Whether the client holds a session: stored credentials or a finished sign-in, until a
  // sign-out or the service refuses the session. True also while the service cannot be reached.
  bool hasSession() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qrn::online
