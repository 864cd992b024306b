// Starting and stopping the service: clear errors and exit code 1 for what stops it from serving.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/service/curl_client.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"

namespace oravel::testing {
namespace {

// Each case starts a second service process with arguments that must stop it, and expects exit
// code 1, its French message somewhere in stderr and nothing on stdout. The running TLS service
// lends the fixtures: a real CA, certificate and key, a data folder, and a port that is already
// taken.
TEST(ServiceStart, RefusesWhatItCannotServeWithAClearMessage) {
  TestService running(TestService::Transport::tls);  // its CA, certificate and key serve as fixtures
  const auto certificates = running.caFile().parent_path();
  // The port is the text after the origin's last colon.
  const std::string busyPort = running.origin().substr(running.origin().rfind(':') + 1);
  TempFolder folder("oravel-start");
  // garbage.pem exists but holds no certificate, so it tests a file that cannot be parsed;
  // none.pem is never written, so it tests a file that is absent.
  writeFiles(folder.path(), {{"garbage.pem", "not a certificate\n"}});
  const std::string data = running.dataFolder().string();
  const std::string cert = (certificates / "server.pem").string();
  const std::string key = (certificates / "server.key").string();

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
  };
  // The two "invalide" cases differ: one certificate cannot be read as one, and the other is a
  // real certificate (the CA's) paired with a key that is not its own.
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
    // The service's path comes first as the program name, then the case's own arguments.
    std::vector<std::string> arguments = {servicePath().string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Each run is bounded at 20 seconds, so a case that starts serving instead of refusing does
    // not hold the test.
    const auto result = runProgram(arguments, {}, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    // Empty stdout shows that the refusal is written only to stderr.
    EXPECT_EQ(result.out, "") << c.what;
  }
  // The busy port still belongs to the first service.
  EXPECT_EQ(curl(running, "/quarrion-desktop/current/linux-x64.json").status, 404);
}

TEST(ServiceStart, KeepsItsDataFolderAndDatabasesPrivate) {
  TestService service(TestService::Transport::plainHttp);
  // Every database exists once the service listens, the account one with its log.
  const auto modeOf = [](const std::filesystem::path& path) {
    // Masking keeps only the permission bits, so the result compares directly with octal modes
    // such as 0700.
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
  };
  EXPECT_EQ(modeOf(service.dataFolder()), 0700u);
  for (const char* name : {"accounts.sqlite", "accounts.sqlite-wal", "social.sqlite", "telemetry.sqlite"}) {
    EXPECT_EQ(modeOf(service.dataFolder() / name), 0600u) << name;
  }
  // The service is stopped first, so no running process holds the folder or its databases while
  // their permissions change.
  ASSERT_EQ(service.stop(), 0);

  // Files made readable meanwhile are brought back to 0600; a folder others may write to is refused.
  std::filesystem::permissions(service.dataFolder() / "accounts.sqlite", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  // Each pass makes the folder writable by one more class of user, first group and then others,
  // and each must be refused with the same message.
  for (const auto mode : {std::filesystem::perms::group_write, std::filesystem::perms::others_write}) {
    // Without perm_options this replaces every bit, so each pass tests exactly one extra write
    // bit.
    std::filesystem::permissions(service.dataFolder(), std::filesystem::perms::owner_all | mode);
    const auto refused = runProgram({servicePath().string(), "--data", service.dataFolder().string(), "--plain-http"},
                                    {}, std::chrono::seconds(20));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Dossier de données modifiable par d’autres utilisateurs"), std::string::npos)
        << refused.err;
  }
  // 0741 is writable by no one but the owner, so the service should accept it, yet it differs from
  // 0700, so the later check shows that the service tightens it back.
  std::filesystem::permissions(service.dataFolder(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_exec);
  // A start that opens the databases, then stops on a busy port, is enough to put things right.
  TestService busy(TestService::Transport::plainHttp);
  // Pointing at the busy service's port makes this start fail after the databases are opened; the
  // listen error below shows that it got that far.
  const auto opened = runProgram({servicePath().string(), "--data", service.dataFolder().string(), "--plain-http",
                                  "--port", busy.origin().substr(busy.origin().rfind(':') + 1)},
                                 {}, std::chrono::seconds(20));
  EXPECT_NE(opened.err.find("Impossible d’écouter"), std::string::npos) << opened.err;
  EXPECT_EQ(modeOf(service.dataFolder()), 0700u);
  // This is the file that was given others_read above.
  EXPECT_EQ(modeOf(service.dataFolder() / "accounts.sqlite"), 0600u);
}

TEST(ServiceStart, StopsCleanlyOnSigterm) {
  // A request first proves the service is serving before it is stopped. A return of 0 from stop is
  // the clean exit, checked for both transports.
  for (const auto transport : {TestService::Transport::tls, TestService::Transport::plainHttp}) {
    TestService service(transport);
    EXPECT_EQ(curl(service, "/launcher/current/launcher-linux-x64.json").status, 404);
    EXPECT_EQ(service.stop(), 0);
  }
}

TEST(ServiceStart, HelpListsTheOptions) {
  // --help must exit 0 and name every option on stdout.
  const auto result = runProgram({servicePath().string(), "--help"});
  EXPECT_EQ(result.exitCode, 0);
  for (const char* option : {"--data", "--address", "--port", "--cert", "--key", "--plain-http", "--base",
                             "--platform", "--enable-faults"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace oravel::testing
