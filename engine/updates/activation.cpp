/*
 * Swaps a finished file into place through the platform's atomic replace, retrying at 5 ms
 * intervals only while the result is neither done nor failed.
 */
#include "engine/updates/activation.h"

#include <chrono>
#include <thread>

#include "engine/updates/file_primitives.h"

namespace qrn::updates {

void activate(const std::filesystem::path& source, const std::filesystem::path& target,
              oravel::platform::Durability durability) {
  constexpr int attempts = 41;
  for (int attempt = 1;; ++attempt) {
    const auto result = oravel::platform::replaceFile(source, target, durability);
    if (result == oravel::platform::ReplaceResult::done) return;
    // A hard failure stops at once; a busy result on attempt 41 ends the retries, after 40 sleeps
    // or about 200 ms.
    if (result == oravel::platform::ReplaceResult::failed || attempt == attempts) {
      fail("Activation impossible (fichier ouvert ?).");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qrn::updates
