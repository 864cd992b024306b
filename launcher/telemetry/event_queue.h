#pragma once
// The on-disk queue of one diagnostics directory: event files named by their content, and the
// folder where files that can never be sent are set aside.
#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::telemetry {

// The service takes JSON bodies of at most this many bytes.
inline constexpr std::size_t postLimit = 65536;

// Compact, every non-ASCII character escaped: the form that is hashed and sent. Throws for text
// that is not UTF-8.
std::string asciiText(const nlohmann::json& document);

// 64 lower-case hexadecimal digits from the system's random device.
std::string randomId();

// Adds "schema" 1 and "id" (the SHA-256 of the event with "schema") and writes the event to
// D / "queue" / (id + ".json"). Queueing the same content twice leaves one file. Returns the id.
std::string queueEvent(const std::filesystem::path& diagnostics, nlohmann::json event);

// Moves `entry` (a file of D / "queue" or D / "sessions") to D / "unsendable" / <its folder>, so
// that no later flush reads it again while nothing is lost. A failed move is ignored.
void setAside(const std::filesystem::path& diagnostics, const std::filesystem::path& entry);

}  // namespace qrn::telemetry
