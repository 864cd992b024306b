#pragma once
// HTTPS transport of the engine (libcurl): a resumable GET into a file and a small JSON POST.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"

namespace qrn::updates {

void download(const std::string& url, const std::filesystem::path& destination, std::uint64_t limit,
              const ProgressCallback& progress, const std::atomic<bool>* cancel, bool resume);

nlohmann::json postTelemetry(const std::string& url, const std::vector<std::string>& headers,
                             const std::string& body);

}  // namespace qrn::updates
