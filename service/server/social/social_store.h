#pragma once
// Friendships, friend requests, blocks, presence, messages and read cursors, in SQLite
// (<data>/social.sqlite) or in the shared PostgreSQL database. Accounts are named by their ids only; their names live in the
// account store. Safe to use from several request threads at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/server/core/sql_database.h"

namespace oravel::service {

// A launcher sends its presence every 15 s; one not heard from for three of those periods (a lost
// or slow request or two are tolerated) has gone away without saying so: crashed, cut off, asleep.
inline constexpr std::int64_t presenceLifetime = 45;

enum class SocialOutcome {
  done,
  self,            // the other person is the user
  alreadyFriends,
  blocked,         // one of the two blocked the other
  notFriends,
  unknownRequest,  // no pending request from that person
  tooMany,         // a per-user bound is reached
  clientIdReused,  // a message id already used for another conversation
  unknownImage,    // no image of the user's under that id, or not meant for that conversation
};

struct PresenceUpdate {
  std::string clientId;  // the launcher's own id: each launcher of an account has its presence
  std::string status;    // "online", "away", "busy", "invisible", or "offline" when it goes away
  bool inGame = false;
  bool setStatus = false;  // the user chose this status: it becomes the account's status
};

struct FriendState {
  std::string id;
  bool online = false;  // a launcher heard from recently, and the friend is not invisible
  bool inGame = false;
  std::string status;   // the friend's status while online, else "offline"
  std::int64_t unread = 0;
  std::string avatar;  // image id, empty when none
};

struct SocialOverview {
  std::vector<FriendState> friends;
  std::vector<std::string> incoming;  // ids of people who asked, oldest first
  std::vector<std::string> outgoing;  // ids of people asked, oldest first
  std::int64_t unread = 0;            // sum over the friends
  std::string status;                 // the user's own chosen status
};

struct Message {
  std::int64_t id = 0;
  std::string sender;
  std::string recipient;
  std::string clientId;
  std::string text;
  std::string imageId;
  double created = 0;
};

struct SocialLimits {
  std::int64_t friends = 1000;   // friends of one account
  std::int64_t outgoing = 100;   // requests one account has pending
  std::int64_t incoming = 200;   // requests pending for one account
  std::int64_t launchers = 8;    // presences of one account at once; the longest silent makes room
  std::int64_t images = 500;     // pictures one account keeps
  std::int64_t imageBytes = 209715200;  // and their total size (200 MiB)
};

// A typing notice holds this long unless renewed (the launcher renews it at most every 2 s while
// the draft changes) or withdrawn.
inline constexpr std::int64_t typingLifetime = 6;
inline constexpr std::int64_t conversationPage = 50;  // messages of a first or older page
inline constexpr std::int64_t newerPage = 200;        // messages of one "after" poll, oldest first

struct ConversationPage {
  std::vector<Message> messages;  // ascending ids
  bool more = false;              // older messages than the first of the page exist
  bool typing = false;            // the friend is typing to the user
  std::int64_t readCursor = 0;    // highest id of the user's messages the friend has read
};

// Which messages a page holds: the newest, those after an id, or those before one.
struct PageRequest {
  enum class From { newest, after, before } from = From::newest;
  std::int64_t id = 0;
};

class SocialStore {
 public:
  // Opens or creates the database; throws std::runtime_error when it cannot.
  explicit SocialStore(const std::filesystem::path& file, SocialLimits limits = {});
  explicit SocialStore(const StoreLocation& location, SocialLimits limits = {});
  ~SocialStore();
  SocialStore(const SocialStore&) = delete;
  SocialStore& operator=(const SocialStore&) = delete;

  void updatePresence(const std::string& user, const PresenceUpdate& update, std::int64_t now);

  // A request from `from` to `to` (an existing account). A request the other had already sent
  // the user makes them friends at once.
  SocialOutcome requestFriend(const std::string& from, const std::string& to, std::int64_t now);
  SocialOutcome respond(const std::string& user, const std::string& requester, bool accept, std::int64_t now);
  SocialOutcome removeFriend(const std::string& user, const std::string& other);
  // Ends the friendship and every request between the two; the other can no longer ask or write.
  SocialOutcome block(const std::string& user, const std::string& other, std::int64_t now);
  // Makes two accounts friends directly (test control).
  SocialOutcome befriend(const std::string& first, const std::string& second, std::int64_t now);

  SocialOverview overview(const std::string& user, std::int64_t now);
  std::vector<std::string> friendIds(const std::string& user);
  bool areFriends(const std::string& first, const std::string& second);

  // Stores a message between friends once per sender and client id: sending the same client id
  // again gives the stored message.
  SocialOutcome sendMessage(const std::string& sender, const std::string& recipient, const std::string& clientId,
                            const std::string& text, const std::string& imageId, double now, Message& stored);

  // The conversation between two friends, as `user` reads it.
  SocialOutcome conversation(const std::string& user, const std::string& other, const PageRequest& request,
                             std::int64_t now, ConversationPage& page);
  SocialOutcome setTyping(const std::string& user, const std::string& other, bool typing, std::int64_t now);
  // Moves the user's read cursor of the friend's messages forward, never past the newest of them.
  SocialOutcome markRead(const std::string& user, const std::string& other, std::int64_t cursor);

  // Keeps a picture of `owner`, meant for the conversation with `friendId` (or, empty, for the
  // avatar); `id` receives its new id.
  SocialOutcome storeImage(const std::string& owner, const std::string& friendId, const std::string& bytes,
                           std::int64_t now, std::string& id);
  // The picture's bytes when `viewer` may see it: its owner, the recipient of a message that
  // carries it, and the owner's friends while it is the owner's avatar.
  std::optional<std::string> image(const std::string& viewer, const std::string& id);
  // The user's own picture becomes their avatar.
  SocialOutcome setAvatar(const std::string& user, const std::string& imageId);
  std::string avatar(const std::string& user);

 private:
  bool blockedBetween(const std::string& first, const std::string& second);
  bool friendsBetween(const std::string& first, const std::string& second);
  std::int64_t count(const char* sql, const std::string& user);
  void link(const std::string& first, const std::string& second, std::int64_t now);
  void dropRequests(const std::string& first, const std::string& second);

  SocialLimits limits_;
  std::mutex mutex_;
  std::unique_ptr<SqlDatabase> database_;
};

}  // namespace oravel::service
