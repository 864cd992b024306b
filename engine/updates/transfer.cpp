// Placeholder until the transport lands.
#include "engine/updates/transfer.h"

namespace qrn::updates {

void download(const std::string&, const std::filesystem::path&, std::uint64_t, const ProgressCallback&,
              const std::atomic<bool>*, bool) {
  throw std::logic_error("download: not built yet");
}
nlohmann::json postTelemetry(const std::string&, const std::vector<std::string>&, const std::string&) {
  throw std::logic_error("postTelemetry: not built yet");
}
nlohmann::json Client::post(const std::string&, const nlohmann::json&) const {
  throw std::logic_error("post: not built yet");
}
nlohmann::json Client::postCrash(const nlohmann::json&, const std::string&) const {
  throw std::logic_error("postCrash: not built yet");
}

}  // namespace qrn::updates
