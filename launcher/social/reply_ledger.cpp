#include "launcher/social/reply_ledger.h"

namespace qrn::social {

namespace {

// Takes one from the count of key; false when there was none.
bool takeOne(std::map<std::string, std::int64_t>& counts, const std::string& key) {
  const auto found = counts.find(key);
  if (found == counts.end()) return false;
  if (--found->second == 0) counts.erase(found);
  return true;
}

}  // namespace

void ReplyLedger::sent(const std::string& key) { ++current_[key]; }

void ReplyLedger::endSession() {
  for (const auto& [key, count] : current_) ended_[key] += count;
  current_.clear();
}

bool ReplyLedger::stale(const std::string& key) {
  if (takeOne(ended_, key)) return true;
  takeOne(current_, key);  // the answers of the client's own requests were never counted
  return false;
}

std::int64_t ReplyLedger::outstanding() const {
  std::int64_t total = 0;
  for (const auto& [key, count] : current_) total += count;
  return total;
}

}  // namespace qrn::social
