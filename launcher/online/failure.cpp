/*
 * Throws the given player message as a std::runtime_error, never returning.
 */
#include "launcher/online/failure.h"

#include <stdexcept>

namespace qrn::online {

void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace qrn::online
