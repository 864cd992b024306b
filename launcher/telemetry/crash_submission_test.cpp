// Crash folders left by the game monitor, sent to the reference service.
#include "launcher/telemetry/crash_submission.h"

#include "launcher/telemetry/telemetry_fixture.h"
#include "tests/support/sample_files.h"

namespace qrn::telemetry {
namespace {

using oravel::testing::writeFile;

class Crashes : public TelemetryService {
 protected:
  // A crash folder as the monitor writes it: "phase", "report.json" and, for a minidump, "dump.bin".
  std::string makeCrash(char digit, const std::string& dumpKind = "minidump", const std::string& dump = "MDMP-dump") {
    // Each id is 64 copies of one character: '1' gives a valid lower-case id, while 'A' (used
    // below) does not.
    const std::string id(64, digit);
    const fs::path folder = diagnostics / "crashes" / id;
    writeFile(folder / "phase", "p");
    writeFile(folder / "report.json", json{{"schema", 1}, {"id", id}, {"dump", dumpKind}, {"exitCode", 139}}.dump());
    // An empty dump writes no dump.bin, which is how the tests build a minidump report that lacks
    // its dump.
    if (!dump.empty()) writeFile(folder / "dump.bin", dump);
    return id;
  }

  std::size_t storedCrashes() const {
    return oravel::testing::queryTelemetry(service, "SELECT crash_id FROM crashes").size();
  }
  std::size_t crashFolders() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(diagnostics / "crashes")) count += entry.is_directory() ? 1 : 0;
    return count;
  }
};

TEST_F(Crashes, AnAcceptedFolderIsSentWithItsDumpAndDeleted) {
  const std::string id = makeCrash('1');
  EXPECT_TRUE(submitCrash(client, diagnostics, id));
  const auto rows = oravel::testing::queryTelemetry(service, "SELECT crash_id, report, dump FROM crashes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], id);
  EXPECT_EQ(json::parse(rows[0][1]).at("exitCode"), 139);
  EXPECT_EQ(rows[0][2], "MDMP-dump");
  EXPECT_FALSE(fs::exists(diagnostics / "crashes" / id));
}

TEST_F(Crashes, AReportWithoutDumpIsSentWithoutTheDumpFile) {
  // The report says "none", so the dump.bin written beside it is ignored and the service stores an
  // empty dump.
  const std::string id = makeCrash('2', "none", "left over");
  EXPECT_TRUE(submitCrash(client, diagnostics, id));
  const auto rows = oravel::testing::queryTelemetry(service, "SELECT dump FROM crashes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "");
}

TEST_F(Crashes, InvalidFoldersAreNeverSent) {
  // Each folder below breaks one rule of sendCrash: an upper-case name, an empty or a missing
  // dump, a report naming another id, a report without "dump", a report past 1024 bytes (the
  // 1024-character note alone exceeds it), a dump one byte past 2097152, and a report.json that is
  // a symbolic link.
  const std::string upper(64, 'A');
  writeFile(diagnostics / "crashes" / upper / "report.json", json{{"id", upper}, {"dump", "none"}}.dump());
  const std::string emptyDump = makeCrash('3', "minidump", "");
  writeFile(diagnostics / "crashes" / emptyDump / "dump.bin", "");
  const std::string missingDump = makeCrash('4', "minidump", "");
  const std::string otherId = makeCrash('5', "none", "");
  writeFile(diagnostics / "crashes" / otherId / "report.json", json{{"id", std::string(64, '6')}, {"dump", "none"}}.dump());
  const std::string noDumpMember = makeCrash('7', "none", "");
  writeFile(diagnostics / "crashes" / noDumpMember / "report.json", json{{"id", noDumpMember}}.dump());
  const std::string largeReport = makeCrash('8', "none", "");
  writeFile(diagnostics / "crashes" / largeReport / "report.json",
            json{{"id", largeReport}, {"dump", "none"}, {"note", std::string(1024, 'x')}}.dump());
  const std::string largeDump = makeCrash('9', "minidump", std::string(2097153, 'd'));
  const std::string linkedReport = makeCrash('a', "none", "");
  fs::remove(diagnostics / "crashes" / linkedReport / "report.json");
  writeFile(diagnostics / "elsewhere.json", json{{"id", linkedReport}, {"dump", "none"}}.dump());
  fs::create_symlink(diagnostics / "elsewhere.json", diagnostics / "crashes" / linkedReport / "report.json");

  // Sixty-four 'f' digits form a valid id with no folder behind it, and "../crashes" fails the
  // name pattern.
  for (const std::string& id : {upper, emptyDump, missingDump, otherId, noDumpMember, largeReport, largeDump,
                                linkedReport, std::string(64, 'f'), std::string("../crashes")}) {
    EXPECT_FALSE(submitCrash(client, diagnostics, id)) << id;
  }
  // An empty diagnostics path is refused even for a well-formed folder.
  EXPECT_FALSE(submitCrash(client, {}, makeCrash('b')));
  // None of the invalid cases may reach the service at all.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Crashes, ARefusedFolderStaysAndIsOfferedAgain) {
  const std::string id = makeCrash('1');
  // The injected fault keeps the crash post from counting as accepted, so the folder must remain
  // for the next attempt.
  service.setFault({{"path", "/quarrion-desktop/telemetry/crash"}, {"kind", "status"}, {"status", 200}});
  EXPECT_FALSE(submitCrash(client, diagnostics, id));
  EXPECT_TRUE(fs::exists(diagnostics / "crashes" / id / "report.json"));
  service.clearFaults();
  EXPECT_TRUE(submitCrash(client, diagnostics, id));
}

TEST_F(Crashes, EachFlushSendsAtMostFourBeforeTheQueue) {
  for (char digit : std::string("123456")) makeCrash(digit);
  makeCrash('0', "minidump", "");  // invalid: does not count towards the four
  auto sender = reporter();
  // With six valid folders and one invalid, the first flush leaves three folders (two valid, one
  // invalid) and the second leaves only the invalid one.
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(storedCrashes(), 4u);
  EXPECT_EQ(crashFolders(), 3u);
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(storedCrashes(), 6u);
  EXPECT_EQ(crashFolders(), 1u);
}

}  // namespace
}  // namespace qrn::telemetry
