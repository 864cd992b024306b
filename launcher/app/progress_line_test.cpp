/*
 * Checks what ProgressLine writes by capturing its stream in an ostringstream and, for timed
 * cases, by supplying a fake clock. Each ProgressLine sits in its own block, so its destructor's
 * closing line feed is part of the captured text.
 */
#include "launcher/app/progress_line.h"

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oravel {
namespace {

TEST(ProgressLine, RewritesOneLineAndEndsIt) {
  std::ostringstream stream;
  {
    // Reports of 42 of 100 and 425 of 1000 both give "… 42 %", so the second and third draw
    // nothing.
    ProgressLine line(stream, true);
    line.show({"Téléchargement", 42, 100});
    line.show({"Téléchargement", 42, 100});
    line.show({"Téléchargement", 425, 1000});   // same line: not drawn again
    line.show({"Vérification", 5, 0});          // no total: no percentage
    line.show({"Installation", 300, 200});      // more done than the total reads as complete
  }
  const std::string first = "Téléchargement … 42 %";
  const std::string second = "Vérification";
  // Blanks cover the rest of the longer line before.
  EXPECT_EQ(stream.str(), "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') +
                              "\rInstallation … 100 %\n");

  std::ostringstream silent;
  { ProgressLine line(silent, true); }
  EXPECT_EQ(silent.str(), "") << "nothing shown, no line to end";
}

// Standard error redirected to a file or a pipe: no carriage return, a line per file and per tenth.
TEST(ProgressLine, OutsideATerminalWritesAPlainLineAtEachFileAndEachTenth) {
  std::ostringstream stream;
  {
    ProgressLine line(stream, false);
    line.show({"Reprise du téléchargement", 0, 1000});
    // Of these 25 one-block reports only 10, 100 and 200 print: the first is new text, and the
    // others reach tenths 1 and 2.
    for (std::uint64_t done = 10; done <= 250; done += 10) line.show({"data/a.bin", done, 1000});  // one block each
    line.show({"Installation : data/a.bin", 250, 1000});
    line.show({"data/b.bin", 260, 1000});
    line.show({"data/b.bin", 1000, 1000});
    // Same text and the same tenth 10, so this report is skipped.
    line.show({"data/b.bin", 1000, 1000});
    line.show({"Installation : data/b.bin", 1000, 1000});
    line.show({"Vérification", 3, 0});
    // Text unchanged and tenth still -1 without a total, so nothing prints.
    line.show({"Vérification", 4, 0});
  }
  EXPECT_EQ(stream.str(),
            "Reprise du téléchargement … 0 %\n"
            "data/a.bin … 1 %\n"
            "data/a.bin … 10 %\n"
            "data/a.bin … 20 %\n"
            "Installation : data/a.bin … 25 %\n"
            "data/b.bin … 26 %\n"
            "data/b.bin … 100 %\n"
            "Installation : data/b.bin … 100 %\n"
            "Vérification\n");
}


// Reports at chosen moments: the speed and the time left join the line once a second of the
// transfer was seen, averaged over the last five seconds.
struct TimedReport {
  int millisecond;
  qrn::updates::Progress progress;
};

// The lambda reads now by reference, so setting it before each show dates that report.
std::string shown(bool terminal, const std::vector<TimedReport>& reports) {
  std::ostringstream stream;
  ProgressLine::Clock::time_point now{};
  {
    ProgressLine line(stream, terminal, [&now] { return now; });
    for (const TimedReport& report : reports) {
      now = ProgressLine::Clock::time_point(std::chrono::milliseconds(report.millisecond));
      line.show(report.progress);
    }
  }
  return stream.str();
}

// First case: 2 Mio in the first second gives 2.0 Mio/s, and the 8 Mio left take 4 s; the 500 ms
// report has no rate yet. Terminal case: 512 Kio in one second leaves 99.5 Mio, or 199 s, shown as
// 3 min 19 s. The 1500 ms report changes only the rate within a second of the last draw and is
// skipped.
TEST(ProgressLine, TellsTheSpeedAndTheTimeLeftOnceTheTransferWasSeenForASecond) {
  constexpr std::uint64_t mebi = 1024 * 1024;
  // Long transfer: 410 Mio in 4 s is 102.5 Mio/s, and the 3686 Mio left take about 36 s. Its 2000
  // ms report stays at tenth 0 with the same text, so it is not printed. With no total, nothing
  // feeds the rate, and the second report repeats text and tenth -1.
  const struct {
    const char* name;
    bool terminal;
    std::vector<TimedReport> reports;
    std::string expected;
  } cases[] = {
      {"plain lines: at each tenth, the speed over the last five seconds",
       false,
       {{0, {"data/a.bin", 0, 10 * mebi}},
        {500, {"data/a.bin", 1 * mebi, 10 * mebi}},
        {1000, {"data/a.bin", 2 * mebi, 10 * mebi}},
        {2000, {"data/a.bin", 3 * mebi, 10 * mebi}},
        {7000, {"data/a.bin", 8 * mebi, 10 * mebi}}},
       "data/a.bin … 0 %\n"
       "data/a.bin … 10 %\n"
       "data/a.bin … 20 % · 2.0 Mio/s · 4 s restantes\n"
       "data/a.bin … 30 % · 1.5 Mio/s · 5 s restantes\n"
       "data/a.bin … 80 % · 1.0 Mio/s · 2 s restantes\n"},
      {"terminal: a new speed alone is drawn at most once a second",
       true,
       {{0, {"f", 0, 100 * mebi}},
        {1000, {"f", 512 * 1024, 100 * mebi}},
        {1500, {"f", 768 * 1024, 100 * mebi}},
        {2000, {"f", 1 * mebi, 100 * mebi}}},
       "\rf … 0 %\rf … 0 % · 512 Kio/s · 3 min 19 s restantes\rf … 1 % · 512 Kio/s · 3 min 18 s restantes\n"},
      {"a count going back starts the average over",
       false,
       {{0, {"a", 0, 10 * mebi}},
        {1000, {"a", 5 * mebi, 10 * mebi}},
        {2000, {"b", 1 * mebi, 10 * mebi}},
        {3000, {"b", 2 * mebi, 10 * mebi}}},
       "a … 0 %\n"
       "a … 50 % · 5.0 Mio/s · 1 s restantes\n"
       "b … 10 %\n"
       "b … 20 % · 1.0 Mio/s · 8 s restantes\n"},
      {"a long transfer",
       false,
       {{0, {"big", 0, 4096 * mebi}}, {2000, {"big", 1 * mebi, 4096 * mebi}}, {4000, {"big", 410 * mebi, 4096 * mebi}}},
       "big … 0 %\n"
       "big … 10 % · 102.5 Mio/s · 36 s restantes\n"},
      {"no total, no speed", false, {{0, {"Vérification", 1, 0}}, {5000, {"Vérification", 9, 0}}}, "Vérification\n"},
  };
  // Each case gets a fresh line and clock through shown.
  for (const auto& c : cases) EXPECT_EQ(shown(c.terminal, c.reports), c.expected) << c.name;
}

}  // namespace
}  // namespace oravel
