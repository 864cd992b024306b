/*
 * Keeps a user's social state in one SQLite database opened with the schema below: friendships,
 * friend requests, blocks, statuses, per-launcher presences, direct messages with read cursors and
 * typing markers, uploaded images and avatars. Every public SocialStore method takes mutex_ before
 * it touches database_. Methods that check and then write wrap the work in an SqlTransaction and
 * call commit only on the success path. The helpers blockedBetween, friendsBetween, count, link
 * and dropRequests take no lock, so the caller must already hold mutex_. Results come back as
 * SocialOutcome values, and limits_ bounds friends, requests, launchers and image storage.
 */
#include "service/server/social/social_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/sha256.h"
#include "service/server/core/sql_database.h"

namespace oravel::service {
namespace {

// Every statement uses IF NOT EXISTS, so running the list against an existing file leaves its
// tables and indexes in place. Friendships are written in both directions by link and removed in
// both directions. The UNIQUE (sender, client_id) pair on messages is what lets sendMessage
// recognise a resend. The partial messages_image index covers only rows that carry an image.
constexpr const char* socialSchema[] = {
    // One row per direction, so that a user's friends are one index range.
    "CREATE TABLE IF NOT EXISTS friendships ("
    " user_id TEXT NOT NULL, friend_id TEXT NOT NULL, since INTEGER NOT NULL,"
    " PRIMARY KEY (user_id, friend_id))",
    "CREATE TABLE IF NOT EXISTS friend_requests ("
    " sender TEXT NOT NULL, recipient TEXT NOT NULL, created INTEGER NOT NULL,"
    " PRIMARY KEY (sender, recipient))",
    "CREATE INDEX IF NOT EXISTS friend_requests_recipient ON friend_requests (recipient)",
    "CREATE TABLE IF NOT EXISTS blocks ("
    " blocker TEXT NOT NULL, blocked TEXT NOT NULL, created INTEGER NOT NULL,"
    " PRIMARY KEY (blocker, blocked))",
    "CREATE TABLE IF NOT EXISTS statuses (user_id TEXT PRIMARY KEY, status TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS presences ("
    " user_id TEXT NOT NULL, client_id TEXT NOT NULL, in_game INTEGER NOT NULL, updated INTEGER NOT NULL,"
    " PRIMARY KEY (user_id, client_id))",
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " sender TEXT NOT NULL, recipient TEXT NOT NULL, client_id TEXT NOT NULL,"
    " text TEXT NOT NULL, image_id TEXT NOT NULL, created_ms INTEGER NOT NULL,"
    " UNIQUE (sender, client_id))",
    "CREATE INDEX IF NOT EXISTS messages_conversation ON messages (recipient, sender, id)",
    "CREATE TABLE IF NOT EXISTS read_cursors ("
    " reader TEXT NOT NULL, friend_id TEXT NOT NULL, message_id INTEGER NOT NULL,"
    " PRIMARY KEY (reader, friend_id))",
    "CREATE TABLE IF NOT EXISTS typing ("
    " sender TEXT NOT NULL, recipient TEXT NOT NULL, until INTEGER NOT NULL,"
    " PRIMARY KEY (sender, recipient))",
    "CREATE TABLE IF NOT EXISTS images ("
    " id TEXT PRIMARY KEY, owner TEXT NOT NULL, friend_id TEXT NOT NULL, bytes BLOB NOT NULL,"
    " created INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS images_owner ON images (owner)",
    "CREATE INDEX IF NOT EXISTS messages_image ON messages (image_id) WHERE image_id <> ''",
    "CREATE TABLE IF NOT EXISTS avatars (user_id TEXT PRIMARY KEY, image_id TEXT NOT NULL)",
};

// Runs a statement and discards the result. Used for writes.
void run(SqlDatabase& database, const char* sql, std::initializer_list<SqlValue> values) { database.run(sql, values); }

// True when the query yields at least one row. Callers select 1, so only whether a row exists
// matters, not its content.
bool exists(SqlDatabase& database, const char* sql, std::initializer_list<SqlValue> values) {
  return !database.run(sql, values).rows.empty();
}

// Collects column 0 of each row as text, in the order the query returns the rows.
std::vector<std::string> ids(SqlDatabase& database, const char* sql, std::initializer_list<SqlValue> values) {
  std::vector<std::string> found;
  for (const auto& row : database.run(sql, values).rows) found.push_back(row.text(0));
  return found;
}

// Expects the columns in the order id, sender, recipient, client_id, text, image_id, created_ms,
// and turns milliseconds into seconds. For example, 12346 ms becomes 12.346.
Message messageRow(const SqlRow& row) {
  return Message{row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5),
                 static_cast<double>(row.integer(6)) / 1000.0};
}

// 32 lower-case hexadecimal digits from the system's generator.
std::string randomImageId() {
  unsigned char random[16];
  // Any return other than 1 throws, so storeImage fails before it takes the lock or opens a
  // transaction.
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("aléa indisponible");
  return platform::hex(random, sizeof random);
}

}  // namespace

