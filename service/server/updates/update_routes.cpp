#include "service/server/updates/update_routes.h"

#include <regex>

#include "service/server/core/file_response.h"

namespace oravel::service {
namespace {

const std::regex objectName("[0-9a-f]{64}");

}  // namespace

void addUpdateRoutes(Router& router, const ServiceContext& context) {
  for (const auto& base : context.bases) {
    const std::filesystem::path current = context.baseFolder(base) / "current";
    const std::filesystem::path objects = context.baseFolder(base) / "objects";
    // Each current manifest, the key list, and the signature beside each of them.
    for (const std::string& document :
         {context.platform + ".json", std::string("launcher-") + context.platform + ".json", std::string("keys.json")}) {
      for (const std::string& name : {document, document + ".sig"}) {
        // The publisher replaces the file by a rename: it is opened afresh for every request.
        router.get(regexEscape(base + "/current/" + name),
                   [file = current / name](const httplib::Request& request, httplib::Response& response,
                                           const BodyFaults& faults) {
                     serveFile(request, response, file, "application/json", "no-cache", faults);
                   });
      }
    }
    router.get(regexEscape(base + "/objects/") + "([^/]+)",
               [objects](const httplib::Request& request, httplib::Response& response, const BodyFaults& faults) {
                 // Only a SHA-256 name ever reaches the disk.
                 const std::string name = request.matches[1];
                 if (!std::regex_match(name, objectName)) {
                   answerJson(response, 404, {{"error", "introuvable"}});
                   return;
                 }
                 serveFile(request, response, objects / name, "application/octet-stream",
                           "public, max-age=31536000, immutable", faults);
               });
  }
}

}  // namespace oravel::service
