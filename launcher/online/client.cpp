/*
 * Runs the account client. Public calls put jobs on a shared deque under one mutex and wake a
 * single worker thread. The worker takes one job at a time, sends it with the lock released and
 * files the outcome as a reply for take(). When the queue is empty, the worker polls a pending
 * browser sign-in or alternates idle refreshes of friends and challenges. Counters for sign-ins,
 * sign-outs and the token generation let it discard answers that a cancel, a sign-out or a token
 * change made obsolete. Failed requests that may be repeated go back on the queue. Each then
 * pauses with a growing delay, which stopping, an urgent request or a token change ends early.
 */
#include "launcher/online/client.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "launcher/core/service_origins.h"
#include "launcher/online/client_impl.h"
#include "launcher/online/credentials.h"
#include "launcher/online/credentials_lock.h"
#include "launcher/online/failure.h"

namespace qrn::online {
namespace {

using namespace std::chrono_literals;

// Applies only to request and browserLogin; requestFirst, farewells and retries insert regardless.
constexpr std::size_t queueLimit = 256;
// The longest an idle worker sleeps before checking again for a due sign-in poll or refresh.
constexpr auto idleWake = 150ms;
constexpr auto firstRefresh = 10s;
constexpr auto refreshPeriod = 5s;
constexpr auto devicePollPeriod = 3s;
constexpr auto noticePeriod = 5s;
// Upper bound in milliseconds for flush; larger arguments are clamped to it.
constexpr int longestFlush = 30000;
constexpr const char* signedOutMessage = "Vous êtes déconnecté.";

// The two browser sign-in steps; endSignIn drops them from the queue and stale compares their
// sign-in number.
bool signInRequest(const Job& job) { return job.key == "device_begin" || job.key == "device_token"; }

// Only these are tried again after a 429, a 5xx or a transport failure: every GET, sign-in polls
// and "message-send". Any other POST is answered once with its failure.
bool retryable(const Job& job) {
  return job.key == "device_token" || job.key == "message-send" || job.method == "GET";
}

}  // namespace

std::string defaultAccountBaseUrl() { return std::string(oravel::defaultServiceOrigin) + "/quarrion-api/v1"; }

Client::Client(const std::filesystem::path& credentialsPath, const std::string& baseUrl, bool allowLocal,
               std::chrono::milliseconds signInLifetime)
    : impl_(std::make_unique<Impl>()) {
  // Matched in full, so a port is required, and a trailing slash, a query or a host name does not
  // pass.
  static const std::regex localService(R"(http://127\.0\.0\.1:[0-9]+/quarrion-api/v1)");
  if (baseUrl != defaultAccountBaseUrl() && !(allowLocal && std::regex_match(baseUrl, localService))) {
    fail("Serveur de comptes non autorisé");
  }
  impl_->credentialsPath = credentialsPath;
  impl_->baseUrl = baseUrl;
  // A negative lifetime becomes zero, which makes a sign-in expire at its first poll time.
  impl_->deviceLoginLifetime = std::max(signInLifetime, std::chrono::milliseconds(0));
  std::string stored;
  try {
    const auto document = readCredentials(credentialsPath);
    // A token that is not a string makes get throw, and the catch below turns that into no token.
    if (document.is_object() && document.contains("token")) stored = document.at("token").get<std::string>();
  } catch (const std::exception&) {
    stored.clear();  // unreadable credentials count as none
  }
  // A stored token outside this shape is ignored: no session, and "me" is not queued. That means
  // fewer than 20 or more than 128 characters, or any other character.
  static const std::regex tokenShape("[A-Za-z0-9_-]{20,128}");
  if (std::regex_match(stored, tokenShape)) {
    impl_->token = stored;
    // Queued before the worker starts, so it is the first request sent. Its signOuts of 0 matches
    // the fresh counter.
    impl_->jobs.push_back(Job{"me", "GET", "/me", nlohmann::json::object(), 0});
  }
  // The worker holds a raw pointer to Impl; the destructor joins it before impl_ is released.
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

bool Client::hasSession() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->token.empty();
}

Client::~Client() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that the worker's waits and retry's pause see it; jobs still queued
    // are then never run.
    impl_->stopping = true;
  }
  impl_->condition.notify_all();
  impl_->worker.join();
}

