#pragma once
// Where the studio's services live. The four default base URLs share one origin; the retired
// origins are rewritten to the current ones when a stored shortcut or script still names them.
#include <array>
#include <string_view>

namespace oravel {

inline constexpr std::string_view defaultServiceOrigin = "https://updates.oravel-games.com";

inline constexpr std::array<std::string_view, 2> legacyOrigins = {
    "https://updates.kestrelworks.com",
    "https://quarrion-updates.oravel-games.net",
};

}  // namespace oravel
