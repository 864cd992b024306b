// The services' answers as the launcher reads them: the account transport's (status and body) and
// the telemetry service's ("accepted", "needDetails"). The input's first two bytes are the status
// (modulo 600); the rest is the body.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "engine/updates/bounded_json.h"
#include "fuzz/fuzz_input.h"
#include "launcher/online/account_http.h"
#include "launcher/telemetry/service_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t status = (data[0] | data[1] << 8) % 600;
  const auto body = oravel::fuzz::text(data + 2, size - 2);
  try {
    const nlohmann::json answer = qrn::online::answerOf(status, body);
    if (status < 200 || status > 299 || answer.is_discarded()) __builtin_trap();  // only a 2xx JSON answer is one
  } catch (const qrn::online::HttpError& error) {
    if (error.status != status || (status >= 200 && status <= 299) || std::string(error.what()).empty()) __builtin_trap();
  } catch (const std::runtime_error&) {
    // "Réponse serveur invalide"
  }
  const nlohmann::json telemetry = qrn::updates::parseBoundedOrDiscarded(body);
  for (const char* member : {"accepted", "needDetails"}) {
    if (qrn::telemetry::answerSays(telemetry, member) && telemetry.at(member) != true) __builtin_trap();
  }
  return 0;
}