void Client::request(const std::string& key, const std::string& method, const std::string& path,
                     const nlohmann::json& body) {
  {
    std::lock_guard lock(impl_->mutex);
    // Checked under the same lock as the push, so concurrent callers cannot push past 256.
    if (impl_->jobs.size() >= queueLimit) fail("Connexion en attente : trop d’actions non acquittées");
    // Records the current sign-in and sign-out counts so that retry can recognise a request of an
    // earlier session.
    impl_->jobs.push_back(Job{key, method, path, body, 0, impl_->signIn, impl_->signOuts});
  }
  impl_->condition.notify_all();
}

void Client::requestFirst(const std::string& key, const std::string& method, const std::string& path,
                          const nlohmann::json& body) {
  {
    std::lock_guard lock(impl_->mutex);
    // Gets sign-in number 0. Setting urgent ends a retry pause and makes the retried job go in
    // behind this one.
    impl_->jobs.push_front(Job{key, method, path, body, 0, 0, impl_->signOuts});
    impl_->urgent = true;
  }
  impl_->condition.notify_all();
}

std::vector<Reply> Client::take() {
  std::lock_guard lock(impl_->mutex);
  std::vector<Reply> taken;
  // Swapping leaves the shared vector empty and hands over the replies in the order they were
  // filed.
  taken.swap(impl_->replies);
  return taken;
}

bool Client::flush(int milliseconds) {
  // Example: flush(-5) waits 0 ms, and flush(60000) waits at most 30000 ms.
  const auto limit = std::chrono::milliseconds(std::clamp(milliseconds, 0, longestFlush));
  std::unique_lock lock(impl_->mutex);
  // While flushing, the worker starts no idle refresh, so an otherwise empty queue can be seen as
  // drained.
  impl_->flushing = true;
  impl_->condition.notify_all();
  // Returns false on timeout, for example while a request is on the network (busy) or a retried
  // job sits on the queue.
  const bool drained = impl_->condition.wait_for(lock, limit, [this] { return impl_->jobs.empty() && !impl_->busy; });
  impl_->flushing = false;
  impl_->condition.notify_all();
  return drained;
}

void Client::browserLogin(bool createAccount) {
  {
    std::lock_guard lock(impl_->mutex);
    // Ending the previous sign-in first bumps signIn. The new device_begin then carries the new
    // number, and answers of the old sign-in become stale.
    impl_->endSignIn();
    if (impl_->jobs.size() >= queueLimit) fail("Connexion en attente : trop d’actions non acquittées");
    impl_->jobs.push_back(
        Job{"device_begin", "POST", "/auth/device", {{"createAccount", createAccount}}, 0, impl_->signIn});
  }
  impl_->condition.notify_all();
}

void Client::cancelBrowserLogin() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->endSignIn();
  }
  impl_->condition.notify_all();
}

void Client::signOut() {
  nlohmann::json stored;
  {
    std::lock_guard lock(impl_->mutex);
    // Incremented before the queued jobs are answered, so a job of the old session that is now on
    // the network finds a different count in retry and is not requeued.
    ++impl_->signOuts;
    impl_->endSignIn();
    // Never sent: each is answered at once, so that its caller can tell it from the requests of
    // the next session.
    for (Job& job : impl_->jobs) impl_->replies.push_back(Reply{job.key, std::move(job.body), signedOutMessage, 0, ""});
    impl_->jobs.clear();
    impl_->token.clear();
    ++impl_->generation;  // ends the pause of a request waiting to be tried again
  }
  impl_->condition.notify_all();
  try {
    // Read after the mutex is released; the token inside is what the farewell sends.
    stored = readCredentials(impl_->credentialsPath);
  } catch (const std::exception&) {
    stored = nullptr;  // unreadable: nothing to tell the service with
  }
  // Removed without the credentials lock, which a renewal holds while it waits for the service;
  // that renewal sees the sign-out before it stores anything.
  std::error_code ignored;
  // The error_code overload keeps a missing or undeletable file from throwing.
  std::filesystem::remove(impl_->credentialsPath, ignored);
  // Without a stored token there is no farewell to send.
  if (!stored.is_object() || !stored.contains("token")) return;
  {
    std::lock_guard lock(impl_->mutex);
    Job farewell{"logout", "POST", "/accounts/logout", nlohmann::json::object(), 0};
    farewell.farewell = std::move(stored);
    // At the front, so the farewell goes out before anything queued after the sign-out.
    impl_->jobs.push_front(std::move(farewell));
  }
  impl_->condition.notify_all();
}

