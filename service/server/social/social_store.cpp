#include "service/server/social/social_store.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/sha256.h"
#include "service/server/core/sqlite_statement.h"

namespace oravel::service {
namespace {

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

// BEGIN IMMEDIATE … COMMIT; rolled back when left without commit (an exception).
class Transaction {
 public:
  explicit Transaction(sqlite3* database) : database_(database) { execute(database_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!committed_) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    execute(database_, "COMMIT");
    committed_ = true;
  }

 private:
  sqlite3* database_;
  bool committed_ = false;
};

void run(sqlite3* database, const char* sql, std::initializer_list<Value> values) {
  Statement statement = prepare(database, sql);
  bind(database, statement.get(), values);
  finish(database, statement.get());
}

bool exists(sqlite3* database, const char* sql, std::initializer_list<Value> values) {
  Statement statement = prepare(database, sql);
  bind(database, statement.get(), values);
  return nextRow(database, statement.get());
}

std::vector<std::string> ids(sqlite3* database, const char* sql, std::initializer_list<Value> values) {
  Statement statement = prepare(database, sql);
  bind(database, statement.get(), values);
  std::vector<std::string> found;
  while (nextRow(database, statement.get())) found.push_back(textColumn(statement.get(), 0));
  return found;
}

Message messageRow(sqlite3_stmt* statement) {
  return Message{sqlite3_column_int64(statement, 0), textColumn(statement, 1), textColumn(statement, 2),
                 textColumn(statement, 3),           textColumn(statement, 4), textColumn(statement, 5),
                 static_cast<double>(sqlite3_column_int64(statement, 6)) / 1000.0};
}

// 32 lower-case hexadecimal digits from the system's generator.
std::string randomImageId() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("aléa indisponible");
  return platform::hex(random, sizeof random);
}

}  // namespace

SocialStore::SocialStore(const std::filesystem::path& file, SocialLimits limits) : limits_(limits) {
  database_ = openDatabase(file, socialSchema, "Base sociale");
}

SocialStore::~SocialStore() { sqlite3_close(database_); }

void SocialStore::updatePresence(const std::string& user, const PresenceUpdate& update, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  run(database_, "DELETE FROM presences WHERE user_id = ?1 AND updated <= ?2",
      {{user}, integerValue(now - presenceLifetime)});
  if (update.status == "offline") {
    run(database_, "DELETE FROM presences WHERE user_id = ?1 AND client_id = ?2", {{user}, {update.clientId}});
  } else {
    run(database_,
        "INSERT INTO presences (user_id, client_id, in_game, updated) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (user_id, client_id) DO UPDATE SET in_game = excluded.in_game, updated = excluded.updated",
        {{user}, {update.clientId}, integerValue(update.inGame ? 1 : 0), integerValue(now)});
    // Launchers past the bound are forgotten, the longest silent first.
    run(database_,
        "DELETE FROM presences WHERE user_id = ?1 AND client_id NOT IN"
        " (SELECT client_id FROM presences WHERE user_id = ?1 ORDER BY updated DESC, client_id LIMIT ?2)",
        {{user}, integerValue(limits_.launchers)});
    if (update.setStatus) {
      run(database_,
          "INSERT INTO statuses (user_id, status) VALUES (?1, ?2)"
          " ON CONFLICT (user_id) DO UPDATE SET status = excluded.status",
          {{user}, {update.status}});
    }
  }
  transaction.commit();
}

bool SocialStore::blockedBetween(const std::string& first, const std::string& second) {
  return exists(database_,
                "SELECT 1 FROM blocks WHERE (blocker = ?1 AND blocked = ?2) OR (blocker = ?2 AND blocked = ?1)",
                {{first}, {second}});
}

bool SocialStore::friendsBetween(const std::string& first, const std::string& second) {
  return exists(database_, "SELECT 1 FROM friendships WHERE user_id = ?1 AND friend_id = ?2", {{first}, {second}});
}

std::int64_t SocialStore::count(const char* sql, const std::string& user) {
  Statement statement = prepare(database_, sql);
  bind(database_, statement.get(), {{user}});
  nextRow(database_, statement.get());
  return sqlite3_column_int64(statement.get(), 0);
}

void SocialStore::link(const std::string& first, const std::string& second, std::int64_t now) {
  const char* sql = "INSERT OR IGNORE INTO friendships (user_id, friend_id, since) VALUES (?1, ?2, ?3)";
  run(database_, sql, {{first}, {second}, integerValue(now)});
  run(database_, sql, {{second}, {first}, integerValue(now)});
}

void SocialStore::dropRequests(const std::string& first, const std::string& second) {
  run(database_,
      "DELETE FROM friend_requests WHERE (sender = ?1 AND recipient = ?2) OR (sender = ?2 AND recipient = ?1)",
      {{first}, {second}});
}

