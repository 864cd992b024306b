// The panel's desktop notifications: a new message names its sender and its start, a new friend
// request its sender; choosing one brings the window up with the panel on that chat or on the
// invitations. The notifier's thread only leaves the choice for the interface thread and wakes it.
#include <SDL.h>

#include <string_view>
#include <utility>

#include "launcher/social/notification_text.h"
#include "launcher/social/social_panel_impl.h"

namespace qrn {

namespace {

constexpr const char* chatTag = "chat:";
constexpr const char* invitationsTag = "invitations";

}  // namespace

void SocialPanel::Impl::desktopNotify(oravel::platform::DesktopNotification notification) {
  if (!notifier) {
    auto chosen = chosenNotification;
    const std::uint32_t wake = notificationEvent;
    notifier = std::make_unique<oravel::platform::DesktopNotifier>(
        "Quarrion", notificationBus, [chosen, wake](const std::string& tag, const std::string&) {
          {
            std::lock_guard lock(chosen->mutex);
            chosen->tag = tag;
          }
          // The window may be waiting for input: an event of its own makes it take the choice.
          if (wake != 0) {
            SDL_Event event{};
            event.type = wake;
            SDL_PushEvent(&event);
          }
        });
  }
  notification.icon = notificationIcon;
  notifier->notify(std::move(notification));
}

void SocialPanel::Impl::startPreview(const std::string& friendId, const std::string& name, std::int64_t count) {
  pendingPreview = PendingPreview{friendId, name, count};
  const std::string key = chatTag + friendId;
  if (client) {
    // The same request as a chat's: the first page when nothing is known yet, else what is newer.
    social::Conversation& conversation = conversations[friendId];
    std::string path = "/social/conversations/" + friendId;
    if (conversation.messages.empty())
      conversation.loading = true;
    else
      path += "?after=" + std::to_string(conversation.messages.back().at("id").get<std::int64_t>());
    request(key, "GET", path, nlohmann::json::object());
  }
  // Not asked (no connection, a full queue): the notification goes without the message.
  if (pendingRequests.count(key) == 0) previewReady(friendId);
}

void SocialPanel::Impl::previewReady(const std::string& friendId) {
  if (!pendingPreview || pendingPreview->friendId != friendId) return;
  const PendingPreview preview = std::move(*pendingPreview);
  pendingPreview.reset();
  nlohmann::json message = nullptr;
  const auto conversation = conversations.find(friendId);
  if (conversation != conversations.end()) message = social::newestFrom(conversation->second.messages, friendId);
  desktopNotify({preview.count > 1 ? "Quarrion · " + social::messageCount(preview.count) : "Quarrion",
                 social::messagePreview(preview.name, message, preview.count),
                 {},
                 {{"default", "Lire"}, {"read", "Lire"}},
                 chatTag + friendId});
}

void SocialPanel::Impl::notifyRequests(const std::vector<std::string>& names) {
  if (window) SDL_FlashWindow(window, SDL_FLASH_BRIEFLY);
  desktopNotify({"Quarrion", social::friendRequestText(names), {}, {{"default", "Voir"}, {"open", "Voir"}},
                 invitationsTag});
}

bool SocialPanel::Impl::takeChosenNotification() {
  std::string tag;
  {
    std::lock_guard lock(chosenNotification->mutex);
    tag = std::exchange(chosenNotification->tag, {});
  }
  if (tag.empty()) return false;
  changed = true;
  if (me.empty()) return true;  // signed out since: nothing of it is left to show
  openRequested = true;
  if (tag.starts_with(chatTag)) {
    const std::string friendId = tag.substr(std::string_view(chatTag).size());
    for (const nlohmann::json& entry : social["friends"]) {
      if (textOf(entry, "id") != friendId) continue;
      choose(friendId);
      break;
    }
  } else if (tag == invitationsTag) {
    showInvitations = true;
    compactShowChat = false;
  }
  if (window) SDL_RaiseWindow(window);
  return true;
}

}  // namespace qrn
