// charset=auto: which character set the caller's terminal shows, found out
// by asking it. Before the program's first byte the line asks for the
// cursor position (ESC[6n), writes one character that UTF-8 encodes in two
// bytes, and asks again. A UTF-8 terminal moves one column; a code-page
// terminal shows each byte as a glyph of its own and moves two. No answer
// in time is CP437, which every BBS terminal program expects. The answers
// come back in the caller's input, among whatever the caller types
// meanwhile: the probe takes them out and passes the keys on.
//
// No I/O and no clock of its own: the line hands it bytes and the time, and
// sends what it gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Takes cursor position reports (ESC [ row ; column R) out of the caller's
// input while some are owed, and passes every other byte on as it came.
// Never fails, and gives the same result however the input is split: a
// report cut between two pieces is held until it is whole or turns out to
// be keys (an arrow key's ESC [ A passes intact).
class CursorReportScanner {
 public:
  struct Report {
    int row = 0;
    int column = 0;
  };
  // The most digits a row or column may have; longer is not a report.
  static constexpr size_t kMaxDigits = 4;

  // `owed` reports are expected from now on (added to those still owed).
  void Expect(int owed) { owed_ += owed; }
  int Owed() const { return owed_; }

  // Appends the bytes that are not reports to `keys`; `on_report` gets each
  // report taken out.
  template <typename OnReport>
  void Scan(const uint8_t* data, size_t n, std::string& keys, OnReport on_report) {
    for (size_t i = 0; i < n; ++i) {
      Report report;
      if (Take(data[i], keys, report)) on_report(report);
    }
  }

  // Nothing more is owed: a report cut short goes on as keys.
  void Stop(std::string& keys);

 private:
  bool Take(uint8_t byte, std::string& keys, Report& report);

  int owed_ = 0;
  std::string held_;  // the start of what may be a report
};

enum class ProbeResult { kPending, kCp437, kUtf8 };

class CharsetProbe {
 public:
  // How long each question waits for its answer.
  static constexpr int64_t kAnswerWaitMs = 300;
  // After a question went unanswered, an answer may still come late from a
  // slow line; it is taken out for this long more, so that it never
  // reaches the program as keys.
  static constexpr int64_t kLateAnswerMs = 2000;
  // The character: U+00E9, two bytes in UTF-8, one cell wide everywhere;
  // on a CP437 terminal its bytes show as two box-drawing glyphs.
  static constexpr std::string_view kProbeCharacter = "\xC3\xA9";

  // The bytes to send first: the question, the character, the question.
  std::string Start(int64_t now_ms);

  // The caller's bytes (after telnet); what is not an answer goes to `keys`.
  void Receive(const uint8_t* data, size_t n, std::string& keys, int64_t now_ms);
  // The terminal type the caller's telnet client gave.
  void TerminalType(std::string_view name);
  // Settles on a timeout and ends the watch for late answers (whose cut
  // start then goes to `keys`).
  void Tick(int64_t now_ms, std::string& keys);
  // When Tick has something to do next, or INT64_MAX.
  int64_t NextDeadline() const;

  ProbeResult Result() const { return result_; }
  // Answers are still being taken out of the input.
  bool Watching() const { return scanner_.Owed() > 0; }
  // Once settled: what puts the caller's screen back as it was before the
  // character (and the cursor where it stood).
  std::string Wipe() const;

  // Telnet terminal types that name a terminal of the PC's kind, which
  // shows CP437: IBM PC ANSI (ANSI.SYS and the terminal programs modelled
  // on it). Terminals of today that speak UTF-8 give xterm, vt100, screen,
  // tmux and the like, which the probe then asks.
  static bool IsCp437TerminalType(std::string_view name);

 private:
  void Settle(ProbeResult result);
  void Decide();

  CursorReportScanner scanner_;
  CursorReportScanner::Report reports_[2];
  int report_count_ = 0;
  int64_t asked_ms_ = 0;
  ProbeResult result_ = ProbeResult::kPending;
};

}  // namespace pc
