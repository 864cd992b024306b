#pragma once
// User-scoped protection of small secrets: what only the same user on the same machine can read
// back. Here, AES-256-GCM under a random per-user master key kept in the user's configuration
// folder (never in the launcher's state tree), with the description bound as associated data. On
// Windows, DPAPI for the current user, and a blob made with another description is refused.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace oravel::platform {

// The protected blob of `plain`, or nothing when the master key cannot be read or made, or
// encryption fails. Two processes that protect at the same moment end up with one master key.
std::optional<std::vector<std::uint8_t>> protectForUser(std::string_view plain, std::string_view description);

// The plain bytes, or nothing when the blob was not protected by this user's master key with this
// description, is damaged, or the master key is missing or unsafe.
std::optional<std::vector<std::uint8_t>> unprotectForUser(const std::vector<std::uint8_t>& blob,
                                                          std::string_view description);

}  // namespace oravel::platform
