#pragma once
// Starting the games from the window.
#include "engine/updates/client.h"
#include "launcher/core/options.h"
#include "platform/process.h"

namespace oravel {

// Starts the flagship game under its monitor. Throws std::runtime_error with the player's message.
platform::Process launchQuarrion(qrn::updates::Client& client, bool editor, const Options& options);
// Starts the second game directly. Throws std::runtime_error with the player's message.
platform::Process launchVeyport(qrn::updates::Client& client, const Options& options);

}  // namespace oravel
