#pragma once
// The social panel's state, shared by its core (requests and replies), its window and its views.
// Interface thread only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "launcher/online/client.h"
#include "launcher/social/chat_text.h"
#include "launcher/social/conversation.h"
#include "launcher/social/picture_decoding.h"
#include "launcher/social/reply_ledger.h"
#include "launcher/social/social_panel.h"
#include "launcher/ui/texture_cache.h"
#include "platform/desktop_notification.h"
#include "platform/file_chooser.h"
#include "platform/url_opener.h"

namespace qrn {

// The text member of a service object; "" when it is absent or not text.
std::string textOf(const nlohmann::json& object, const char* key);

struct SocialPanel::Impl {
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;  // the zero time point means "due now"

  std::unique_ptr<online::Client> client;
  std::filesystem::path preferencesPath;
  std::string serviceUrl;
  bool allowLocal = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SocialTextures textures;
  bool passive = false;
  // The desktop's notification service, reached on the first notification.
  std::unique_ptr<oravel::platform::DesktopNotifier> notifier;
  std::string notificationBus;  // empty: the session bus of this login
  std::string notificationIcon;  // "file://" URI of the launcher's icon; "" when it is not found
  // The notification the player chose on the desktop, written by the notifier's thread: the tag of
  // what it opens ("chat:" + friend id, "invitations"), taken by the interface thread.
  struct ChosenNotification {
    std::mutex mutex;
    std::string tag;
  };
  std::shared_ptr<ChosenNotification> chosenNotification = std::make_shared<ChosenNotification>();
  std::uint32_t notificationEvent = 0;  // SDL event type that wakes the window for it; 0: none
  // A message notification waiting for its sender's newest message.
  struct PendingPreview {
    std::string friendId;
    std::string name;
    std::int64_t count = 0;
  };
  std::optional<PendingPreview> pendingPreview;
  bool openRequested = false;    // the panel opens at the next draw
  bool showInvitations = false;  // the invitations tab is brought to the front at the next draw

  nlohmann::json me = nlohmann::json::object();
  // The client holds a session whose account could not be asked for: the service cannot be
  // reached (`sessionUnreachable`, from a connection failure until the service answers "/me").
  // Shown as signed in without reach, never as signed out.
  bool sessionStored = false;
  bool sessionUnreachable = false;
  bool signedInLook() const { return !me.empty() || sessionStored; }
  nlohmann::json social = emptySocial();
  nlohmann::json deviceLogin = nlohmann::json::object();
  online::PlaytestStatus playtestStatus = online::PlaytestStatus::signInRequired;
  Time nextMeAt{};
  std::map<std::string, social::Conversation> conversations;
  std::string selectedFriend;
  std::string addFriendName;
  std::string searchText;
  std::string actionError;
  std::string connectionNotice;
  std::string toast;
  std::string myStatus = "online";
  std::string presenceClientId;
  std::string lastNotifiedFriend;
  std::string notificationSender;  // who the in-window popup names: a friend, or "Bob et 2 autres amis"
  std::string confirmFriendId;
  std::string confirmFriendName;
  std::set<std::string> pendingFriendActions;
  std::set<std::string> pendingRequests;
  std::string lastSentStatus;
  std::int32_t friendFilter = 0;
  bool inGame = false;
  bool online = false;
  bool signInStarting = false;
  bool notificationsEnabled = true;
  bool open = false;
  bool compactShowChat = false;
  bool statusPending = false;
  bool invitationsTab = false;
  bool createAccount = false;
  bool openConfirm = false;
  bool confirmBlock = false;
  bool closeRequested = false;
  std::int32_t layoutKind = -1;
  ImVec2 lastDisplaySize{0, 0};
  bool authorizeDevice = false;
  ImVec2 windowPos{0, 0};
  ImVec2 windowSize{0, 0};
  bool windowPlaced = false;  // the window was placed and sized once
  float scale = 1.0f;
  float backgroundAlpha = 0.0f;  // of the panel's window in the last frame, for the report
  nlohmann::json uiItems = nlohmann::json::object();
  nlohmann::json toastArea;  // where the last frame showed the notice line (null when not shown)
  nlohmann::json notificationPopup;  // its place and sender in the last frame (null when not shown)
  std::int32_t totalUnread = 0;
  std::uint64_t tickCount = 0;
  Time nextSocialAt{};
  Time nextChatAt{};
  Time nextPresenceAt{};
  Time nextTypingAt{};
  std::map<std::string, Time> readRetryAt;  // friend id: earliest retry of a failed read report
  Time signInDeadline{};
  Time notificationUntil{};
  Time toastUntil{};
  std::string notificationText;
  ImFont* headingFont = nullptr;

