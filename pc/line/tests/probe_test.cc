#include "pc/line/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/line/tests/caller_terminal.h"

namespace pc {
namespace {

struct Scanned {
  std::string keys;
  std::vector<std::pair<int, int>> reports;
  bool operator==(const Scanned&) const = default;
};

// Scans `input` in the pieces that `cuts` (ascending offsets) make.
Scanned ScanPieces(int owed, std::string_view input, const std::vector<size_t>& cuts) {
  CursorReportScanner scanner;
  scanner.Expect(owed);
  Scanned out;
  size_t start = 0;
  auto scan = [&](size_t end) {
    scanner.Scan(reinterpret_cast<const uint8_t*>(input.data()) + start, end - start, out.keys,
                 [&](const CursorReportScanner::Report& r) { out.reports.push_back({r.row, r.column}); });
    start = end;
  };
  for (size_t cut : cuts) scan(cut);
  scan(input.size());
  return out;
}

TEST(CursorReportScannerTest, TakesOutOwedReportsAndPassesKeysHoweverSplit) {
  struct Case {
    int owed;
    std::string input;
    std::string keys;
    std::vector<std::pair<int, int>> reports;
  } cases[] = {
      {2, "\x1b[3;1R\x1b[3;2R", "", {{3, 1}, {3, 2}}},
      {2, "ab\x1b[12;40Rc\x1b[12;41Rd", "abcd", {{12, 40}, {12, 41}}},
      // Keys that start as a report does pass whole: arrows, a lone Esc,
      // Esc Esc, a function key, a sequence cut by another Esc.
      {1, "\x1b[A\x1b\x1b[B\x1b[1;5A\x1b[2\x1b[5;6R", "\x1b[A\x1b\x1b[B\x1b[1;5A\x1b[2", {{5, 6}}},
      {1, "\x1b\x1b\x1b[1;1R", "\x1b\x1b", {{1, 1}}},
      // Not reports: too many digits, two semicolons, no column at all.
      {1, "\x1b[12345;1R\x1b[1;2;3R\x1b[7R", "\x1b[12345;1R\x1b[1;2;3R\x1b[7R", {}},
      // Empty numbers are 1, as ECMA-48 reads them.
      {1, "\x1b[;R", "", {{1, 1}}},
      // Only what is owed is taken out: a later one is the caller's.
      {1, "\x1b[1;1R\x1b[1;2R", "\x1b[1;2R", {{1, 1}}},
      {0, "\x1b[1;1Rx", "\x1b[1;1Rx", {}},
      // Binary keys pass as they are.
      {1, std::string("\0\xff\x1b\xc3\xa9", 5), std::string("\0\xff\x1b\xc3\xa9", 5), {}},
  };
  for (const Case& c : cases) {
    Scanned whole = ScanPieces(c.owed, c.input, {});
    EXPECT_EQ(whole.keys, c.keys) << c.input;
    EXPECT_EQ(whole.reports, c.reports) << c.input;
    for (size_t cut = 1; cut < c.input.size(); ++cut)
      EXPECT_EQ(ScanPieces(c.owed, c.input, {cut}), whole) << c.input << " cut at " << cut;
    std::vector<size_t> every;
    for (size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    EXPECT_EQ(ScanPieces(c.owed, c.input, every), whole) << c.input << " byte by byte";
  }
}

TEST(CursorReportScannerTest, StopReleasesAReportCutShort) {
  CursorReportScanner scanner;
  scanner.Expect(1);
  std::string keys;
  std::string_view input = "x\x1b[12;";
  scanner.Scan(reinterpret_cast<const uint8_t*>(input.data()), input.size(), keys, [](auto&) {});
  EXPECT_EQ(keys, "x");
  scanner.Stop(keys);
  EXPECT_EQ(keys, "x\x1b[12;");
  EXPECT_EQ(scanner.Owed(), 0);
}

// Runs the probe against a terminal whose cursor stands at (row, column)
// after some text; returns what it found.
struct Probed {
  ProbeResult result;
  std::string screen_before, screen_after;
  std::pair<int, int> cursor_after;
};

Probed ProbeAt(bool utf8, int row, int column) {
  test::CallerTerminal terminal(utf8);
  std::string setup;
  // Text on the rows above the cursor's and on its row up to it, as a
  // terminal has after what was shown before the call.
  for (int y = 1; y < row; ++y)
    setup += "\x1b[" + std::to_string(y) + ";1Hrow " + std::to_string(y);
  setup += "\x1b[" + std::to_string(row) + ";1H" + std::string(static_cast<size_t>(column - 1), '>');
  terminal.Feed(setup);
  Probed out;
  out.screen_before = terminal.Screen();
  CharsetProbe probe;
  std::string answers = terminal.Feed(probe.Start(0));
  std::string keys;
  probe.Receive(reinterpret_cast<const uint8_t*>(answers.data()), answers.size(), keys, 1);
  EXPECT_EQ(keys, "");
  EXPECT_FALSE(probe.Watching());
  out.result = probe.Result();
  if (out.result != ProbeResult::kPending) terminal.Feed(probe.Wipe());
  out.screen_after = terminal.Screen();
  out.cursor_after = terminal.Cursor();
  return out;
}

// libvterm in UTF-8 mode and as a code-page terminal, with the cursor at
// the start of a row, after text, in the last column and in the last
// column of the last row. The wipe leaves the screen and the cursor as
// they were.
TEST(CharsetProbeTest, ATerminalAnswersForItself) {
  struct Case {
    int row, column;
  } cases[] = {{1, 1}, {12, 40}, {12, 80}, {25, 1}, {25, 80}};
  for (bool utf8 : {true, false}) {
    for (const Case& c : cases) {
      Probed probed = ProbeAt(utf8, c.row, c.column);
      std::string where = (utf8 ? "UTF-8 at " : "code page at ") + std::to_string(c.row) + ";" +
                          std::to_string(c.column);
      EXPECT_EQ(probed.result, utf8 ? ProbeResult::kUtf8 : ProbeResult::kCp437) << where;
      if (!utf8 && c.row == 25 && c.column == 80) {
        // The second glyph scrolled the screen: every row moved up one,
        // and the glyphs are gone.
        EXPECT_EQ(probed.screen_after, probed.screen_before.substr(81) + std::string(80, ' ') + "\n") << where;
        EXPECT_EQ(probed.cursor_after, std::make_pair(24, 80)) << where;
        continue;
      }
      EXPECT_EQ(probed.screen_after, probed.screen_before) << where;
      EXPECT_EQ(probed.cursor_after, std::make_pair(c.row, c.column)) << where;
    }
  }
}

TEST(CharsetProbeTest, NoAnswerIsCp437AndALateAnswerNeverReachesTheProgram) {
  CharsetProbe probe;
  probe.Start(1000);
  std::string keys;
  auto receive = [&](std::string_view bytes, int64_t now) {
    probe.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), keys, now);
  };
  receive("a", 1100);
  probe.Tick(1299, keys);
  EXPECT_EQ(probe.Result(), ProbeResult::kPending);
  EXPECT_EQ(probe.NextDeadline(), 1300);
  probe.Tick(1300, keys);
  EXPECT_EQ(probe.Result(), ProbeResult::kCp437);
  // Nothing is known of where the cursor is: two cells back, as CP437.
  EXPECT_EQ(probe.Wipe(), "\b\b  \b\b");
  // The answers of a slow line come late and are taken out; an Esc cut
  // off at the end of the watch is a key.
  receive("\x1b[5;1Rb", 2000);
  receive("\x1b", 2100);
  EXPECT_TRUE(probe.Watching());
  probe.Tick(3300, keys);
  EXPECT_FALSE(probe.Watching());
  EXPECT_EQ(probe.NextDeadline(), INT64_MAX);
  receive("\x1b[5;1R", 3400);
  EXPECT_EQ(keys, "ab\x1b\x1b[5;1R");
}

TEST(CharsetProbeTest, OneAnswerOnlyIsCp437AndWipesTwoCells) {
  CharsetProbe probe;
  probe.Start(0);
  std::string keys;
  std::string_view answer = "\x1b[4;9R";
  probe.Receive(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), keys, 10);
  probe.Tick(300, keys);
  EXPECT_EQ(probe.Result(), ProbeResult::kCp437);
  EXPECT_EQ(probe.Wipe(), "\x1b[4;9H  \x1b[4;9H");
}