// Both constructors apply the same schema. This one opens the given file directly.
SocialStore::SocialStore(const std::filesystem::path& file, SocialLimits limits)
    : limits_(limits), database_(openSqliteDatabase(file, socialSchema, "Base sociale")) {}

// Opens a file named social.sqlite at the given store location.
SocialStore::SocialStore(const StoreLocation& location, SocialLimits limits)
    : limits_(limits), database_(openStoreDatabase(location, "social.sqlite", socialSchema, "Base sociale")) {}

SocialStore::~SocialStore() = default;

// Runs all presence writes in one transaction, so the purge, the upsert and the trim are committed
// together.
void SocialStore::updatePresence(const std::string& user, const PresenceUpdate& update, std::int64_t now) {
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  // First drops this user's rows at or older than now minus presenceLifetime, so stale launchers
  // neither count toward the bound nor stay visible. With now 1000 and a lifetime of 60, rows
  // updated at 940 or earlier go.
  run(*database_, "DELETE FROM presences WHERE user_id = ?1 AND updated <= ?2",
      {{user}, sqlInteger(now - presenceLifetime)});
  // Going offline deletes only this client's row. The user's other launchers stay, and the stored
  // status is not touched.
  if (update.status == "offline") {
    run(*database_, "DELETE FROM presences WHERE user_id = ?1 AND client_id = ?2", {{user}, {update.clientId}});
  } else {
    // The upsert refreshes in_game and updated for the client. The delete that follows keeps only
    // the limits_.launchers rows with the newest updated, with ties broken by client_id. With a
    // bound of 3 and four live rows, the one updated longest ago is removed.
    run(*database_,
        "INSERT INTO presences (user_id, client_id, in_game, updated) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (user_id, client_id) DO UPDATE SET in_game = excluded.in_game, updated = excluded.updated",
        {{user}, {update.clientId}, sqlInteger(update.inGame ? 1 : 0), sqlInteger(now)});
    // Launchers past the bound are forgotten, the longest silent first.
    run(*database_,
        "DELETE FROM presences WHERE user_id = ?1 AND client_id NOT IN"
        " (SELECT client_id FROM presences WHERE user_id = ?1 ORDER BY updated DESC, client_id LIMIT ?2)",
        {{user}, sqlInteger(limits_.launchers)});
    // The status row is written only when asked for and never for "offline". The last chosen
    // status therefore survives going offline.
    if (update.setStatus) {
      run(*database_,
          "INSERT INTO statuses (user_id, status) VALUES (?1, ?2)"
          " ON CONFLICT (user_id) DO UPDATE SET status = excluded.status",
          {{user}, {update.status}});
    }
  }
  transaction.commit();
}

// Either party's block counts, so a block stops both sides alike.
bool SocialStore::blockedBetween(const std::string& first, const std::string& second) {
  return exists(*database_,
                "SELECT 1 FROM blocks WHERE (blocker = ?1 AND blocked = ?2) OR (blocker = ?2 AND blocked = ?1)",
                {{first}, {second}});
}

