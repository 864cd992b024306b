/*
 * Answers the terminal question with isatty on the standard error descriptor.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace oravel::platform {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace oravel::platform
