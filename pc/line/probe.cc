#include "pc/line/probe.h"

#include <algorithm>
#include <cstdint>

namespace pc {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr std::string_view kAskPosition = "\x1b[6n";

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// A report's number: ECMA-48 reads an empty parameter as 1.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return digits.empty() ? 1 : value;
}

std::string MoveTo(int row, int column) {
  return "\x1b[" + std::to_string(std::max(row, 1)) + ";" + std::to_string(std::max(column, 1)) + "H";
}

}  // namespace

// What is held always starts with ESC and holds no other ESC: a byte that
// does not continue a report releases it, and an ESC starts over.
bool CursorReportScanner::Take(uint8_t byte, std::string& keys, Report& report) {
  if (owed_ == 0) {
    keys.push_back(static_cast<char>(byte));
    return false;
  }
  if (held_.empty()) {
    if (byte == kEsc) {
      held_.push_back(static_cast<char>(byte));
    } else {
      keys.push_back(static_cast<char>(byte));
    }
    return false;
  }
  // held_ is ESC, then '[', then digits, at most one ';', digits.
  bool fits;
  if (held_.size() == 1) {
    fits = byte == '[';
  } else {
    std::string_view params = std::string_view(held_).substr(2);
    size_t semicolon = params.find(';');
    std::string_view last = semicolon == std::string_view::npos ? params : params.substr(semicolon + 1);
    if (IsDigit(byte)) {
      fits = last.size() < kMaxDigits;
    } else if (byte == ';') {
      fits = semicolon == std::string_view::npos;
    } else if (byte == 'R' && semicolon != std::string_view::npos) {
      report.row = Number(params.substr(0, semicolon));
      report.column = Number(last);
      held_.clear();
      --owed_;
      return true;
    } else {
      fits = false;
    }
  }
  if (fits) {
    held_.push_back(static_cast<char>(byte));
    return false;
  }
  keys += held_;
  held_.clear();
  if (byte == kEsc) {
    held_.push_back(static_cast<char>(byte));
  } else {
    keys.push_back(static_cast<char>(byte));
  }
  return false;
}

void CursorReportScanner::Stop(std::string& keys) {
  keys += held_;
  held_.clear();
  owed_ = 0;
}

std::string CharsetProbe::Start(int64_t now_ms) {
  asked_ms_ = now_ms;
  scanner_.Expect(2);
  std::string bytes(kAskPosition);
  bytes += kProbeCharacter;
  bytes += kAskPosition;
  return bytes;
}

void CharsetProbe::Receive(const uint8_t* data, size_t n, std::string& keys, int64_t now_ms) {
  scanner_.Scan(data, n, keys, [&](const CursorReportScanner::Report& report) {
    if (report_count_ < 2) reports_[report_count_++] = report;
  });
  if (result_ == ProbeResult::kPending && report_count_ == 2) Decide();
  Tick(now_ms, keys);
}

void CharsetProbe::Decide() {
  const auto& before = reports_[0];
  const auto& after = reports_[1];
  // One column on: a UTF-8 terminal. Not moved at all: the character took
  // the last column, where the cursor stays until the next character
  // wraps. Anything else (two columns, or on to the next row) is the
  // code-page terminal's two glyphs.
  bool one_cell = after.row == before.row &&
                  (after.column == before.column + 1 || after.column == before.column);
  Settle(one_cell ? ProbeResult::kUtf8 : ProbeResult::kCp437);
}

void CharsetProbe::Settle(ProbeResult result) {
  if (result_ == ProbeResult::kPending) result_ = result;
}

void CharsetProbe::TerminalType(std::string_view name) {
  if (IsCp437TerminalType(name)) Settle(ProbeResult::kCp437);
}

void CharsetProbe::Tick(int64_t now_ms, std::string& keys) {
  if (now_ms - asked_ms_ >= kAnswerWaitMs) Settle(ProbeResult::kCp437);
  if (Watching() && now_ms - asked_ms_ >= kAnswerWaitMs + kLateAnswerMs) scanner_.Stop(keys);
}

int64_t CharsetProbe::NextDeadline() const {
  if (result_ == ProbeResult::kPending) return asked_ms_ + kAnswerWaitMs;
  if (Watching()) return asked_ms_ + kAnswerWaitMs + kLateAnswerMs;
  return INT64_MAX;
}

std::string CharsetProbe::Wipe() const {
  if (report_count_ == 2) {
    const auto& before = reports_[0];
    const auto& after = reports_[1];
    // The character took one cell or two, whatever else the answers say.
    if (after.row == before.row && after.column >= before.column) {
      return MoveTo(before.row, before.column) +
             std::string(static_cast<size_t>(std::clamp(after.column - before.column, 1, 2)), ' ') +
             MoveTo(before.row, before.column);
    }
    // The glyphs ran past the row's end: the second is at the start of the
    // row the cursor is on now, the first at the end of the row above
    // (which the cursor's row was, unless the screen scrolled, and then it
    // moved up with it).
    return "\r" + std::string(static_cast<size_t>(std::clamp(after.column - 1, 0, 1)), ' ') +
           MoveTo(after.row - 1, before.column) + "\x1b[K";
  }
  // Settled without both answers, so as CP437: the character took two
  // cells.
  if (report_count_ == 1) return MoveTo(reports_[0].row, reports_[0].column) + "  " + MoveTo(reports_[0].row, reports_[0].column);
  return "\b\b  \b\b";
}

bool CharsetProbe::IsCp437TerminalType(std::string_view name) {
  static constexpr std::string_view kNames[] = {"ansi", "ansi-bbs", "pcansi", "ansi.sys"};
  for (std::string_view known : kNames) {
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == known[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace pc
