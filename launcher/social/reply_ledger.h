#pragma once
// Which requests of the panel are still unanswered, per key, so that the answers to requests sent
// before a sign-out can be told from the answers of the session that follows. The account client
// answers the requests of one key in the order they were queued, so the first answers of a key
// after a sign-out are the old ones.
#include <cstdint>
#include <map>
#include <string>

namespace qrn::social {

class ReplyLedger {
 public:
  // One request of `key` was queued.
  void sent(const std::string& key);
  // Every request unanswered now belongs to a session that has ended.
  void endSession();
  // Called once for every reply: true when it answers a request of an ended session.
  bool stale(const std::string& key);
  // Unanswered requests of the current session.
  std::int64_t outstanding() const;

 private:
  std::map<std::string, std::int64_t> current_;
  std::map<std::string, std::int64_t> ended_;
};

}  // namespace qrn::social
