#pragma once
// Whether the program's standard error is a terminal a person watches, or a file or pipe.
namespace oravel::platform {

bool standardErrorIsTerminal();

}  // namespace oravel::platform