// The answers are the caller's to make up: however far they say the
// cursor went, the wipe covers the two cells the character can take.
TEST(CharsetProbeTest, TheWipeStaysWithinTheCharactersCells) {
  CharsetProbe probe;
  probe.Start(0);
  std::string keys;
  std::string_view answers = "\x1b[3;1R\x1b[3;9000R";
  probe.Receive(reinterpret_cast<const uint8_t*>(answers.data()), answers.size(), keys, 10);
  EXPECT_EQ(probe.Result(), ProbeResult::kCp437);
  EXPECT_EQ(probe.Wipe(), "\x1b[3;1H  \x1b[3;1H");
}

TEST(CharsetProbeTest, ThePcsTerminalTypesSettleAtOnce) {
  struct Case {
    const char* name;
    ProbeResult result;
  } cases[] = {{"ANSI", ProbeResult::kCp437},           {"ansi-bbs", ProbeResult::kCp437},
               {"PCANSI", ProbeResult::kCp437},         {"ANSI.SYS", ProbeResult::kCp437},
               {"XTERM-256COLOR", ProbeResult::kPending}, {"TMUX-256COLOR", ProbeResult::kPending},
               {"VT100", ProbeResult::kPending},        {"ANSIX", ProbeResult::kPending},
               {"", ProbeResult::kPending}};
  for (const Case& c : cases) {
    CharsetProbe probe;
    probe.Start(0);
    probe.TerminalType(c.name);
    EXPECT_EQ(probe.Result(), c.result) << c.name;
  }
}

}  // namespace
}  // namespace pc
