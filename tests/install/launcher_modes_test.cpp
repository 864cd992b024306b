// The update modes of the built launcher's command line: one JSON document on standard output,
// progress and messages on standard error, exit code 0 or 1.
#include "engine/updates/client.h"
#include "platform/platform_name.h"
#include "tests/install/release_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"

namespace oravel::testing {
namespace {

namespace fs = std::filesystem;

// Each test runs the built launcher as a child process against the fixture's per-test service and
// reads back its exit code, standard output and standard error. A client that gameClient builds on
// the same state folder then confirms what the launcher left on disk.
class LauncherModesTest : public ServiceTest {
 protected:
  // Runs quarrion_launcher on the test's state tree against the test service.
  ProgramResult launcher(const std::vector<std::string>& mode, std::vector<std::string> environment = {}) {
    // The game and launcher URLs both point at the one service, under gameBase and launcherBase,
    // so a test reaches one mode or the other by publishing with the matching base.
    std::vector<std::string> arguments = {QUARRION_LAUNCHER_PATH,   "--state",        state.string(),
                                          "--url",                  service->url(gameBase), "--launcher-url",
                                          service->url(launcherBase)};
    // Without this flag the launcher refuses a plain http address, as FailuresGoToStandardError
    // checks by leaving the flag out.
    if (plainHttp()) arguments.push_back("--allow-local-http");
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    // An empty list means the service's trust environment. A test that passes its own list, as the
    // untrusted-certificate case does, replaces that environment entirely rather than adding to
    // it.
    if (environment.empty()) environment = service->trustEnvironment();
    return runProgram(arguments, environment, std::chrono::seconds(120));
  }

  const fs::path state = scratch / "state";
};
// Every test below runs twice, once over TLS and once over plain http, which is why some of them
// branch on plainHttp().
ORAVEL_BOTH_TRANSPORTS(LauncherModesTest);

TEST_P(LauncherModesTest, CheckAndInstallPrintTheManifest) {
  const nlohmann::json manifest = publishRelease(*service, scratch, gameFiles("one"), gameBase);

  const ProgramResult check = launcher({"--check"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // The comparison is byte for byte: the manifest serialised with two-space indentation and one
  // trailing newline, and nothing more.
  EXPECT_EQ(check.out, manifest.dump(2) + "\n");
  EXPECT_EQ(check.err, "");

  const ProgramResult install = launcher({"--install"});
  EXPECT_EQ(install.exitCode, 0) << install.err;
  EXPECT_EQ(install.out, manifest.dump(2) + "\n");
  EXPECT_NE(install.err.find("big.bin"), std::string::npos) << "progress is shown on standard error: " << install.err;
  EXPECT_EQ(install.err.find('\r'), std::string::npos) << "a pipe gets plain lines, not a line redrawn in place";
  EXPECT_TRUE(install.err.ends_with('\n'));

  auto client = gameClient(*service, state);
  EXPECT_EQ(client->installed(), manifest);
  expectReleaseIntact(client->gameRoot(), manifest);
  const ProgramResult status = launcher({"--download-status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.out, "{}\n");
}

TEST_P(LauncherModesTest, LauncherModesNeedTheMultiGameCapability) {
  const nlohmann::json manifest =
      publishRelease(*service, scratch, launcherFiles("one"), launcherBase, "launcher", {"multi-game-v1"});
  const ProgramResult check = launcher({"--check-launcher"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, manifest.dump(2) + "\n");
  // A check alone installs nothing, so the installed launcher record is still an empty object.
  EXPECT_EQ(gameClient(*service, state)->installedLauncher(), nlohmann::json::object());

  for (int run = 0; run < 2; ++run) {  // the second run finds the release installed
    const ProgramResult update = launcher({"--update-launcher", "--game", "veyport"});
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(update.out, manifest.dump(2) + "\n");
  }
  auto client = gameClient(*service, state);
  EXPECT_EQ(client->installedLauncher(), manifest);
  expectReleaseIntact(client->launcherRoot(), manifest);
  // Masking the permissions down to the owner execute bit shows that the installed launcher
  // executable can still be run.
  EXPECT_EQ(fs::status(client->launcherRoot() / platform::executableName("quarrion_launcher")).permissions() &
                fs::perms::owner_exec,
            fs::perms::owner_exec);

  // This release is published without the multi-game-v1 capability. Both launcher modes must
  // refuse it with exit code 1 and leave the first release installed.
  publishRelease(*service, scratch, launcherFiles("two"), launcherBase, "launcher");
  for (const char* mode : {"--check-launcher", "--update-launcher"}) {
    const ProgramResult refused = launcher({mode});
    EXPECT_EQ(refused.exitCode, 1) << mode;
    EXPECT_EQ(refused.out, "") << mode;
    EXPECT_EQ(refused.err, "Version du lanceur incompatible.\n") << mode;
  }
  EXPECT_EQ(gameClient(*service, state)->installedLauncher(), manifest);
}

TEST_P(LauncherModesTest, OfflineModesTouchNoNetwork) {
  publishRelease(*service, scratch, gameFiles("one"), gameBase);
  for (const char* mode : {"--check", "--install", "--check-launcher", "--update-launcher"}) {
    const ProgramResult result = launcher({"--offline", mode});
    EXPECT_EQ(result.exitCode, 1) << mode;
    EXPECT_EQ(result.out, "") << mode;
    EXPECT_EQ(result.err, "Une connexion est nécessaire pour vérifier les versions.\n") << mode;
  }
  // The service logged no request at all, so each offline refusal happens before any connection is
  // made.
  EXPECT_TRUE(service->requests().empty());
}

TEST_P(LauncherModesTest, FailuresGoToStandardError) {
  // Nothing is published yet, so the service answers 404.
  const ProgramResult missing = launcher({"--check"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Téléchargement refusé (HTTP 404).\n");

  publishRelease(*service, scratch, gameFiles("one"), gameBase);
  if (plainHttp()) {
    // Plain http is refused unless it is asked for.
    const ProgramResult refused =
        runProgram({QUARRION_LAUNCHER_PATH, "--state", state.string(), "--url", service->url(gameBase),
                    "--launcher-url", service->url(launcherBase), "--check"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Une adresse HTTPS est requise.\n");
  } else {
    // A server certificate the trust store does not vouch for is refused.
    const ProgramResult untrusted = launcher({"--install"}, {"SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt"});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_EQ(untrusted.out, "");
    EXPECT_EQ(untrusted.err, "Serveur injoignable. Vérifiez la connexion Internet.\n");
  }
  // No failed attempt left an installed release behind.
  EXPECT_EQ(gameClient(*service, state)->installed(), nlohmann::json::object());
}

}  // namespace
}  // namespace oravel::testing