void Client::Impl::sayFarewell(const Job& job) {
  {
    // The cache is cleared so that a later read goes back to disk, where the file was just
    // deleted.
    std::lock_guard cacheLock(credentialsMutex);
    credentials = nlohmann::json();
    credentialsLoaded = false;
  }
  const nlohmann::json& stored = *job.farewell;
  try {
    const std::string tokenUsed = stored.at("token").get<std::string>();
    const bool bound = stored.contains("refreshToken");
    // A proof is added only when the stored credentials hold a refresh token.
    const std::string proof = bound ? device().proof(job.method, job.path, job.body, tokenUsed) : std::string();
    // Sent with the token directly rather than through authenticatedHttp, so there is no renewal
    // and no resend after a 401; the answer is discarded.
    http(baseUrl + job.path, job.method, tokenUsed, job.body, [this] { return isStopping(); }, proof);
  } catch (const std::exception&) {
    // Best effort: the service ends the session on its own when it expires.
  }
}

void Client::Impl::endSignIn() {
  // Every started or cancelled sign-in bumps this count; a sign-in job carrying an older count is
  // stale.
  ++signIn;
  deviceLogin = nlohmann::json::object();
  nextDevicePoll = {};
  deviceLoginExpiry = {};
  // Removing queued begin and poll jobs keeps them from running after the cancel.
  std::erase_if(jobs, signInRequest);
}

bool Client::Impl::stale(const Job& job) const { return signInRequest(job) && job.signIn != signIn; }

bool Client::Impl::isStopping() {
  std::lock_guard lock(mutex);
  return stopping;
}

void Client::Impl::clearToken(const std::string& tokenUsed) {
  // Only the token the failing request used is dropped; a newer one set meanwhile is kept.
  if (token != tokenUsed) return;
  token.clear();
  // Bumping the generation ends any retry pause whose predicate compares it.
  ++generation;
  condition.notify_all();
}

void Client::Impl::connectionError(const std::string& message) {
  const auto now = Clock::now();
  // Example: errors at 0 s, 3 s and 6 s give notices at 0 s and 6 s only.
  if (lastConnectionError && now - *lastConnectionError < noticePeriod) return;
  replies.push_back(Reply{"connection", nullptr, message, 0, ""});
  lastConnectionError = now;
  condition.notify_all();
}

void Client::Impl::run() {
  // The first idle refresh comes 10 s after start, then one every 5 s.
  auto nextRefresh = Clock::now() + firstRefresh;
  std::uint64_t refreshCount = 0;
  for (;;) {
    std::unique_lock lock(mutex);
    if (stopping) return;
    // With an empty queue the worker wakes every 150 ms to check its timers; a queued job wakes it
    // at once.
    if (jobs.empty()) condition.wait_for(lock, idleWake, [this] { return stopping || !jobs.empty(); });
    if (stopping) return;
    // Copied under the lock. The job runs with this token and generation, which retry later
    // compares against the current ones.
    const std::string tokenCopy = token;
    const std::uint64_t generationSeen = generation;
    const auto now = Clock::now();
    Job job;
    // Queued jobs always come before sign-in polls and idle refreshes.
    if (!jobs.empty()) {
      job = std::move(jobs.front());
      jobs.pop_front();
      urgent = false;
    } else if (!deviceLogin.empty() && now >= nextDevicePoll) {
      // Expiry is checked only at poll times, so it is noticed at the first poll time past the
      // lifetime. Example: with a 4 s lifetime and 3 s polls, that is the poll at about 6 s.
      if (now >= deviceLoginExpiry) {
        replies.push_back(Reply{"device_token", nullptr, "Demande expirée. Relancez la connexion.", 400, ""});
        deviceLogin = nlohmann::json::object();
        condition.notify_all();
        continue;
      }
      job = Job{"device_token", "POST", "/auth/device/token",
                {{"deviceId", deviceLogin.at("deviceId")}, {"deviceSecret", deviceLogin.at("deviceSecret")}}, 0,
                signIn};
      nextDevicePoll = now + devicePollPeriod;
    } else if (!flushing && !tokenCopy.empty() && now >= nextRefresh) {
      // Even counts fetch friends and odd counts fetch challenges.
      const char* list = refreshCount % 2 == 0 ? "friends" : "challenges";
      job = Job{list, "GET", std::string("/") + list, nlohmann::json::object(), 0};
      ++refreshCount;
      nextRefresh = now + refreshPeriod;
    } else {
      // Nothing is due: loop back, which releases the lock, and wait again.
      continue;
    }
    // busy stays true while the lock is released, so flush does not count the queue as drained
    // while a job is on the network.
    busy = true;
    lock.unlock();
    const bool goOn = perform(std::move(job), generationSeen, tokenCopy);
    lock.lock();
    busy = false;
    condition.notify_all();
    // perform returns false once it sees stopping, which ends the thread.
    if (!goOn) return;
  }
}

