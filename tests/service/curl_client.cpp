/*
 * Runs the curl program against the test service and gathers its exit code, HTTP status, body and
 * response headers into a CurlAnswer. Body and headers go to files in a temporary folder that is
 * removed along with it. The status comes from the code `--write-out` prints on stdout. Header
 * names are lower-cased and the values trimmed. The caller's options come after the fixed ones and
 * the URL comes last.
 */
#include "tests/service/curl_client.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace oravel::testing {

CurlAnswer curl(const TestService& service, const std::string& path, const std::vector<std::string>& options) {
  TempFolder folder("oravel-curl");
  std::vector<std::string> arguments = {"curl", "--silent", "--max-time", "30", "--dump-header",
                                        (folder / "headers").string(), "--output", (folder / "body").string(),
                                        "--write-out", "%{http_code}"};
  // The CA file is passed only when the service has one.
  if (!service.caFile().empty()) arguments.insert(arguments.end(), {"--cacert", service.caFile().string()});
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(service.origin() + path);
  const ProgramResult result = runProgram(arguments);

  CurlAnswer answer;
  answer.exitCode = result.exitCode;
  // If curl printed nothing, the status is 0.
  answer.status = result.out.empty() ? 0 : std::stoi(result.out);
  if (std::filesystem::exists(folder / "body")) answer.body = readFile(folder / "body");
  if (std::filesystem::exists(folder / "headers")) {
    std::istringstream lines(readFile(folder / "headers"));
    std::string line;
    while (std::getline(lines, line)) {
      // Header lines end in CRLF, so the trailing '\r' is dropped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      // The status line and the blank line have no colon, so they are skipped.
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto value = line.find_first_not_of(' ', colon + 1);
      // Only leading spaces are trimmed. A later header of the same name replaces an earlier one.
      answer.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return answer;
}

}  // namespace oravel::testing
