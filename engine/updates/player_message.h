#pragma once
// The text shown to the player for a failure. The engine's own messages are already written for
// the player; a file-system error of the C++ library (disk full, access denied…) carries an
// English system text, and is put into French here with the path it concerns.
#include <exception>
#include <string>

namespace qrn::updates {

std::string playerMessage(const std::exception& error);

}  // namespace qrn::updates
