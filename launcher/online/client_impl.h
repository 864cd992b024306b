#pragma once
// The account client's private state, shared by the queue (client.cpp) and the authenticated
// transport with its session renewal (authenticated_http.cpp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/online/account_http.h"
#include "launcher/online/client.h"
#include "launcher/online/device_identity.h"

namespace qrn::online {

struct Job {
  std::string key;
  std::string method;
  std::string path;
  nlohmann::json body;
  std::int32_t attempts = 0;
  std::uint64_t signIn = 0;  // for "device_begin" and "device_token": the sign-in it belongs to
  std::uint64_t signOuts = 0;  // the client's sign-outs when it was queued
  // The farewell of a sign-out: the credentials it is sent with (no longer on disk), no retry and
  // no reply.
  std::optional<nlohmann::json> farewell{};
};

struct Client::Impl {
  using Clock = std::chrono::steady_clock;

  std::filesystem::path credentialsPath;
  std::string baseUrl;
  std::string token;

  std::unique_ptr<DeviceIdentity> deviceIdentity;
  std::mutex deviceMutex;

  // Cache of "session.json", under credentialsMutex; never held together with mutex.
  std::mutex credentialsMutex;
  nlohmann::json credentials;
  std::optional<std::filesystem::file_time_type> credentialsTime;
  bool credentialsLoaded = false;

  nlohmann::json deviceLogin = nlohmann::json::object();
  Clock::time_point nextDevicePoll{};
  Clock::time_point deviceLoginExpiry{};
  std::chrono::milliseconds deviceLoginLifetime{defaultSignInLifetime};
  // Counts browser sign-ins started or cancelled; an answer of an older one is stale.
  std::uint64_t signIn = 0;
  std::uint64_t generation = 0;
  // Counts sign-outs: a renewal or a token read before one must not bring the session back.
  std::atomic<std::uint64_t> signOuts{0};

  std::mutex mutex;
  std::condition_variable condition;
  std::deque<Job> jobs;
  std::vector<Reply> replies;
  bool stopping = false;
  bool busy = false;
  bool flushing = false;
  bool urgent = false;  // a request was queued first: a retry stops pausing
  std::optional<Clock::time_point> lastConnectionError;
  std::thread worker;

  DeviceIdentity& device();

  // The stored credentials, renewed first when the access token expires within 30 s or is the
  // one the service just refused (`rejected`). `tokenUsed` and the client's token receive the
  // current access token.
  nlohmann::json requestCredentials(std::string& tokenUsed, const Cancelled& cancelled, const std::string& rejected);
  // One request as the signed-in account, resent once with a renewed token after a 401.
  nlohmann::json authenticatedHttp(const std::string& path, const std::string& method, const nlohmann::json& body,
                                    std::string& tokenUsed, const Cancelled& cancelled);
  // Deletes "session.json" when it still holds `tokenUsed`.
  void invalidateCredentials(const std::string& tokenUsed);
  // With mutex held: drops the token when it is still `tokenUsed`.
  void clearToken(const std::string& tokenUsed);
  // With mutex held: a "connection" notice, at most one every 5 s.
  void connectionError(const std::string& message);

  void run();
  // Runs one job and files its outcome; false when the worker must end.
  bool perform(Job job, std::uint64_t generationSeen, std::string tokenUsed);
  // The request of one job; the answer on success.
  nlohmann::json execute(const Job& job, std::string& tokenUsed);
  // The farewell of a sign-out, sent with the credentials it carries; failures are dropped.
  void sayFarewell(const Job& job);
  // Between attempts; false when the client is stopping.
  bool retry(Job job, std::uint64_t generationSeen, const std::string& tokenSeen, const std::string& message);
  bool isStopping();
  // With mutex held: the job belongs to a sign-in that was cancelled or replaced since it was made.
  bool stale(const Job& job) const;
  // Drops queued sign-in requests and ends the pending sign-in; with mutex held.
  void endSignIn();
};

}  // namespace qrn::online
