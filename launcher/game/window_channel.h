#pragma once
// One launcher window at a time. The launcher holding the lock listens at state root /
// "launcher.socket" while its window is open; a launcher or bootstrap started while it runs tells
// it to show itself, then ends with "Un autre lanceur est déjà ouvert.".
#include <stdexcept>
#include <string_view>

namespace qrn::launcher {

inline constexpr std::string_view windowChannelName = "launcher.socket";
inline constexpr std::string_view showWindowMessage = "show";

// The lock of the state tree is held by another launcher or bootstrap.
class AnotherLauncherOpen : public std::runtime_error {
 public:
  AnotherLauncherOpen() : std::runtime_error("Un autre lanceur est déjà ouvert.") {}
};

}  // namespace qrn::launcher