SocialOutcome SocialStore::requestFriend(const std::string& from, const std::string& to, std::int64_t now) {
  if (from == to) return SocialOutcome::self;
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  if (blockedBetween(from, to)) return SocialOutcome::blocked;
  if (friendsBetween(from, to)) return SocialOutcome::alreadyFriends;
  const auto friendCount = [this](const std::string& user) {
    return count("SELECT COUNT(*) FROM friendships WHERE user_id = ?1", user);
  };
  if (exists(database_, "SELECT 1 FROM friend_requests WHERE sender = ?1 AND recipient = ?2", {{to}, {from}})) {
    if (friendCount(from) >= limits_.friends || friendCount(to) >= limits_.friends) return SocialOutcome::tooMany;
    dropRequests(from, to);
    link(from, to, now);
    transaction.commit();
    return SocialOutcome::done;
  }
  if (exists(database_, "SELECT 1 FROM friend_requests WHERE sender = ?1 AND recipient = ?2", {{from}, {to}})) {
    return SocialOutcome::done;  // asked already: nothing more to do
  }
  if (friendCount(from) >= limits_.friends ||
      count("SELECT COUNT(*) FROM friend_requests WHERE sender = ?1", from) >= limits_.outgoing ||
      count("SELECT COUNT(*) FROM friend_requests WHERE recipient = ?1", to) >= limits_.incoming) {
    return SocialOutcome::tooMany;
  }
  run(database_, "INSERT INTO friend_requests (sender, recipient, created) VALUES (?1, ?2, ?3)",
      {{from}, {to}, integerValue(now)});
  transaction.commit();
  return SocialOutcome::done;
}

SocialOutcome SocialStore::respond(const std::string& user, const std::string& requester, bool accept,
                                   std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  if (!exists(database_, "SELECT 1 FROM friend_requests WHERE sender = ?1 AND recipient = ?2", {{requester}, {user}})) {
    return SocialOutcome::unknownRequest;
  }
  if (accept) {
    const auto full = [this](const std::string& id) {
      return count("SELECT COUNT(*) FROM friendships WHERE user_id = ?1", id) >= limits_.friends;
    };
    if (full(user) || full(requester)) return SocialOutcome::tooMany;
    link(user, requester, now);
  }
  dropRequests(user, requester);
  transaction.commit();
  return SocialOutcome::done;
}

SocialOutcome SocialStore::removeFriend(const std::string& user, const std::string& other) {
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  run(database_,
      "DELETE FROM friendships WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)",
      {{user}, {other}});
  transaction.commit();
  return SocialOutcome::done;
}

SocialOutcome SocialStore::block(const std::string& user, const std::string& other, std::int64_t now) {
  if (user == other) return SocialOutcome::self;
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  run(database_,
      "DELETE FROM friendships WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)",
      {{user}, {other}});
  dropRequests(user, other);
  run(database_, "INSERT OR IGNORE INTO blocks (blocker, blocked, created) VALUES (?1, ?2, ?3)",
      {{user}, {other}, integerValue(now)});
  transaction.commit();
  return SocialOutcome::done;
}

SocialOutcome SocialStore::befriend(const std::string& first, const std::string& second, std::int64_t now) {
  if (first == second) return SocialOutcome::self;
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  if (blockedBetween(first, second)) return SocialOutcome::blocked;
  dropRequests(first, second);
  link(first, second, now);
  transaction.commit();
  return SocialOutcome::done;
}

SocialOverview SocialStore::overview(const std::string& user, std::int64_t now) {
  std::lock_guard lock(mutex_);
  SocialOverview overview;
  Statement friends = prepare(
      database_,
      "SELECT f.friend_id,"
      " (SELECT COUNT(*) FROM presences p WHERE p.user_id = f.friend_id AND p.updated > ?2),"
      " (SELECT COALESCE(MAX(p.in_game), 0) FROM presences p WHERE p.user_id = f.friend_id AND p.updated > ?2),"
      " COALESCE((SELECT s.status FROM statuses s WHERE s.user_id = f.friend_id), 'online'),"
      " (SELECT COUNT(*) FROM messages m WHERE m.recipient = ?1 AND m.sender = f.friend_id AND m.id >"
      "   COALESCE((SELECT r.message_id FROM read_cursors r WHERE r.reader = ?1 AND r.friend_id = f.friend_id), 0)),"
      " COALESCE((SELECT a.image_id FROM avatars a WHERE a.user_id = f.friend_id), '')"
      " FROM friendships f WHERE f.user_id = ?1 ORDER BY f.since, f.friend_id");
  bind(database_, friends.get(), {{user}, integerValue(now - presenceLifetime)});
  while (nextRow(database_, friends.get())) {
    FriendState state;
    state.id = textColumn(friends.get(), 0);
    const std::string status = textColumn(friends.get(), 3);
    // An invisible friend reads as offline, in game or not.
    state.online = sqlite3_column_int64(friends.get(), 1) > 0 && status != "invisible";
    state.inGame = state.online && sqlite3_column_int64(friends.get(), 2) != 0;
    state.status = state.online ? status : "offline";
    state.unread = sqlite3_column_int64(friends.get(), 4);
    state.avatar = textColumn(friends.get(), 5);
    overview.unread += state.unread;
    overview.friends.push_back(std::move(state));
  }
  overview.incoming = ids(database_, "SELECT sender FROM friend_requests WHERE recipient = ?1 ORDER BY created, sender",
                          {{user}});
  overview.outgoing = ids(database_, "SELECT recipient FROM friend_requests WHERE sender = ?1 ORDER BY created, recipient",
                          {{user}});
  Statement status = prepare(database_, "SELECT status FROM statuses WHERE user_id = ?1");
  bind(database_, status.get(), {{user}});
  overview.status = nextRow(database_, status.get()) ? textColumn(status.get(), 0) : "online";
  return overview;
}