nlohmann::json Client::Impl::execute(const Job& job, std::string& tokenUsed) {
  const Cancelled cancelled = [this] { return isStopping(); };
  if (job.key == "device_begin") {
    // createAccount is only echoed back in the reply; the request carries just the device's public
    // key.
    const bool createAccount = job.body.is_object() ? job.body.value("createAccount", false) : false;
    nlohmann::json answer =
        http(baseUrl + job.path, job.method, "", {{"publicKey", device().publicKey()}}, cancelled, "");
    const auto isText = [&](const char* key) { return answer.contains(key) && answer.at(key).is_string(); };
    if (!answer.is_object() || !isText("deviceId") || !isText("deviceSecret")) fail("Réponse serveur invalide");
    answer["createAccount"] = createAccount;
    return answer;
  }
  if (job.key == "device_token") {
    // The poll is signed with the device over a fixed method and path, without a token.
    const std::string proof = device().proof("POST", "/auth/device/token", job.body, "");
    const nlohmann::json answer = http(baseUrl + job.path, job.method, "", job.body, cancelled, proof);
    const bool pending = answer.is_object() && answer.contains("pending") && answer.at("pending") == true;
    const bool signedIn = answer.is_object() && answer.contains("token") && answer.at("token").is_string();
    // An answer that is neither pending nor carries a string token is refused.
    if (!pending && !signedIn) fail("Réponse serveur invalide");
    return answer;
  }
  // Every other key goes through the authenticated path, which may renew the session and updates
  // tokenUsed.
  return authenticatedHttp(job.path, job.method, job.body, tokenUsed, cancelled);
}