  social::ReplyLedger ledger;
  // Links of chat messages being opened in the browser, polled by tick.
  std::vector<oravel::platform::UrlOpening> linkOpenings;
  // What a chat bubble needs from its text, found once per message rather than every frame, and
  // the height it took at a width, so that bubbles out of sight are skipped over.
  struct BubbleLayout {
    std::size_t textHash = 0;
    std::string stamp;  // "%d/%m %H:%M" of "created"
    std::vector<social::Link> links;
    float wrap = -1;  // the wrap width textWidth was measured at
    float textWidth = 0;
    float width = -1;  // the available width height was measured at
    bool labelled = false;
    float height = 0;
  };
  std::unordered_map<std::string, BubbleLayout> bubbleLayouts;  // by message id or client id

  // The sign-in page being opened in the browser, polled by tick.
  std::optional<oravel::platform::UrlOpening> browser;
  // Something shown changed since the last draw (a reply, a toast, a countdown).
  bool changed = true;
  // The window has the input focus; read from SDL each frame, replaceable by tests.
  std::function<bool()> windowFocused;

  // Images (image_*.cpp). The Choice is shared with the file chooser's thread.
  struct Choice {
    std::mutex mutex;
    std::string path;          // empty: the dialog was cancelled
    std::string conversation;  // friend id the image is meant for
    bool forAvatar = false;
    bool ready = false;  // a choice waits to be taken by the upload step
  };
  using Texture = social::Texture;
  std::shared_ptr<Choice> choice = std::make_shared<Choice>();
  bool uploadBusy = false;
  bool uploadForAvatar = false;
  std::string uploadConversation;
  std::unique_ptr<oravel::platform::FileChooser> chooser;  // made on the first choice
  std::uint64_t parentWindow = 0;  // the X window the chooser's dialog belongs to
  social::TextureCache textureCache;
  std::map<std::string, ImVec2> imageSizes;
  std::set<std::string> mediaPending;
  std::set<std::string> mediaFailed;
  // Failed for good (a picture the decoder refused, an id that cannot be asked for): shown as
  // unavailable with no way to fetch it again.
  std::set<std::string> mediaRefused;
  std::unique_ptr<social::PictureDecoding> pictureDecoding;
  std::string previewImage;
  bool openImageViewer = false;
  Texture materialsArt;
  Texture headerArt;

  ~Impl();

  static nlohmann::json emptySocial() {
    return {{"friends", nlohmann::json::array()},
            {"incoming", nlohmann::json::array()},
            {"outgoing", nlohmann::json::array()}};
  }