std::vector<std::string> SocialStore::friendIds(const std::string& user) {
  std::lock_guard lock(mutex_);
  return ids(database_, "SELECT friend_id FROM friendships WHERE user_id = ?1 ORDER BY since, friend_id", {{user}});
}

bool SocialStore::areFriends(const std::string& first, const std::string& second) {
  std::lock_guard lock(mutex_);
  return friendsBetween(first, second);
}

SocialOutcome SocialStore::sendMessage(const std::string& sender, const std::string& recipient,
                                       const std::string& clientId, const std::string& text,
                                       const std::string& imageId, double now, Message& stored) {
  const auto createdMs = static_cast<sqlite3_int64>(std::llround(now * 1000.0));
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  if (blockedBetween(sender, recipient)) return SocialOutcome::blocked;
  if (!friendsBetween(sender, recipient)) return SocialOutcome::notFriends;
  const char* select =
      "SELECT id, sender, recipient, client_id, text, image_id, created_ms FROM messages"
      " WHERE sender = ?1 AND client_id = ?2";
  Statement earlier = prepare(database_, select);
  bind(database_, earlier.get(), {{sender}, {clientId}});
  if (nextRow(database_, earlier.get())) {
    stored = messageRow(earlier.get());
    return stored.recipient == recipient ? SocialOutcome::done : SocialOutcome::clientIdReused;
  }
  earlier.reset();
  if (!imageId.empty() && !exists(database_, "SELECT 1 FROM images WHERE id = ?1 AND owner = ?2 AND friend_id = ?3",
                                  {{imageId}, {sender}, {recipient}})) {
    return SocialOutcome::unknownImage;
  }
  run(database_,
      "INSERT INTO messages (sender, recipient, client_id, text, image_id, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {{sender}, {recipient}, {clientId}, {text}, {imageId}, integerValue(createdMs)});
  stored = Message{sqlite3_last_insert_rowid(database_), sender, recipient, clientId, text, imageId,
                   static_cast<double>(createdMs) / 1000.0};
  transaction.commit();
  return SocialOutcome::done;
}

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
    case PageRequest::From::newest:
      sql = columns + between + " ORDER BY id DESC LIMIT ?4";
      break;
    case PageRequest::From::before:
      sql = columns + between + " AND id < ?3 ORDER BY id DESC LIMIT ?4";
      break;
    case PageRequest::From::after:
      sql = columns + between + " AND id > ?3 ORDER BY id ASC LIMIT ?4";
      limit = newerPage;
      break;
  }
  Statement select = prepare(database_, sql.c_str());
  bind(database_, select.get(), {{user}, {other}, integerValue(request.id), integerValue(limit)});
  page.messages.clear();
  while (nextRow(database_, select.get())) page.messages.push_back(messageRow(select.get()));
  if (request.from != PageRequest::From::after) std::reverse(page.messages.begin(), page.messages.end());
  // Older than the page: before its first message, or up to the id asked after when it is empty.
  const std::int64_t oldest = !page.messages.empty()                     ? page.messages.front().id
                              : request.from == PageRequest::From::newest ? 0
                              : request.from == PageRequest::From::after  ? request.id + 1
                                                                          : request.id;
  Statement older = prepare(database_, (std::string("SELECT 1 FROM messages WHERE ") + between + " AND id < ?3").c_str());
  bind(database_, older.get(), {{user}, {other}, integerValue(oldest)});
  page.more = nextRow(database_, older.get());
  page.typing = exists(database_, "SELECT 1 FROM typing WHERE sender = ?1 AND recipient = ?2 AND until > ?3",
                       {{other}, {user}, integerValue(now)});
  Statement cursor = prepare(database_, "SELECT message_id FROM read_cursors WHERE reader = ?1 AND friend_id = ?2");
  bind(database_, cursor.get(), {{other}, {user}});
  page.readCursor = nextRow(database_, cursor.get()) ? sqlite3_column_int64(cursor.get(), 0) : 0;
  return SocialOutcome::done;
}

