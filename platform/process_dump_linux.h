#pragma once
// Reading a traced game's state for its minidump, and keeping the dump file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/minidump.h"

namespace oravel::platform {

// The state of process `processId` for a minidump: every thread of `threads` must be stopped by
// the tracer. What cannot be read is left out; never throws for the process's sake.
ProcessDump readProcessDump(int processId, const std::vector<int>& threads, std::optional<DumpException> exception);

// Creates `path` (never replacing an existing file, never through a link) and writes `bytes`; a
// size outside smallestDump..largestDump leaves no file. True when the file stays.
bool writeDumpFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace oravel::platform