// Checks one direction only. This is enough because link always writes both rows and every removal
// deletes both.
bool SocialStore::friendsBetween(const std::string& first, const std::string& second) {
  return exists(*database_, "SELECT 1 FROM friendships WHERE user_id = ?1 AND friend_id = ?2", {{first}, {second}});
}

// Callers pass only COUNT(*) queries, which always yield exactly one row, as front() requires.
std::int64_t SocialStore::count(const char* sql, const std::string& user) {
  return database_->run(sql, {{user}}).rows.front().integer(0);
}

// Writes both directions with the same since. ON CONFLICT DO NOTHING keeps an existing row's
// since, so linking again does not move the friend in the ordering.
void SocialStore::link(const std::string& first, const std::string& second, std::int64_t now) {
  const char* sql = "INSERT INTO friendships (user_id, friend_id, since) VALUES (?1, ?2, ?3)"
                    " ON CONFLICT DO NOTHING";
  run(*database_, sql, {{first}, {second}, sqlInteger(now)});
  run(*database_, sql, {{second}, {first}, sqlInteger(now)});
}

// Removes pending requests in both directions between the pair.
void SocialStore::dropRequests(const std::string& first, const std::string& second) {
  run(*database_,
      "DELETE FROM friend_requests WHERE (sender = ?1 AND recipient = ?2) OR (sender = ?2 AND recipient = ?1)",
      {{first}, {second}});
}

// The self check runs before the lock. Block is checked before friendship, so a blocked pair
// always gets blocked.
SocialOutcome SocialStore::requestFriend(const std::string& from, const std::string& to, std::int64_t now) {
  if (from == to) return SocialOutcome::self;
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  if (blockedBetween(from, to)) return SocialOutcome::blocked;
  if (friendsBetween(from, to)) return SocialOutcome::alreadyFriends;
  const auto friendCount = [this](const std::string& user) {
    return count("SELECT COUNT(*) FROM friendships WHERE user_id = ?1", user);
  };
  // A pending request the other way turns this request into a friendship at once, after both
  // friend counts are checked. For example, if A asked B earlier and B now asks A, both requests
  // are dropped and two friendship rows are written.
  if (exists(*database_, "SELECT 1 FROM friend_requests WHERE sender = ?1 AND recipient = ?2", {{to}, {from}})) {
    if (friendCount(from) >= limits_.friends || friendCount(to) >= limits_.friends) return SocialOutcome::tooMany;
    dropRequests(from, to);
    link(from, to, now);
    transaction.commit();
    return SocialOutcome::done;
  }
  // A repeated request returns done without touching created, so its place in the overview lists
  // is unchanged.
  if (exists(*database_, "SELECT 1 FROM friend_requests WHERE sender = ?1 AND recipient = ?2", {{from}, {to}})) {
    return SocialOutcome::done;  // asked already: nothing more to do
  }
  // Checks the sender's friend count, the sender's outgoing requests and the recipient's incoming
  // requests. Each test uses >=, so with a limit of 10, the tenth existing request refuses an
  // eleventh. The recipient's friend count is checked later, in respond.
  if (friendCount(from) >= limits_.friends ||
      count("SELECT COUNT(*) FROM friend_requests WHERE sender = ?1", from) >= limits_.outgoing ||
      count("SELECT COUNT(*) FROM friend_requests WHERE recipient = ?1", to) >= limits_.incoming) {
    return SocialOutcome::tooMany;
  }
  // No ON CONFLICT is needed: an existing request for this pair already returned above, inside the
  // same transaction.
  run(*database_, "INSERT INTO friend_requests (sender, recipient, created) VALUES (?1, ?2, ?3)",
      {{from}, {to}, sqlInteger(now)});
  transaction.commit();
  return SocialOutcome::done;
}

