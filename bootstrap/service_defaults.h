#pragma once
// The studio's default service addresses, the same as the launcher's defaults. The bootstrap
// never contacts them; the update client needs valid addresses all the same.
namespace qrn::bootstrap {

constexpr const char* kGameUrl = "https://updates.oravelgames.com/quarrion-desktop";
constexpr const char* kLauncherUrl = "https://updates.oravelgames.com/launcher";

}  // namespace qrn::bootstrap