SocialOutcome SocialStore::setTyping(const std::string& user, const std::string& other, bool typing, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (blockedBetween(user, other)) return SocialOutcome::blocked;
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  if (typing) {
    run(database_,
        "INSERT INTO typing (sender, recipient, until) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (sender, recipient) DO UPDATE SET until = excluded.until",
        {{user}, {other}, integerValue(now + typingLifetime)});
  } else {
    run(database_, "DELETE FROM typing WHERE sender = ?1 AND recipient = ?2", {{user}, {other}});
  }
  return SocialOutcome::done;
}

SocialOutcome SocialStore::markRead(const std::string& user, const std::string& other, std::int64_t cursor) {
  std::lock_guard lock(mutex_);
  if (blockedBetween(user, other)) return SocialOutcome::blocked;
  if (!friendsBetween(user, other)) return SocialOutcome::notFriends;
  run(database_,
      "INSERT INTO read_cursors (reader, friend_id, message_id)"
      " SELECT ?1, ?2, COALESCE(MAX(id), 0) FROM messages WHERE sender = ?2 AND recipient = ?1 AND id <= ?3"
      " ON CONFLICT (reader, friend_id) DO UPDATE SET message_id = MAX(message_id, excluded.message_id)",
      {{user}, {other}, integerValue(cursor)});
  return SocialOutcome::done;
}

SocialOutcome SocialStore::storeImage(const std::string& owner, const std::string& friendId, const std::string& bytes,
                                      std::int64_t now, std::string& id) {
  id = randomImageId();
  std::lock_guard lock(mutex_);
  Transaction transaction(database_);
  if (!friendId.empty()) {
    if (blockedBetween(owner, friendId)) return SocialOutcome::blocked;
    if (!friendsBetween(owner, friendId)) return SocialOutcome::notFriends;
  }
  Statement used = prepare(database_, "SELECT COUNT(*), COALESCE(SUM(LENGTH(bytes)), 0) FROM images WHERE owner = ?1");
  bind(database_, used.get(), {{owner}});
  nextRow(database_, used.get());
  if (sqlite3_column_int64(used.get(), 0) >= limits_.images ||
      sqlite3_column_int64(used.get(), 1) + static_cast<std::int64_t>(bytes.size()) > limits_.imageBytes) {
    return SocialOutcome::tooMany;
  }
  used.reset();
  run(database_, "INSERT INTO images (id, owner, friend_id, bytes, created) VALUES (?1, ?2, ?3, ?4, ?5)",
      {{id}, {owner}, {friendId}, Value{bytes, true}, integerValue(now)});
  transaction.commit();
  return SocialOutcome::done;
}

std::optional<std::string> SocialStore::image(const std::string& viewer, const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement select = prepare(
      database_,
      "SELECT i.bytes FROM images i WHERE i.id = ?1 AND ("
      " i.owner = ?2"
      " OR EXISTS (SELECT 1 FROM messages m WHERE m.image_id = i.id AND m.sender = i.owner AND m.recipient = ?2)"
      " OR (EXISTS (SELECT 1 FROM avatars a WHERE a.user_id = i.owner AND a.image_id = i.id)"
      "     AND EXISTS (SELECT 1 FROM friendships f WHERE f.user_id = ?2 AND f.friend_id = i.owner)))");
  bind(database_, select.get(), {{id}, {viewer}});
  if (!nextRow(database_, select.get())) return std::nullopt;
  const auto* data = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
  return std::string(data == nullptr ? "" : data, static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
}

SocialOutcome SocialStore::setAvatar(const std::string& user, const std::string& imageId) {
  std::lock_guard lock(mutex_);
  if (!exists(database_, "SELECT 1 FROM images WHERE id = ?1 AND owner = ?2", {{imageId}, {user}})) {
    return SocialOutcome::unknownImage;
  }
  run(database_,
      "INSERT INTO avatars (user_id, image_id) VALUES (?1, ?2)"
      " ON CONFLICT (user_id) DO UPDATE SET image_id = excluded.image_id",
      {{user}, {imageId}});
  return SocialOutcome::done;
}

std::string SocialStore::avatar(const std::string& user) {
  std::lock_guard lock(mutex_);
  Statement select = prepare(database_, "SELECT image_id FROM avatars WHERE user_id = ?1");
  bind(database_, select.get(), {{user}});
  return nextRow(database_, select.get()) ? textColumn(select.get(), 0) : std::string();
}

}  // namespace oravel::service
