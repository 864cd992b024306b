// The panel's account connection: construction and exit, the requests of each frame, the
// handling of every reply, message notifications and sign-out.
#include <SDL.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/sign_in_page.h"
#include "launcher/social/countdown.h"
#include "launcher/social/notification_text.h"
#include "launcher/social/service_answers.h"
#include "launcher/social/social_panel_impl.h"
#include "platform/input_file.h"
#include "platform/user_folders.h"

namespace qrn {

namespace {

using namespace std::chrono_literals;

// Poll periods: the account and the friends list every 5 s, presence every 15 s and the open chat
// every 2 s. tick compares each against its own next-due time.
constexpr auto mePeriod = 5s;
constexpr auto socialPeriod = 5s;
constexpr auto presencePeriod = 15s;
constexpr auto chatPeriod = 2s;
// How long a read marker that failed waits before it may be sent again (set in handleFailure for
// "read:" keys).
constexpr auto readRetryDelay = 5s;
// A browser sign-in code is given up after 600 s: at signInDeadline, tick drops the code and
// cancels the client's browser login.
constexpr auto signInLifetime = 600s;
constexpr auto toastLifetime = 5s;
constexpr auto notificationLifetime = 6s;
// The longest the destructor waits for the offline presence to leave, so closing the window is
// held back by at most one second.
constexpr int exitFlushMilliseconds = 1000;
// The preferences document is a few bytes; anything larger is not ours.
constexpr std::uintmax_t preferencesLimit = 64 * 1024;

// Shown as connectionNotice when a poll gets no answer at all, instead of as an action error.
constexpr const char* connectionLost = "Connexion interrompue. Vos discussions et vos brouillons restent disponibles.";
constexpr const char* linkFailed = "Ouverture du lien impossible.";
constexpr const char* browserFailed = "Ouverture du navigateur impossible. Utilisez le lien ci-dessous.";

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A missing or non-integer unread count reads as 0.
std::int64_t unreadOf(const nlohmann::json& entry) {
  const auto found = entry.find("unread");
  return found != entry.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Notifications default to on. A missing or unreadable file, one over preferencesLimit, a
// non-object document, a missing or non-boolean "notifications" field and any exception all return
// true.
bool readNotificationsPreference(const std::filesystem::path& path) {
  try {
    oravel::platform::InputFile file;
    if (file.open(path) != oravel::platform::InputFile::Opened::done) return true;
    std::string text;
    if (!file.readUpTo(preferencesLimit, text)) return true;
    const nlohmann::json document = qrn::updates::parseBoundedOrDiscarded(text);
    if (document.is_object() && document.contains("notifications") && document["notifications"].is_boolean())
      return document["notifications"].get<bool>();
  } catch (const std::exception&) {
  }
  return true;
}

}  // namespace

// Returns an empty string when the key is absent or is not a string, so callers can compare ids
// and names without checking types.
std::string textOf(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

SocialPanel::SocialPanel(std::filesystem::path stateDirectory, SDL_Window* window, SDL_Renderer* renderer,
                         bool online, std::string serviceUrl, bool allowLocal, SocialTextures textures, bool passive)
    : impl(std::make_unique<Impl>()) {
  // Preferences live under stateDirectory/launcher and the session under stateDirectory/online.
  impl->preferencesPath = stateDirectory / "launcher" / "social-preferences.json";
  impl->serviceUrl = serviceUrl;
  impl->allowLocal = allowLocal;
  impl->window = window;
  impl->renderer = renderer;
  impl->textures = std::move(textures);
  impl->passive = passive;
  impl->online = online;
  // Read before any client exists, so a panel without a connection still has the stored choice.
  impl->notificationsEnabled = readNotificationsPreference(impl->preferencesPath);
  // Artwork is loaded only when something can create textures: a renderer or a create hook.
  if (renderer || impl->textures.create) {
    impl->materialsArt = impl->loadArtwork("social-materials-v1.png");
    impl->headerArt = impl->loadArtwork("social-header-v1.png");
  }
  try {
    const std::filesystem::path icon = oravel::platform::executableFolder() / "oravel.png";
    std::error_code error;
    // The error_code overload keeps a failed file check from throwing; the catch covers anything
    // else in the lookup that throws.
    if (std::filesystem::is_regular_file(icon, error)) impl->notificationIcon = oravel::platform::fileUriOf(icon.string());
  } catch (const std::exception&) {  // no icon: the desktop shows its own
  }
  if (window) {
    // Reserves one user event type. SDL returns (Uint32)-1 when none are left, and
    // notificationEvent then stays unset.
    const Uint32 event = SDL_RegisterEvents(1);
    if (event != static_cast<Uint32>(-1)) impl->notificationEvent = event;
  }
  // Captures the window pointer by value. Without a window the panel is never focused, so
  // handleSocial always counts the open chat's new messages.
  impl->windowFocused = [window] {
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  };
  if (online) {
    // Made once per panel and sent with every presence update, including the offline one in the
    // destructor.
    impl->presenceClientId = online::randomId();
    // An account service this build may not talk to leaves the panel without a connection; the
    // rest of the window (library, games) still works and the reason is shown in the panel.
    try {
      impl->client =
          std::make_unique<online::Client>(stateDirectory / "online" / "session.json", serviceUrl, allowLocal);
    } catch (const std::exception& error) {
      // client stays null, so tick returns at once and request and startSignIn do nothing. The
      // exception's text becomes actionError, which the panel shows.
      impl->online = false;
      impl->actionError = error.what();
    }
  }
}

SocialPanel::~SocialPanel() {
  // Nothing is sent without a client or without a known account, since tick posts presence only
  // after me is filled.
  if (!impl->client || impl->me.empty()) return;
  // The offline presence goes ahead of whatever still waits in the queue, even when another
  // presence update is on its way: the service must not keep this launcher online.
  try {
    // requestFirst puts the offline status at the head of the queue, and flush waits at most
    // exitFlushMilliseconds. Exceptions are swallowed because a destructor must not throw.
    impl->client->requestFirst("presence", "POST", "/social/presence",
                               {{"clientId", impl->presenceClientId}, {"status", "offline"}, {"inGame", false}});
    impl->client->flush(exitFlushMilliseconds);
  } catch (const std::exception&) {
  }
}

// GET requests and presence are deduplicated by key through pendingRequests: a second "me" while
// one is outstanding is dropped until its reply, or a refusal here, erases the key. Other POSTs go
// out every time. For presence, the status being sent is kept so the reply can tell whether the
// player changed status meanwhile.
void SocialPanel::Impl::request(const std::string& key, const std::string& method, const std::string& path,
                                const nlohmann::json& body) {
  if (!client) return;
  if (method == "GET" || key == "presence") {
    if (!pendingRequests.insert(key).second) return;
    if (key == "presence") lastSentStatus = body.is_object() ? textOf(body, "status") : std::string();
  }
  try {
    client->request(key, method, path, body);
    // The ledger records each sent key so tick can drop replies that arrive after signOutClearing
    // has ended the session. device_begin is left out, and tick never drops its replies either.
    if (key != "device_begin") ledger.sent(key);
  } catch (const std::exception& error) {
    // On a refusal the key leaves both deduplication sets, so the same request can be made again.
    pendingFriendActions.erase(key);
    pendingRequests.erase(key);
    changed = true;
    // A message the queue refused stays in the chat with its error and can be sent again.
    if (startsWith(key, "send:"))
      handleFailure({key, body, error.what(), 0, {}}, Clock::now());
    else
      actionError = error.what();
  }
}

// A friend action already under way with the same key is ignored, so a double click sends one
// request. The key is released by the reply or the failure.
void SocialPanel::Impl::friendAction(const std::string& key, const std::string& path, const nlohmann::json& body) {
  if (!pendingFriendActions.insert(key).second) return;
  actionError.clear();
  request(key, "POST", path, body);
}

// The toast lasts toastLifetime, and nextTimedChange wakes the window at toastUntil to remove it.
void SocialPanel::Impl::showToast(std::string text, Time now) {
  toast = std::move(text);
  toastUntil = now + toastLifetime;
  changed = true;
}

namespace {

// The panel's own polls, and the account client's periodic refresh ("friends", "challenges").
bool isPoll(const std::string& key) {
  // "history:" loads are not polls, so loading older messages always asks for a frame.
  return key == "me" || key == "social" || key == "presence" || key == "friends" || key == "challenges" ||
         key.starts_with("chat:");
}

}  // namespace

// What the panel shows of the account, the friends and (for a chat poll) that chat: everything a
// periodic poll can change.
nlohmann::json SocialPanel::Impl::polledView(const std::string& key) const {
  // Everything a poll reply can change, compared before and after in tick. Time points become
  // their raw counts so the view compares as plain JSON. A chat poll also adds that conversation's
  // messages, pending sends and flags.
  nlohmann::json view = {{"me", me},
                         {"social", social},
                         {"playtest", static_cast<int>(playtestStatus)},
                         {"sessionStored", sessionStored},
                         {"sessionUnreachable", sessionUnreachable},
                         {"error", actionError},
                         {"notice", connectionNotice},
                         {"toast", toast},
                         {"status", myStatus},
                         {"statusPending", statusPending},
                         {"notification", notificationText},
                         {"notificationUntil", notificationUntil.time_since_epoch().count()},
                         {"toastUntil", toastUntil.time_since_epoch().count()},
                         {"unread", totalUnread}};
  if (key.starts_with("chat:")) {
    // substr(5) drops the "chat:" prefix: "chat:42" looks up conversation "42".
    const auto found = conversations.find(key.substr(5));
    if (found != conversations.end()) {
      const social::Conversation& chat = found->second;
      nlohmann::json pending = nlohmann::json::array();
      for (const social::Outgoing& outgoing : chat.pending)
        pending.push_back({outgoing.body, outgoing.sending, outgoing.error});
      view["chat"] = {{"messages", chat.messages}, {"pending", pending}, {"typing", chat.typing},
                      {"more", chat.more}, {"loading", chat.loading}, {"readCursor", chat.readCursor},
                      {"unseen", chat.unseen}};
    }
  }
  return view;
}

void SocialPanel::tick(bool inGame) {
  Impl& p = *impl;
  ++p.tickCount;
  if (!p.client) return;
  p.uploadStep();
  p.takeChosenNotification();
  const auto now = Impl::Clock::now();
  // Entering or leaving a game makes presence due at once instead of up to 15 s later.
  if (inGame != p.inGame) {
    p.inGame = inGame;
    p.nextPresenceAt = {};
  }
  // Finished link openings are removed, and a failed one sets linkFailed. Unfinished ones stay and
  // keep active() true.
  std::erase_if(p.linkOpenings, [&](oravel::platform::UrlOpening& opening) {
    const std::optional<bool> opened = opening.result();
    if (opened && !*opened) {
      p.actionError = linkFailed;
      p.changed = true;
    }
    return opened.has_value();
  });
  if (p.browser) {
    if (const std::optional<bool> opened = p.browser->result()) {
      if (!*opened) p.actionError = browserFailed;
      p.browser.reset();
      p.changed = true;
    }
  }

  p.takeDecodedPictures();
  for (const online::Reply& reply : p.client->take()) {
    // Replies to requests from an ended session are skipped before they can fill the cleared state
    // again.
    if (reply.key != "device_begin" && p.ledger.stale(reply.key)) continue;  // answers a session that has ended
    p.pendingRequests.erase(reply.key);
    // The periodic polls mostly bring back what is shown already: they ask for a frame only when
    // what the panel shows from them changed. Any other reply does.
    const bool poll = isPoll(reply.key);
    // For polls the view is captured before handling. A "social" reply with the same friends,
    // unread counts and status as before leaves changed untouched and costs no frame.
    const nlohmann::json before = poll ? p.polledView(reply.key) : nlohmann::json();
    if (reply.key == "me" || reply.key == "connection") {
      // Status 0 with a message means the service could not be reached. Any other "me" or
      // "connection" reply clears the flag.
      p.sessionUnreachable = reply.status == 0 && !reply.message.empty();
    }
    try {
      p.handleReply(reply, now);
    } catch (const std::exception& error) {
      p.actionError = error.what();
      // A notification waiting for this chat leaves without its message.
      if (startsWith(reply.key, "chat:")) p.previewReady(reply.key.substr(5));
    }
    if (!poll || p.polledView(reply.key) != before) p.changed = true;
  }

  // A session is saved, but the account could not be fetched because the service was unreachable.
  // playtestStatus then reports unavailable rather than sign-in required.
  p.sessionStored = p.me.empty() && p.sessionUnreachable && p.client->hasSession();
  // deviceLogin is filled only from a device_begin answer until the sign-in ends. Past the
  // deadline the code is dropped.
  if (!p.deviceLogin.empty() && now >= p.signInDeadline) {
    p.deviceLogin = nlohmann::json::object();
    p.client->cancelBrowserLogin();
    p.actionError = "Demande expirée. Relancez la connexion.";
    p.changed = true;
  }
  // Every request below needs the signed-in look; a signed-out panel only processes replies.
  if (!p.signedInLook()) return;

  // Passive panels never poll /me on their own. They still get the account from device_token
  // replies or from refreshAccount.
  if (!p.passive && now >= p.nextMeAt) {
    p.request("me", "GET", "/me", nlohmann::json::object());
    p.nextMeAt = now + mePeriod;
  }
  // Nothing else is asked for an account that has not answered yet.
  if (p.me.empty()) return;
  // Each due time moves forward even when request dropped the call as a duplicate, so a slow reply
  // does not cause a burst of requests.
  if (now >= p.nextSocialAt) {
    p.request("social", "GET", "/social", nlohmann::json::object());
    p.nextSocialAt = now + socialPeriod;
  }
  if (now >= p.nextPresenceAt) {
    p.request("presence", "POST", "/social/presence",
              {{"clientId", p.presenceClientId},
               {"status", p.myStatus},
               {"inGame", p.inGame},
               {"setStatus", p.statusPending}});
    p.nextPresenceAt = now + presencePeriod;
  }
  // The chat is polled only while the panel is open with a friend selected. Once messages are
  // known, only newer ones are asked for: a last id of 120 gives "?after=120".
  if (p.open && !p.selectedFriend.empty() && now >= p.nextChatAt) {
    std::string path = "/social/conversations/" + p.selectedFriend;
    const auto found = p.conversations.find(p.selectedFriend);
    if (found != p.conversations.end() && !found->second.messages.empty())
      path += "?after=" + std::to_string(found->second.messages.back().at("id").get<std::int64_t>());
    p.request("chat:" + p.selectedFriend, "GET", path, nlohmann::json::object());
    p.nextChatAt = now + chatPeriod;
  }
}

void SocialPanel::Impl::handleReply(const online::Reply& reply, Time now) {
  if (reply.message.empty())
    handleSuccess(reply, now);
  else
    handleFailure(reply, now);
}

// A first account after none makes the friends list and presence due at once. A different account
// id first clears everything of the previous one. The same account only updates the user and the
// playtest status.
void SocialPanel::Impl::signedIn(const nlohmann::json& answer, Time now) {
  const nlohmann::json user = social::checkedUser(answer);
  const online::PlaytestStatus status = online::playtestAccess(answer).status;
  if (me.empty()) {
    nextPresenceAt = {};
    nextSocialAt = {};
    actionError.clear();
  } else if (textOf(me, "id") != textOf(user, "id")) {
    signOutClearing();
    nextPresenceAt = {};
    nextSocialAt = {};
    actionError.clear();
  }
  me = user;
  playtestStatus = status;
  // Any account answer, including one carried by device_token, pushes the next /me poll back a
  // full period.
  nextMeAt = now + mePeriod;
}

void SocialPanel::Impl::handleSuccess(const online::Reply& reply, Time now) {
  const std::string& key = reply.key;
  const nlohmann::json& body = reply.body;
  if (key == "me") {
    signedIn(body, now);
  } else if (key == "device_token") {
    deviceLogin = nlohmann::json::object();
    signInStarting = false;
    // When the prompt came from showAccountLogin, a successful sign-in also asks the panel to
    // close.
    if (authorizeDevice) closeRequested = true;
    // The token answer may carry the account; otherwise the account is asked for at once.
    if (body.is_object() && body.contains("user"))
      signedIn(body, now);
    else
      request("me", "GET", "/me", nlohmann::json::object());
  } else if (key == "device_begin") {
    // cancelSignIn clears signInStarting. A device_begin answer that arrives after that is
    // discarded, and the login is cancelled on the client.
    if (!signInStarting) {
      client->cancelBrowserLogin();  // the player cancelled before the answer came
      return;
    }
    // checkDeviceBegin may throw. tick then shows the error, and no code is stored or page opened.
    social::checkDeviceBegin(body);
    deviceLogin = body;
    signInStarting = false;
    signInDeadline = now + signInLifetime;
    openSignInPage();
  } else if (key == "logout") {
    signOutClearing();
    showToast("Vous êtes déconnecté.", now);
  } else if (key == "social") {
    handleSocial(body, now);
  } else if (startsWith(key, "chat:") || startsWith(key, "history:")) {
    const bool history = startsWith(key, "history:");
    // The id is everything after the first colon: "history:42" gives "42".
    const std::string id = key.substr(key.find(':') + 1);
    if (!body.is_object()) throw std::runtime_error(social::invalidAnswer);
    social::Conversation& conversation = conversations[id];
    connectionNotice.clear();
    conversation.merge(body.value("messages", nlohmann::json::array()), textOf(me, "id"), history);
    const auto flag = [&](const char* name) {
      const auto found = body.find(name);
      return found != body.end() && found->is_boolean() && found->get<bool>();
    };
    conversation.typing = flag("typing");
    const auto cursor = body.find("readCursor");
    conversation.readCursor = cursor != body.end() && cursor->is_number_integer() ? cursor->get<std::int64_t>() : 0;
    // The more flag is taken only from a history reply or from the first load that choose started.
    // Incremental polls leave it as it was.
    if (history || conversation.loading) {
      conversation.more = flag("more");
      conversation.loading = false;
    }
    // Only chat polls, not history loads, release a notification preview that waits for this
    // friend.
    if (!history) previewReady(id);
  } else if (startsWith(key, "send:")) {
    if (!body.is_object() || !body.contains("message") || !body["message"].is_object())
      throw std::runtime_error(social::invalidAnswer);
    const nlohmann::json& message = body["message"];
    const std::string recipient = textOf(message, "recipient");
    if (recipient.empty()) throw std::runtime_error(social::invalidAnswer);
    // The confirmed message joins the recipient's conversation, and the chat poll becomes due at
    // once.
    conversations[recipient].merge(nlohmann::json::array({message}), textOf(me, "id"), false);
    nextChatAt = {};
  } else if (key == "image-upload") {
    uploadAnswer(body);
  } else if (key == "avatar") {
    const auto avatar = body.is_object() ? body.find("avatar") : body.end();
    if (!body.is_object() || avatar == body.end() || !avatar->is_string())
      throw std::runtime_error(social::invalidAnswer);
    // The avatar is written only into an account that is already known; the toast shows either
    // way.
    if (!me.empty()) me["avatar"] = *avatar;
    showToast("Avatar mis à jour.", now);
  } else if (startsWith(key, "media:")) {
    const std::string id = key.substr(6);
    // If the picture cannot be handed to decoding, the id moves from pending to failed.
    try {
      imageReply(id, body);
    } catch (const std::exception&) {  // no decoding thread
      mediaPending.erase(id);
      mediaFailed.insert(id);
    }
  } else if (key == "presence") {
    // If the player changed status while the update was in flight, myStatus differs from what was
    // sent. statusPending then stays set and presence goes out again on the next tick.
    statusPending = myStatus != lastSentStatus;
    if (statusPending) nextPresenceAt = {};
  } else if (key == "friend-add" || key == "friend-remove" || startsWith(key, "friend-respond:")) {
    pendingFriendActions.erase(key);
    // After any friend action the friends list is asked for again at once.
    nextSocialAt = {};
    if (key == "friend-add") {
      addFriendName.clear();
      showToast("Demande d’amitié envoyée.", now);
    } else {
      showToast("Liste d’amis mise à jour.", now);
    }
  }
}

void SocialPanel::Impl::handleSocial(const nlohmann::json& body, Time now) {
  nlohmann::json answer = social::checkedSocial(body);
  connectionNotice.clear();
  std::int64_t count = 0;
  std::vector<std::string> senders;
  for (const nlohmann::json& entry : answer["friends"]) {
    // Each friend's unread count is compared with the previous answer's. A friend missing from it
    // starts at 0, so a count of 2 before and 5 now adds 3.
    const std::string id = entry["id"];
    std::int64_t old = 0;
    for (const nlohmann::json& known : social["friends"])
      if (textOf(known, "id") == id) old = unreadOf(known);
    const auto conversation = conversations.find(id);
    // Messages in the chat the player is watching are not counted: panel open, friend selected,
    // following the latest messages, window focused.
    const bool watching = open && id == selectedFriend && conversation != conversations.end() &&
                          conversation->second.following && windowFocused();
    if (watching) continue;
    const std::int64_t delta = unreadOf(entry) - old;
    if (delta > 0) {
      count += delta;
      lastNotifiedFriend = id;
      senders.push_back(textOf(entry, "username"));
    }
  }
  // The player's own status comes first: a "busy" player is not disturbed by the first answer
  // after start either.
  if (!statusPending) {
    const std::string status = textOf(answer, "status");
    myStatus = status.empty() ? "online" : status;
  }
  // Notifications need the setting on and a status other than busy. The player must also be out of
  // a game, unless the panel is passive.
  const bool mayDisturb = notificationsEnabled && myStatus != "busy" && (!inGame || passive);
  if (count > 0 && mayDisturb) {
    // The newest sender is named first. With senders A, B and C the text is "C et 2 autres amis";
    // with two it ends in "et 1 autre ami".
    notificationSender = senders.back();
    if (senders.size() == 2) notificationSender += " et 1 autre ami";
    if (senders.size() > 2) notificationSender += " et " + std::to_string(senders.size() - 1) + " autres amis";
    notify(count, now);
    startPreview(lastNotifiedFriend, senders.back(), count);
  }
  // New friend requests, unless the player is looking at the invitations.
  std::vector<std::string> requesters;
  for (const nlohmann::json& entry : answer["incoming"]) {
    bool known = false;
    // A request is new when its id was not in the previous answer's incoming list.
    for (const nlohmann::json& before : social["incoming"]) known |= textOf(before, "id") == textOf(entry, "id");
    if (!known) requesters.push_back(textOf(entry, "username"));
  }
  const bool showingInvitations = open && invitationsTab && windowFocused();
  if (!requesters.empty() && mayDisturb && !showingInvitations) notifyRequests(requesters);
  const auto unread = answer.find("unread");
  // A missing total reads as 0, and values above INT32_MAX are clamped before the narrowing.
  totalUnread = unread != answer.end()
                    ? static_cast<std::int32_t>(std::min<std::int64_t>(unread->get<std::int64_t>(), INT32_MAX))
                    : 0;
  bool selectedKnown = false;
  for (const nlohmann::json& entry : answer["friends"]) selectedKnown |= entry["id"] == selectedFriend;
  // A selected friend who is no longer in the list is deselected.
  if (!selectedFriend.empty() && !selectedKnown) selectedFriend.clear();
  // Replaced only at the end, because the loops above compare against the previous answer.
  social = std::move(answer);
}

void SocialPanel::Impl::handleFailure(const online::Reply& reply, Time now) {
  const std::string& key = reply.key;
  // A failed picture only moves its id from pending to failed; no error is shown.
  if (startsWith(key, "media:")) {
    mediaPending.erase(key.substr(6));
    mediaFailed.insert(key.substr(6));
    return;
  }
  if (key == "image-upload") uploadBusy = false;
  if (startsWith(key, "send:")) {
    // Send keys have the form "send:<friend>:<clientId>". For "send:42:abc", the pending message
    // of conversation "42" whose body has clientId "abc" gets the error and stops sending.
    const std::size_t split = key.find(':', 5);
    if (split == std::string::npos) return;
    const auto conversation = conversations.find(key.substr(5, split - 5));
    if (conversation == conversations.end()) return;
    const std::string clientId = key.substr(split + 1);
    for (social::Outgoing& message : conversation->second.pending) {
      if (textOf(message.body, "clientId") != clientId) continue;
      message.sending = false;
      message.error = reply.message;
    }
    return;
  }
  pendingFriendActions.erase(key);
  if (startsWith(key, "history:")) {
    const auto conversation = conversations.find(key.substr(8));
    if (conversation != conversations.end()) conversation->second.loading = false;
  }
  if (startsWith(key, "chat:")) previewReady(key.substr(5));
  if (startsWith(key, "read:")) {
    const std::string id = key.substr(5);
    const auto conversation = conversations.find(id);
    // The read marker counts as unsent, and readRetryAt holds it back for readRetryDelay.
    if (conversation != conversations.end()) conversation->second.readSent = 0;
    readRetryAt[id] = now + readRetryDelay;
  }
  if (key == "device_begin" || key == "device_token") {
    signInStarting = false;
    // A refused or expired sign-in is over: the code is no longer shown, the buttons come back.
    if (key == "device_token" && reply.status != 0) deviceLogin = nlohmann::json::object();
    // A 401 on device_token only shows its message and keeps the session. A 401 on device_begin or
    // on any other key clears the account here.
    if (reply.status == 401) {
      if (key == "device_token") {
        actionError = reply.message;
        return;
      }
      signOutClearing();
    }
  } else if (reply.status == 401) {
    signOutClearing();
  }
  // A reply with a status shows its message. Status 0 means no answer: polls and read markers show
  // the connection notice, and other actions show the error text.
  if (reply.status != 0) {
    actionError = reply.message;
    return;
  }
  if (key == "connection" || key == "social" || key == "presence" || key == "me" || startsWith(key, "chat:") ||
      startsWith(key, "read:"))
    connectionNotice = connectionLost;
  else
    actionError = reply.message;
  (void)now;
}

void SocialPanel::Impl::notify(std::int64_t count, Time now) {
  // One message gives "1 nouveau message" and three give "3 nouveaux messages". The text lasts
  // notificationLifetime, and the window flashes briefly.
  notificationText = std::to_string(count) + (count > 1 ? " nouveaux messages" : " nouveau message");
  notificationUntil = now + notificationLifetime;
  changed = true;
  if (window) SDL_FlashWindow(window, SDL_FLASH_BRIEFLY);
}

// Clears all account-bound state but leaves the client's stored session alone; signOut also calls
// client->signOut. Ending the ledger's session makes tick skip replies still on their way.
void SocialPanel::Impl::signOutClearing() {
  me = nlohmann::json::object();
  pendingPreview.reset();
  playtestStatus = online::PlaytestStatus::signInRequired;
  social = emptySocial();
  conversations.clear();
  pendingFriendActions.clear();
  pendingRequests.clear();
  selectedFriend.clear();
  connectionNotice.clear();
  readRetryAt.clear();
  bubbleLayouts.clear();
  totalUnread = 0;
  clearImages();
  // Whatever is still on its way answers the session that ends here.
  ledger.endSession();
  changed = true;
}

void SocialPanel::Impl::signOut(Time now) {
  if (client) client->signOut();
  deviceLogin = nlohmann::json::object();
  signInStarting = false;
  actionError.clear();
  signOutClearing();
  showToast("Vous êtes déconnecté.", now);
}

// Without an address the browser error is shown. Otherwise the opening runs in the background, and
// active() stays true until its result is taken in tick.
void SocialPanel::Impl::openSignInPage() {
  const std::optional<std::string> address =
      online::signInPageAddress(deviceLogin, createAccount, serviceUrl, allowLocal);
  if (!address) {
    actionError = browserFailed;
    return;
  }
  browser.emplace(oravel::platform::UrlOpening::start(*address));
}

// signInStarting is set only when browserLogin does not throw. createAccount is kept so that
// openSignInPage builds the matching address.
void SocialPanel::Impl::startSignIn(bool forAccount) {
  if (!client) return;
  createAccount = forAccount;
  try {
    client->browserLogin(forAccount);
    signInStarting = true;
    actionError.clear();
  } catch (const std::exception& error) {
    actionError = error.what();
  }
}

void SocialPanel::Impl::cancelSignIn() {
  if (client) client->cancelBrowserLogin();
  deviceLogin = nlohmann::json::object();
  signInStarting = false;
}

// The choice applies at once even when saving fails. atomicJson writes the whole document.
void SocialPanel::Impl::setNotifications(bool enabled) {
  notificationsEnabled = enabled;
  try {
    std::filesystem::create_directories(preferencesPath.parent_path());
    updates::atomicJson(preferencesPath, {{"notifications", enabled}});
  } catch (const std::exception& error) {
    actionError = error.what();  // the choice holds for this run
  }
}

// Selecting a friend clears the unseen count, asks the chat to scroll and focus, and makes the
// chat poll due. An empty conversation that is not already loading gets one full load.
void SocialPanel::Impl::choose(const std::string& friendId) {
  selectedFriend = friendId;
  compactShowChat = true;
  nextChatAt = {};
  social::Conversation& conversation = conversations[friendId];
  conversation.scrollToEnd = true;
  conversation.focusInput = true;
  conversation.unseen = 0;
  if (conversation.messages.empty() && !conversation.loading) {
    conversation.loading = true;
    request("chat:" + friendId, "GET", "/social/conversations/" + friendId, nlohmann::json::object());
  }
}

bool SocialPanel::connected() const { return impl->signedInLook(); }

online::PlaytestStatus SocialPanel::playtestStatus() const {
  // A stored session whose account cannot be asked: its access is unknown, not signed out.
  if (impl->me.empty() && impl->sessionStored) return online::PlaytestStatus::unavailable;
  return impl->playtestStatus;
}

void SocialPanel::showAccountLogin() { impl->authorizeDevice = true; }

void SocialPanel::refreshAccount() { impl->request("me", "GET", "/me", nlohmann::json::object()); }

// changed is set by replies and actions. An opening browser or link keeps frames coming until tick
// collects its result.
bool SocialPanel::active() const {
  const Impl& p = *impl;
  return p.changed || p.browser.has_value() || !p.linkOpenings.empty();
}

// The earliest of the toast's end, the notification's end and the next countdown step while a
// sign-in code is shown. Ends already past are ignored.
std::chrono::steady_clock::time_point SocialPanel::nextTimedChange() const {
  const Impl& p = *impl;
  const auto now = Impl::Clock::now();
  Impl::Time next = Impl::Time::max();
  if (!p.toast.empty() && now < p.toastUntil) next = std::min(next, p.toastUntil);
  if (!p.notificationText.empty() && now < p.notificationUntil) next = std::min(next, p.notificationUntil);
  if (p.open && !p.deviceLogin.empty()) next = std::min(next, social::nextCountdownChange(p.signInDeadline, now));
  return next;
}

std::string SocialPanel::label() const {
  const Impl& p = *impl;
  // Signed in without an account yet gives "AMIS". Three unread and one invitation give "AMIS · 3
  // messages · 1 invitation". With neither, the username follows "AMIS · ".
  if (!p.signedInLook()) return "SE CONNECTER · CRÉER UN COMPTE";
  if (p.me.empty()) return "AMIS";
  const std::int64_t invitations = static_cast<std::int64_t>(p.social["incoming"].size());
  std::string text = "AMIS";
  if (p.totalUnread > 0)
    text += " · " + std::to_string(p.totalUnread) + (p.totalUnread > 1 ? " messages" : " message");
  if (invitations > 0) text += " · " + std::to_string(invitations) + (invitations == 1 ? " invitation" : " invitations");
  if (p.totalUnread <= 0 && invitations == 0) text += " · " + textOf(p.me, "username");
  return text;
}

void SocialPanel::setHeadingFont(ImFont* font) { impl->headingFont = font; }
void SocialPanel::setParentWindow(std::uint64_t window) { impl->parentWindow = window; }

}  // namespace qrn
