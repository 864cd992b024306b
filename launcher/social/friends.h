#pragma once
// The friend list as the panel shows it: filtered by the search text and the filter combo, ordered
// unread first, then online in game, then online, then by folded name; and each friend's presence.
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrn::social {

enum class Filter { All = 0, Online = 1, Unread = 2 };

// The filter combo's labels, by Filter value.
inline constexpr std::array<const char*, 3> filters{"Tous les amis", "En ligne", "Messages non lus"};

// Copies of the entries of list (an array, or an object's values in key order) whose folded
// "username" holds the folded query, kept by filter and sorted for display. Members of the wrong
// type read as absent.
std::vector<nlohmann::json> friends(const nlohmann::json& list, const std::string& query, Filter filter);

// "Hors ligne", "En jeu", "Absent", "Ne pas déranger" or "En ligne".
const char* status(const nlohmann::json& entry);

}  // namespace qrn::social
