#pragma once
// Answers a GET with a file of the data folder, streamed from disk in blocks.
#include <filesystem>
#include <string>

#include <httplib.h>

#include "service/server/core/fault_mode.h"

namespace oravel::service {

// 200 with the whole file; with "Range: bytes=N-" (or N-M) 206 and
// "Content-Range: bytes N-last/size"; 416 with "Content-Range: bytes */size" when N ≥ size;
// 404 when the file is absent. The file is opened per request, so a release made current by
// renaming a file is seen at once.
void serveFile(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& file,
               const std::string& contentType, const std::string& cacheControl, const BodyFaults& faults);

}  // namespace oravel::service
