#pragma once
// The engine's HTTPS transfers: a resumable GET into a file and a small JSON POST.
#include <atomic>
#include <chrono>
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

// What keeps a hostile or broken server from holding a transfer for ever. A document (a manifest,
// a telemetry post) must be over within its deadline; an object download (any resumable one) must
// keep a minimum average rate, measured over the whole transfer once the window has passed and
// over every window by the transport. Cancellation is looked at least once a second, data or not.
struct TransferLimits {
  std::chrono::milliseconds documentDeadline{60000};
  std::uint64_t minimumRate = 1024;  // bytes per second
  std::chrono::milliseconds rateWindow{30000};
};

// The limits in force: these defaults in the programs; tests shorten them.
TransferLimits& transferLimits();

// A resumable download is an object download, held to the minimum rate; any other is a document,
// held to the deadline.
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
