// Starting and stopping the service: clear errors and exit code 1 for what stops it from serving.
#include <gtest/gtest.h>

#include "tests/service/curl_client.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"

namespace oravel::testing {
namespace {

TEST(ServiceStart, RefusesWhatItCannotServeWithAClearMessage) {
  TestService running(TestService::Transport::tls);  // its CA, certificate and key serve as fixtures
  const auto certificates = running.caFile().parent_path();
  const std::string busyPort = running.origin().substr(running.origin().rfind(':') + 1);
  TempFolder folder("oravel-start");
  writeFiles(folder.path(), {{"garbage.pem", "not a certificate\n"}});
  const std::string data = running.dataFolder().string();
  const std::string cert = (certificates / "server.pem").string();
  const std::string key = (certificates / "server.key").string();

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"missing data folder", {"--data", (folder / "absent").string(), "--plain-http"}, "Dossier de données introuvable"},
      {"no --data", {"--plain-http"}, "--data est obligatoire"},
      {"https without certificate", {"--data", data}, "HTTPS demande --cert et --key"},
      {"certificate that is not one", {"--data", data, "--cert", (folder / "garbage.pem").string(), "--key", key},
       "Certificat ou clé TLS invalide"},
      {"key of another certificate", {"--data", data, "--cert", running.caFile().string(), "--key", key},
       "Certificat ou clé TLS invalide"},
      {"absent certificate", {"--data", data, "--cert", (folder / "none.pem").string(), "--key", key},
       "Certificat TLS introuvable"},
      {"busy port", {"--data", data, "--cert", cert, "--key", key, "--port", busyPort}, "Impossible d’écouter"},
      {"unknown option", {"--data", data, "--plain-http", "--verbose"}, "Option inconnue"},
      {"base that leaves the data folder", {"--data", data, "--plain-http", "--base", "/../x"}, "Chemin de base invalide"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {servicePath().string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = runProgram(arguments, {}, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.what;
  }
  // The busy port still belongs to the first service.
  EXPECT_EQ(curl(running, "/quarrion-desktop/current/linux-x64.json").status, 404);
}

TEST(ServiceStart, StopsCleanlyOnSigterm) {
  for (const auto transport : {TestService::Transport::tls, TestService::Transport::plainHttp}) {
    TestService service(transport);
    EXPECT_EQ(curl(service, "/launcher/current/launcher-linux-x64.json").status, 404);
    EXPECT_EQ(service.stop(), 0);
  }
}

TEST(ServiceStart, HelpListsTheOptions) {
  const auto result = runProgram({servicePath().string(), "--help"});
  EXPECT_EQ(result.exitCode, 0);
  for (const char* option : {"--data", "--address", "--port", "--cert", "--key", "--plain-http", "--base",
                             "--platform", "--enable-faults"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace oravel::testing