SocialOutcome SocialStore::respond(const std::string& user, const std::string& requester, bool accept,
                                   std::int64_t now) {
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  // Only a request from requester to user can be answered; a user cannot answer their own outgoing
  // request.
  if (!exists(*database_, "SELECT 1 FROM friend_requests WHERE sender = ?1 AND recipient = ?2", {{requester}, {user}})) {
    return SocialOutcome::unknownRequest;
  }
  if (accept) {
    const auto full = [this](const std::string& id) {
      return count("SELECT COUNT(*) FROM friendships WHERE user_id = ?1", id) >= limits_.friends;
    };
    // Both sides must be under limits_.friends, since each gains a row.
    if (full(user) || full(requester)) return SocialOutcome::tooMany;
    link(user, requester, now);
  }
  // Runs for both accept and decline. It also clears any opposite request between the two.
  dropRequests(user, requester);
  transaction.commit();
  return SocialOutcome::done;
}

// Deletes both friendship rows. Messages, read cursors and images between the pair are left as
// they are.
SocialOutcome SocialStore::removeFriend(const std::string& user, const std::string& other) {
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  run(*database_,
      "DELETE FROM friendships WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)",
      {{user}, {other}});
  transaction.commit();
  return SocialOutcome::done;
}

// Stores one directional block row but first removes the friendship and requests in both
// directions. A repeated block keeps the first created value.
SocialOutcome SocialStore::block(const std::string& user, const std::string& other, std::int64_t now) {
  if (user == other) return SocialOutcome::self;
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  run(*database_,
      "DELETE FROM friendships WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)",
      {{user}, {other}});
  dropRequests(user, other);
  run(*database_, "INSERT INTO blocks (blocker, blocked, created) VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING",
      {{user}, {other}, sqlInteger(now)});
  transaction.commit();
  return SocialOutcome::done;
}

// Links the pair directly, with no pending request required. Unlike respond, it does not consult
// limits_.friends. Only self and blocks are refused.
SocialOutcome SocialStore::befriend(const std::string& first, const std::string& second, std::int64_t now) {
  if (first == second) return SocialOutcome::self;
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  if (blockedBetween(first, second)) return SocialOutcome::blocked;
  dropRequests(first, second);
  link(first, second, now);
  transaction.commit();
  return SocialOutcome::done;
}

// One query returns a row per friend, ordered by since and then friend id. Column 1 counts live
// presences. Column 2 is the highest in_game among them. Column 3 is the stored status, defaulting
// to 'online'. Column 4 counts messages from the friend with an id above the user's read cursor
// for that friend, using 0 when no cursor exists. Column 5 is the avatar id, or ''.
SocialOverview SocialStore::overview(const std::string& user, std::int64_t now) {
  std::lock_guard lock(mutex_);
  SocialOverview overview;
  const auto friends = database_->run(
      "SELECT f.friend_id,"
      " (SELECT COUNT(*) FROM presences p WHERE p.user_id = f.friend_id AND p.updated > ?2),"
      " (SELECT COALESCE(MAX(p.in_game), 0) FROM presences p WHERE p.user_id = f.friend_id AND p.updated > ?2),"
      " COALESCE((SELECT s.status FROM statuses s WHERE s.user_id = f.friend_id), 'online'),"
      " (SELECT COUNT(*) FROM messages m WHERE m.recipient = ?1 AND m.sender = f.friend_id AND m.id >"
      "   COALESCE((SELECT r.message_id FROM read_cursors r WHERE r.reader = ?1 AND r.friend_id = f.friend_id), 0)),"
      " COALESCE((SELECT a.image_id FROM avatars a WHERE a.user_id = f.friend_id), '')"
      " FROM friendships f WHERE f.user_id = ?1 ORDER BY f.since, f.friend_id",
      {{user}, sqlInteger(now - presenceLifetime)});
  for (const auto& row : friends.rows) {
    FriendState state;
    state.id = row.text(0);
    const std::string status = row.text(3);
    // An invisible friend reads as offline, in game or not.
    state.online = row.integer(1) > 0 && status != "invisible";
    // A friend is in game only while online. For example, two live launchers with one in game and
    // status "away" give online, in game, "away". The same friend with "invisible" gives offline,
    // not in game, "offline".
    state.inGame = state.online && row.integer(2) != 0;
    state.status = state.online ? status : "offline";
    state.unread = row.integer(4);
    state.avatar = row.text(5);
    // The total is the sum of the unread counts of all friends.
    overview.unread += state.unread;
    overview.friends.push_back(std::move(state));
  }
  // Both request lists are ordered by created, then by the other user's id.
  overview.incoming = ids(*database_, "SELECT sender FROM friend_requests WHERE recipient = ?1 ORDER BY created, sender",
                          {{user}});
  overview.outgoing = ids(*database_, "SELECT recipient FROM friend_requests WHERE sender = ?1 ORDER BY created, recipient",
                          {{user}});
  const auto status = database_->run("SELECT status FROM statuses WHERE user_id = ?1", {{user}});
  // The user's own status is returned as stored, "invisible" included, and defaults to "online".
  // No presence check is made for it.
  overview.status = status.rows.empty() ? "online" : status.rows.front().text(0);
  return overview;
}

