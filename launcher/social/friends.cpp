/*
 * Builds the list the friend pane shows from JSON entries. Each object entry's "username" is
 * folded through searchKey and must contain the folded query (an empty query keeps everyone). The
 * filter then drops entries that are not online or have no unread messages, and each kept entry
 * gets a rank from its unread, online and in-game flags before a stable sort by rank and folded
 * name. The helpers read members defensively, so a member of the wrong type counts as absent.
 */
#include "launcher/social/friends.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "launcher/social/search_key.h"

namespace qrn::social {

namespace {

bool flag(const nlohmann::json& entry, const char* key) {
  const auto value = entry.find(key);
  return value != entry.end() && value->is_boolean() && value->get<bool>();
}

std::string text(const nlohmann::json& entry, const char* key) {
  const auto value = entry.find(key);
  return value != entry.end() && value->is_string() ? value->get<std::string>() : std::string();
}

bool hasUnread(const nlohmann::json& entry) {
  const auto value = entry.find("unread");
  if (value == entry.end()) return false;
  // The unsigned branch comes first so a count above the int64 range, such as 2^64−1, stays
  // positive instead of wrapping negative.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() > 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
  return false;
}

struct Ranked {
  int rank;
  std::string key;
  nlohmann::json entry;
};

}  // namespace

std::vector<nlohmann::json> friends(const nlohmann::json& list, const std::string& query, Filter filter) {
  if (!list.is_array() && !list.is_object()) return {};
  const std::string wanted = searchKey(query);
  std::vector<Ranked> kept;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object()) continue;
    std::string key = searchKey(text(entry, "username"));
    if (!wanted.empty() && key.find(wanted) == std::string::npos) continue;
    const bool online = flag(entry, "online");
    const bool unread = hasUnread(entry);
    if (filter == Filter::Online && !online) continue;
    if (filter == Filter::Unread && !unread) continue;
    // Example: unread and online in game gives 4+2+1 = 7; "inGame" counts only when online, so an
    // offline entry marked in game ranks 0.
    const int rank = (unread ? 4 : 0) + (online ? 2 : 0) + (online && flag(entry, "inGame") ? 1 : 0);
    kept.push_back({rank, std::move(key), entry});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.key < b.key;
  });
  std::vector<nlohmann::json> result;
  result.reserve(kept.size());
  for (Ranked& ranked : kept) result.push_back(std::move(ranked.entry));
  return result;
}

const char* status(const nlohmann::json& entry) {
  if (!entry.is_object() || !flag(entry, "online")) return "Hors ligne";
  if (flag(entry, "inGame")) return "En jeu";
  const std::string presence = text(entry, "status");
  if (presence == "away") return "Absent";
  if (presence == "busy") return "Ne pas déranger";
  return "En ligne";
}

}  // namespace qrn::social