  // Core (social_panel_core.cpp).
  void request(const std::string& key, const std::string& method, const std::string& path, const nlohmann::json& body);
  void friendAction(const std::string& key, const std::string& path, const nlohmann::json& body);
  void handleReply(const online::Reply& reply, Time now);
  nlohmann::json polledView(const std::string& key) const;
  const char* signInTitle() const;
  void handleSuccess(const online::Reply& reply, Time now);
  void handleFailure(const online::Reply& reply, Time now);
  void handleSocial(const nlohmann::json& body, Time now);
  void signedIn(const nlohmann::json& answer, Time now);
  void signOutClearing();
  // The player signs out: on this device at once, the service told when it can be reached.
  void signOut(Time now);
  void notify(std::int64_t count, Time now);
  // Desktop notifications (panel_notifications.cpp).
  void desktopNotify(oravel::platform::DesktopNotification notification);
  // Asks for the chat of the friend a message notification names; the notification leaves with
  // the newest message (or without it when the chat cannot be had).
  void startPreview(const std::string& friendId, const std::string& name, std::int64_t count);
  void previewReady(const std::string& friendId);
  void notifyRequests(const std::vector<std::string>& names);
  // Acts on a notification the player chose: the panel opens on its chat or on the invitations.
  bool takeChosenNotification();
  void showToast(std::string text, Time now);
  void openSignInPage();
  void setNotifications(bool enabled);
  void choose(const std::string& friendId);
  void cancelSignIn();
  void startSignIn(bool forAccount);

  // Window and shared drawing (social_panel_window.cpp).
  void drawWindow(float scale, bool& open, float topInset);
  void drawNotices();
  void drawNotificationPopup(bool& open, ImVec2 display);
  void heading(const char* text);
  void drawToast();
  // A greyed sentence wrapped at the edge of its area (never cut).
  static void quiet(const char* text);
  void banner(ImVec2 position, ImVec2 size, float alpha);
  void surface(ImDrawList* list, ImVec2 min, ImVec2 max, int kind, float radius, float alpha);
  bool act(const char* label, const char* identifier, ImVec2 size, bool primary = false);
  std::string fit(const std::string& text, float width) const;
  // Stores the last drawn item under identifier (social_panel_report.cpp).
  void record(const std::string& identifier);
  // Chat (chat_view.cpp, message_bubble.cpp).
  void drawChat();
  void drawChatInput(social::Conversation& conversation, const std::string& name, bool uploadingHere);
  // The menu of emoji, opened above the button whose top-left corner is `button`.
  void drawEmojiMenu(social::Conversation& conversation, ImVec2 button);
  // Queues the draft (and its attachment) for sending; false when there is nothing it may send.
  bool send(social::Conversation& conversation);
  void emptyInput(social::Conversation& conversation, ImGuiID inputId);
  void bubble(const nlohmann::json& message, const std::string& name, const std::string& identifier, bool mine,
              const std::string& label, bool pending);
  BubbleLayout& bubbleLayout(const std::string& identifier, const std::string& text, double created);
  void openLink(const std::string& url);
  static ImVec4 presenceColor(const nlohmann::json& entry);

  // Views.
  void drawLogin();
  void drawProfile();
  void drawFriends();
  void drawFriendRow(const nlohmann::json& entry);
  void drawRequests();
  void drawAddFriend();
  void drawConfirmation();
  void drawDiscussion();
  void avatarAt(const nlohmann::json& entry, ImVec2 position, float size, bool dot);
  void drawPresenceDot(ImDrawList* list, const nlohmann::json& entry, ImVec2 position, float size, bool dot);

  // Images.
  void image(const std::string& id, float maxWidth, float maxHeight, const std::string& item, bool thumbnail);
  void startChoice(bool forAvatar);
  // A file dropped on the window becomes the chat's next image.
  void dropFile(const std::string& path, Time now);
  // Takes a chosen or dropped file at the start of a tick and uploads it.
  void uploadStep();
  void uploadAnswer(const nlohmann::json& body);
  // The cached texture of an image, or nullptr after starting its download when needed.
  const Texture* texture(const std::string& id);
  // Hands a downloaded image to the decoding thread.
  void imageReply(const std::string& id, const nlohmann::json& body);
  // Takes the pictures the decoding thread finished into the cache, or marks them refused.
  void takeDecodedPictures();
  SDL_Texture* makeTexture(const unsigned char* rgba, int width, int height);
  void destroyTexture(SDL_Texture* texture);
  Texture loadArtwork(const std::string& name);
  // Sign-out and exit: every texture destroyed, downloads forgotten.
  void clearImages();
  void drawImageViewer();
};

}  // namespace qrn