// Uses the same order as overview.
std::vector<std::string> SocialStore::friendIds(const std::string& user) {
  std::lock_guard lock(mutex_);
  return ids(*database_, "SELECT friend_id FROM friendships WHERE user_id = ?1 ORDER BY since, friend_id", {{user}});
}

// A locked wrapper around the unlocked helper.
bool SocialStore::areFriends(const std::string& first, const std::string& second) {
  std::lock_guard lock(mutex_);
  return friendsBetween(first, second);
}

SocialOutcome SocialStore::sendMessage(const std::string& sender, const std::string& recipient,
                                       const std::string& clientId, const std::string& text,
                                       const std::string& imageId, double now, Message& stored) {
  // Rounds seconds to whole milliseconds before locking. For example, 12.3456 s is stored as 12346
  // and returned as 12.346.
  const auto createdMs = static_cast<std::int64_t>(std::llround(now * 1000.0));
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  if (blockedBetween(sender, recipient)) return SocialOutcome::blocked;
  if (!friendsBetween(sender, recipient)) return SocialOutcome::notFriends;
  const char* select =
      "SELECT id, sender, recipient, client_id, text, image_id, created_ms FROM messages"
      " WHERE sender = ?1 AND client_id = ?2";
  // A resend with the same sender and clientId returns the earlier message instead of inserting.
  // If that message went to another recipient, the result is clientIdReused. Block and friendship
  // are checked first, so a resend after a block reports blocked.
  const auto earlier = database_->run(select, {{sender}, {clientId}});
  if (!earlier.rows.empty()) {
    stored = messageRow(earlier.rows.front());
    return stored.recipient == recipient ? SocialOutcome::done : SocialOutcome::clientIdReused;
  }
  // The image must be owned by the sender and uploaded for this recipient. An image stored with an
  // empty friend id does not qualify.
  if (!imageId.empty() && !exists(*database_, "SELECT 1 FROM images WHERE id = ?1 AND owner = ?2 AND friend_id = ?3",
                                  {{imageId}, {sender}, {recipient}})) {
    return SocialOutcome::unknownImage;
  }
  // RETURNING id yields the autoincrement id, which orders conversation pages and read cursors.
  const auto inserted = database_->run(
      "INSERT INTO messages (sender, recipient, client_id, text, image_id, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
      " RETURNING id",
      {{sender}, {recipient}, {clientId}, {text}, {imageId}, sqlInteger(createdMs)});
  // The result is built from the inputs, so it needs no second read.
  stored = Message{inserted.rows.front().integer(0), sender, recipient, clientId, text, imageId,
                   static_cast<double>(createdMs) / 1000.0};
  transaction.commit();
  return SocialOutcome::done;
}

