#pragma once
// HTTPS transport of the engine (libcurl): a resumable GET into a file and a small JSON POST.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "engine/updates/trailing_file_hash.h"

namespace qrn::updates {

// When `contentHash` is given it receives the SHA-256 of the destination's whole content, the
// bytes already there on a resume included, computed on a thread of its own while the blocks are
// written; it may still be finishing when the download returns (its hex() waits for it).
void download(const std::string& url, const std::filesystem::path& destination, std::uint64_t limit,
              const ProgressCallback& progress, const std::atomic<bool>* cancel, bool resume,
              std::unique_ptr<TrailingFileHash>* contentHash = nullptr);

// A raised `cancel` ends the request within a fraction of a second, even while the service is
// silent, failing with "Envoi statistique annulé.".
nlohmann::json postTelemetry(const std::string& url, const std::vector<std::string>& headers,
                             const std::string& body, const std::atomic<bool>* cancel = nullptr);

// Whether a partial reply's Content-Range value continues a file of `offset` bytes towards a
// total of exactly `limit` bytes.
bool acceptedContentRange(std::string_view value, std::uint64_t offset, std::uint64_t limit);

}  // namespace qrn::updates
