#pragma once
// The service's data folder as the publisher fills it:
//   <data>/<base>/objects/<sha256>                    one immutable object per file content
//   <data>/<base>/releases/<revision>.json            every published manifest
//   <data>/<base>/current/<platform>.json             the current game release
//   <data>/<base>/current/launcher-<platform>.json    the current launcher release
//   each manifest with its signature beside it (".sig"), and current/keys.json (the key list)
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "service/publish/release_listing.h"

namespace oravel::publish {

// <data>/<base without its leading "/">. Throws for a base that is not "/" followed by
// "/"-separated names of letters, digits, ".", "_" and "-" (no "." or ".." names).
std::filesystem::path baseFolder(const std::filesystem::path& data, std::string_view base);

// "current/linux-x64.json" or "current/launcher-linux-x64.json", relative to the base folder.
std::filesystem::path currentManifestName(qrn::updates::Component component, const std::string& platform);

// Copies the objects that are missing or damaged, writes the history copy, then makes the
// release current with one atomic replace. Nothing half-written is ever visible under a final
// name. The history copy and the current manifest are signed with the studio's key. Throws when
// another publication into the same base is running.
void storeRelease(const std::filesystem::path& base, const nlohmann::json& manifest,
                  const std::vector<ReleaseFile>& files, qrn::updates::Component component,
                  const std::string& signingKey, const std::function<void(const std::string&)>& progress = {});

}  // namespace oravel::publish