// No transaction is used. The reads run under mutex_ one after another.
SocialOutcome SocialStore::conversation(const std::string& user, const std::string& other, const PageRequest& request,
                                        std::int64_t now, ConversationPage& page) {
  std::lock_guard lock(mutex_);
  if (blockedBetween(user, other)) return SocialOutcome::blocked;
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  constexpr const char* between = "((sender = ?1 AND recipient = ?2) OR (sender = ?2 AND recipient = ?1))";
  const std::string columns = "SELECT id, sender, recipient, client_id, text, image_id, created_ms FROM messages WHERE ";
  std::string sql;
  std::int64_t limit = conversationPage;
  switch (request.from) {
    // Ignores request.id. ?3 is still bound but does not appear in this statement.
    case PageRequest::From::newest:
      sql = columns + between + " ORDER BY id DESC LIMIT ?4";
      break;
    case PageRequest::From::before:
      sql = columns + between + " AND id < ?3 ORDER BY id DESC LIMIT ?4";
      break;
    // Reads forward in ascending order with the smaller newerPage limit.
    case PageRequest::From::after:
      sql = columns + between + " AND id > ?3 ORDER BY id ASC LIMIT ?4";
      limit = newerPage;
      break;
  }
  page.messages.clear();
  for (const auto& row : database_->run(sql, {{user}, {other}, sqlInteger(request.id), sqlInteger(limit)}).rows) {
    page.messages.push_back(messageRow(row));
  }
  // Descending reads are reversed, so every page is in ascending id order.
  if (request.from != PageRequest::From::after) std::reverse(page.messages.begin(), page.messages.end());
  // Older than the page: before its first message, or up to the id asked after when it is empty.
  const std::int64_t oldest = !page.messages.empty()                     ? page.messages.front().id
                              : request.from == PageRequest::From::newest ? 0
                              : request.from == PageRequest::From::after  ? request.id + 1
                                                                          : request.id;
  // Asks whether any message between the pair lies below oldest. A page starting at id 40 asks
  // about ids below 40. An empty page before 50 asks about ids below 50. An empty page after 50
  // asks about ids up to 50, since oldest is 51. An empty newest page uses 0, so more is false.
  page.more = !database_->run(std::string("SELECT 1 FROM messages WHERE ") + between + " AND id < ?3 LIMIT 1",
                              {{user}, {other}, sqlInteger(oldest)})
                   .rows.empty();
  // Only the other user's marker toward this user is reported, and only while until is later than
  // now.
  page.typing = exists(*database_, "SELECT 1 FROM typing WHERE sender = ?1 AND recipient = ?2 AND until > ?3",
                       {{other}, {user}, sqlInteger(now)});
  // This is the other user's cursor on messages this user sent, meaning how far the friend has
  // read. It is 0 when the friend has none.
  const auto cursor =
      database_->run("SELECT message_id FROM read_cursors WHERE reader = ?1 AND friend_id = ?2", {{other}, {user}});
  page.readCursor = cursor.rows.empty() ? 0 : cursor.rows.front().integer(0);
  return SocialOutcome::done;
}

// Typing keeps a marker until now plus typingLifetime, and refreshes it on repeat. Stopping
// deletes it.
SocialOutcome SocialStore::setTyping(const std::string& user, const std::string& other, bool typing, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (blockedBetween(user, other)) return SocialOutcome::blocked;
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  if (typing) {
    run(*database_,
        "INSERT INTO typing (sender, recipient, until) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (sender, recipient) DO UPDATE SET until = excluded.until",
        {{user}, {other}, sqlInteger(now + typingLifetime)});
  } else {
    run(*database_, "DELETE FROM typing WHERE sender = ?1 AND recipient = ?2", {{user}, {other}});
  }
  return SocialOutcome::done;
}

// The cursor is clamped to the highest real message id from other to user at or below it, and it
// only ever moves forward. For example, with ids 5, 9 and 14, a cursor of 12 stores 9, and a later
// cursor of 7 leaves 9. With no such messages, the aggregate still yields one row, holding 0.
SocialOutcome SocialStore::markRead(const std::string& user, const std::string& other, std::int64_t cursor) {
  std::lock_guard lock(mutex_);
  if (blockedBetween(user, other)) return SocialOutcome::blocked;
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  run(*database_,
      "INSERT INTO read_cursors (reader, friend_id, message_id)"
      " SELECT ?1, ?2, COALESCE(MAX(id), 0) FROM messages WHERE sender = ?2 AND recipient = ?1 AND id <= ?3"
      " ON CONFLICT (reader, friend_id) DO UPDATE SET message_id ="
      " CASE WHEN excluded.message_id > read_cursors.message_id THEN excluded.message_id ELSE read_cursors.message_id END",
      {{user}, {other}, sqlInteger(cursor)});
  return SocialOutcome::done;
}