bool Client::Impl::perform(Job job, std::uint64_t generationSeen, std::string tokenUsed) {
  // A farewell is never retried and never answered; the only outcome is whether the worker goes
  // on.
  if (job.farewell) {
    sayFarewell(job);
    return !isStopping();
  }
  nlohmann::json answer;
  std::string stored;  // the token of a session this sign-in wrote to "session.json"
  try {
    answer = execute(job, tokenUsed);
    if (job.key == "device_token" && answer.contains("token")) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        // Checked before writing, so a sign-in cancelled while its poll was on the network leaves
        // no credentials.
        if (stale(job)) return true;  // the sign-in was cancelled or replaced: nothing is kept
      }
      CredentialsLock lock(credentialsPath);
      writeCredentials(credentialsPath, answer);
      if (answer.at("token").is_string()) stored = answer.at("token").get<std::string>();
    }
    // A logout that succeeded deletes session.json if it still holds the token this request used.
    if (job.key == "logout") invalidateCredentials(tokenUsed);
  } catch (const HttpError& error) {
    // Example: a GET answered 503 is requeued. A POST other than message-send answered 503 falls
    // through and gets a reply with status 503.
    if ((error.status == 429 || error.status >= 500) && retryable(job)) {
      return retry(std::move(job), generationSeen, tokenUsed, error.what());
    }
    // A 401 on an authenticated request means the session was refused. The sign-in steps send no
    // token, so their 401 says nothing about a session.
    const bool signOut = error.status == 401 && job.key != "device_begin" && job.key != "device_token";
    // Done before taking the mutex, since the credentials cache is never held together with it.
    if (signOut) invalidateCredentials(tokenUsed);
    std::lock_guard lock(mutex);
    if (stopping) return false;
    if (stale(job)) return true;
    if (signOut) clearToken(tokenUsed);
    // A refused poll ends the sign-in, so no further polls are sent.
    if (job.key == "device_token") deviceLogin = nlohmann::json::object();
    // The failure reply carries the body that was sent, along with the service's status and code.
    replies.push_back(Reply{job.key, job.body, error.what(), error.status, error.code});
    condition.notify_all();
    return true;
  } catch (const std::exception& error) {
    // Transport failures and any other exception go to retry, which decides by retryable whether
    // to requeue.
    return retry(std::move(job), generationSeen, tokenUsed, error.what());
  }

  std::unique_lock lock(mutex);
  if (stopping) return false;
  if (stale(job)) {
    // Cancelled while its session was being stored: the session goes too.
    lock.unlock();
    // The session was already written above, so it is removed again if the file still holds that
    // token.
    if (!stored.empty()) invalidateCredentials(stored);
    return true;
  }
  const auto now = Clock::now();
  if (job.key == "device_begin") {
    // The full answer, secret included, is kept for polling; the reply below gets it without the
    // secret.
    deviceLogin = answer;
    nextDevicePoll = now + devicePollPeriod;
    deviceLoginExpiry = now + deviceLoginLifetime;
    answer.erase("deviceSecret");
  } else if (job.key == "device_token") {
    if (answer.contains("pending") && answer.at("pending") == true) return true;  // still waiting for the user: no reply
    // execute has already checked that a non-pending answer holds a string token.
    token = answer.at("token").get<std::string>();
    deviceLogin = nlohmann::json::object();
    nextDevicePoll = {};
    deviceLoginExpiry = {};
  } else if (job.key == "logout") {
    clearToken(tokenUsed);
  }
  // Every success reply is filed with status 200 and an empty message.
  replies.push_back(Reply{job.key, std::move(answer), "", 200, ""});
  condition.notify_all();
  return true;
}

bool Client::Impl::retry(Job job, std::uint64_t generationSeen, const std::string& tokenSeen,
                         const std::string& message) {
  std::unique_lock lock(mutex);
  if (stopping) return false;
  if (stale(job)) return true;
  if (job.signOuts != signOuts) {
    // Of a session signed out since: answered, never tried again, no connection notice.
    replies.push_back(Reply{job.key, job.body, message, 0, ""});
    condition.notify_all();
    return true;
  }
  // The notice is filed whether or not the job is tried again, at most once every 5 s.
  connectionError(message);
  if (!retryable(job)) {
    replies.push_back(Reply{job.key, job.body, message, 0, ""});
    condition.notify_all();
    return true;
  }
  // The attempt counter is capped at 8, and the delay stops growing at the fourth attempt:
  // attempts 1, 2, 3 and 4 or more wait 500, 1000, 2000 and 4000 ms.
  job.attempts = std::min(job.attempts + 1, 8);
  const auto delay = 250ms * (1 << std::min(job.attempts, 4));
  // Copied before the job is moved into the queue.
  const bool forSignIn = signInRequest(job);
  const std::uint64_t signInSeen = job.signIn;
  // Behind a request queued first, so that it goes out before this one is tried again.
  jobs.insert(urgent && !jobs.empty() ? jobs.begin() + 1 : jobs.begin(), std::move(job));
  // The worker is off the network during the pause, so busy is cleared before waiting.
  busy = false;
  condition.notify_all();
  // The pause ends early on stop, on an urgent request, on a new generation or token, or for
  // sign-in jobs on a new or cancelled sign-in. The requeued job then runs on the next loop pass.
  condition.wait_until(lock, Clock::now() + delay, [&] {
    return stopping || urgent || generation != generationSeen || token != tokenSeen ||
           (forSignIn && signIn != signInSeen);
  });
  return !stopping;
}

}  // namespace qrn::online
