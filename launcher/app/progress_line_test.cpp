#include "launcher/app/progress_line.h"

#include <cstdint>
#include <sstream>

#include <gtest/gtest.h>

namespace oravel {
namespace {

TEST(ProgressLine, RewritesOneLineAndEndsIt) {
  std::ostringstream stream;
  {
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
    for (std::uint64_t done = 10; done <= 250; done += 10) line.show({"data/a.bin", done, 1000});  // one block each
    line.show({"Installation : data/a.bin", 250, 1000});
    line.show({"data/b.bin", 260, 1000});
    line.show({"data/b.bin", 1000, 1000});
    line.show({"data/b.bin", 1000, 1000});
    line.show({"Installation : data/b.bin", 1000, 1000});
    line.show({"Vérification", 3, 0});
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

}  // namespace
}  // namespace oravel