SocialOutcome SocialStore::storeImage(const std::string& owner, const std::string& friendId, const std::string& bytes,
                                      std::int64_t now, std::string& id) {
  // The id is assigned before any check, so it is set even when the outcome is not done.
  id = randomImageId();
  std::lock_guard lock(mutex_);
  SqlTransaction transaction(*database_);
  // An empty friendId stores an image tied to no friend, and no friendship is checked. setAvatar
  // accepts any image the user owns.
  if (!friendId.empty()) {
    if (blockedBetween(owner, friendId)) return SocialOutcome::blocked;
    if (!friendsBetween(owner, friendId)) return SocialOutcome::notFriends;
  }
  // Counts and sizes cover all of the owner's images, whatever friend they were sent to.
  const auto used =
      database_->run("SELECT COUNT(*), COALESCE(SUM(LENGTH(bytes)), 0) FROM images WHERE owner = ?1", {{owner}});
  // The count refuses once it reaches limits_.images. The size test uses >, so reaching the byte
  // limit exactly is allowed. With a limit of 1000 and 900 used, 100 new bytes pass and 101 are
  // refused.
  if (used.rows.front().integer(0) >= limits_.images ||
      used.rows.front().integer(1) + static_cast<std::int64_t>(bytes.size()) > limits_.imageBytes) {
    return SocialOutcome::tooMany;
  }
  run(*database_, "INSERT INTO images (id, owner, friend_id, bytes, created) VALUES (?1, ?2, ?3, ?4, ?5)",
      {{id}, {owner}, {friendId}, SqlValue{bytes, true}, sqlInteger(now)});
  transaction.commit();
  return SocialOutcome::done;
}

// A viewer may read an image in three cases. The first is being its owner. The second is a message
// from the owner to the viewer that references it. The third is the image being the owner's
// current avatar while the viewer is the owner's friend. Returns nullopt otherwise, or when the id
// is unknown.
std::optional<std::string> SocialStore::image(const std::string& viewer, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = database_->run(
      "SELECT i.bytes FROM images i WHERE i.id = ?1 AND ("
      " i.owner = ?2"
      " OR EXISTS (SELECT 1 FROM messages m WHERE m.image_id = i.id AND m.sender = i.owner AND m.recipient = ?2)"
      " OR (EXISTS (SELECT 1 FROM avatars a WHERE a.user_id = i.owner AND a.image_id = i.id)"
      "     AND EXISTS (SELECT 1 FROM friendships f WHERE f.user_id = ?2 AND f.friend_id = i.owner)))",
      {{id}, {viewer}});
  if (found.rows.empty()) return std::nullopt;
  return found.rows.front().text(0);
}

// Any image the user owns may be chosen, whatever its friend id. The previous avatar is replaced,
// but its image row is kept.
SocialOutcome SocialStore::setAvatar(const std::string& user, const std::string& imageId) {
  std::lock_guard lock(mutex_);
  if (!exists(*database_, "SELECT 1 FROM images WHERE id = ?1 AND owner = ?2", {{imageId}, {user}})) {
    return SocialOutcome::unknownImage;
  }
  run(*database_,
      "INSERT INTO avatars (user_id, image_id) VALUES (?1, ?2)"
      " ON CONFLICT (user_id) DO UPDATE SET image_id = excluded.image_id",
      {{user}, {imageId}});
  return SocialOutcome::done;
}

// Returns an empty string when the user has no avatar.
std::string SocialStore::avatar(const std::string& user) {
  std::lock_guard lock(mutex_);
  const auto found = database_->run("SELECT image_id FROM avatars WHERE user_id = ?1", {{user}});
  return found.rows.empty() ? std::string() : found.rows.front().text(0);
}

}  // namespace oravel::service
