#include "web/page.h"

#include <algorithm>
#include <cmath>

#include "pc/crt/cp437.h"
#include "pc/crt/font.h"
#include "terminal/local_terminal.h"
#include "web/screen.h"

namespace web {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr std::string_view kQuestion = "\x1b[6n";
constexpr int kScreenWidth = 640, kScreenHeight = 400;

const pc::PcFont& Font() {
  static const pc::PcFont font = *pc::LoadRomFont16();
  return font;
}

}  // namespace

void TelnetClient::Receive(const uint8_t* bytes, size_t n, std::string& data, std::string& answers) {
  auto reply = [&](uint8_t verb, uint8_t option) {
    answers += static_cast<char>(kIac);
    answers += static_cast<char>(verb);
    answers += static_cast<char>(option);
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    switch (scan_) {
      case Scan::kData:
        if (b == kIac) {
          scan_ = Scan::kIac;
          break;
        }
        // An NVT sends a lone CR as CR NUL; in binary a NUL is data.
        if (!(b == 0 && after_cr_ && !they_do_[kBinary])) data += static_cast<char>(b);
        after_cr_ = b == '\r';
        break;
      case Scan::kIac:
        if (b == kIac) {
          data += static_cast<char>(b);
          after_cr_ = false;
          scan_ = Scan::kData;
        } else if (b >= kWill) {
          verb_ = b;
          scan_ = Scan::kOption;
        } else {
          scan_ = b == kSb ? Scan::kSb : Scan::kData;
        }
        break;
      case Scan::kOption:
        // Each request that would change an option is answered, one that
        // confirms the state in force is not, so that no two sides loop.
        if (verb_ == kWill && !they_do_[b]) {
          they_do_[b] = TheyMay(b);
          reply(they_do_[b] ? kDo : kDont, b);
        } else if (verb_ == kWont && they_do_[b]) {
          they_do_[b] = false;
          reply(kDont, b);
        } else if (verb_ == kDo && !we_do_[b]) {
          we_do_[b] = WeMay(b);
          reply(we_do_[b] ? kWill : kWont, b);
        } else if (verb_ == kDont && we_do_[b]) {
          we_do_[b] = false;
          reply(kWont, b);
        }
        scan_ = Scan::kData;
        break;
      case Scan::kSb:
        if (b == kIac) scan_ = Scan::kSbIac;
        break;
      case Scan::kSbIac:
        scan_ = b == kSe ? Scan::kData : Scan::kSb;
        break;
    }
  }
}

void TelnetClient::Send(std::string_view bytes, std::string& out) const {
  for (char c : bytes) {
    out += c;
    if (static_cast<uint8_t>(c) == kIac) out += c;
    if (c == '\r' && !we_do_[kBinary]) out += '\0';
  }
}

std::string KeyBytes(int key, bool ctrl) {
  switch (static_cast<NamedKey>(key)) {
    case NamedKey::kEnter: return "\r";
    case NamedKey::kEscape: return "\x1b";
    case NamedKey::kBackspace: return "\b";
    case NamedKey::kTab: return "\t";
    case NamedKey::kUp: return "\x1b[A";
    case NamedKey::kDown: return "\x1b[B";
    case NamedKey::kRight: return "\x1b[C";
    case NamedKey::kLeft: return "\x1b[D";
  }
  if (key < 0) return "";
  if (ctrl) {
    const int letter = key | 0x20;
    return letter >= 'a' && letter <= 'z' ? std::string(1, static_cast<char>(letter - 'a' + 1)) : "";
  }
  // The glyphs of the control codes are what the screen shows for them,
  // not keys: a character below 32 (or DEL) is not typed as one.
  if (key < 32 || key == 127) return "";
  const int code = pc::UnicodeToCp437(static_cast<char32_t>(key));
  return code < 32 ? "" : std::string(1, static_cast<char>(code));
}

Page::Page() {
  ScreenStartup();
  terminal::LocalTerminalStartup();
  for (int i = 0; i < 16; ++i) {
    const uint32_t rgb = pc::kVgaPalette[i];
    mapped_[i] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  }
}

void Page::Show(std::string_view text) {
  // The emulator takes a counted string at a time.
  for (size_t at = 0; at < text.size(); at += 255) terminal::WriteLocal(pc::Str255(text.substr(at, 255)));
}

void Page::Answer(std::string& answers) {
  std::string report =
      "\x1b[" + std::to_string(pc::WhereY()) + ";" + std::to_string(pc::WhereX()) + "R";
  reports_ += report.substr(2, report.size() - 3) + " ";
  telnet_.Send(report, answers);
}

void Page::Receive(const uint8_t* bytes, size_t n, std::string& answers) {
  std::string data;
  telnet_.Receive(bytes, n, data, answers);
  std::string text;
  for (char c : data) {
    if (c == kQuestion[question_matched_]) {
      if (++question_matched_ < kQuestion.size()) continue;
      question_matched_ = 0;
      // The cursor is where everything before the question left it.
      Show(text);
      text.clear();
      Answer(answers);
      continue;
    }
    text.append(kQuestion.substr(0, question_matched_));
    question_matched_ = 0;
    if (static_cast<uint8_t>(c) == kEsc) {
      question_matched_ = 1;
    } else {
      text += c;
    }
  }
  Show(text);
}

void Page::Key(int key, bool ctrl, std::string& out) const { telnet_.Send(KeyBytes(key, ctrl), out); }

bool Page::Draw(double now_ms, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const auto frames = static_cast<int64_t>(std::floor(std::max(now_ms, 0.0) * kFramesPerSecond / 1000));
  const pc::ScreenView view = Screen();
  bool blinking = false;
  for (int y = 0; y < view.rows && !blinking; ++y)
    for (int x = 0; x < view.cols && !blinking; ++x) blinking = view.At(x, y).attr & pc::kAttrBlink;
  const bool cursor_on = !ended_ && frames / kCursorFrames % 2 == 0;
  const bool blink_on = frames / kBlinkFrames % 2 == 0;
  const int phase = (cursor_on ? 1 : 0) | (blinking && !blink_on ? 2 : 0);
  const bool resized = width != width_ || height != height_;
  if (!TakeScreenChanged() && !changed_ && !resized && phase == shown_phase_) return false;
  changed_ = false;
  shown_phase_ = phase;

  // Blinking text in its "off" phase is its background alone: the cell
  // drawn as a blank.
  pc::ScreenCell cells[pc::crt_detail::kRows * kScreenStride];
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      pc::ScreenCell cell = view.At(x, y);
      if (!blink_on && (cell.attr & pc::kAttrBlink)) cell.ch = ' ';
      cells[y * kScreenStride + x] = cell;
    }
  }
  pc::ScreenView shown = view;
  shown.cells = cells;
  pc::DrawScreen(shown, Font(), screen_);
  if (cursor_on && view.cursor_x < view.cols && view.cursor_y < view.rows) {
    const uint8_t colour = pc::AttrForeground(view.At(view.cursor_x, view.cursor_y).attr);
    for (int line = kCursorFirstLine; line <= kCursorLastLine; ++line)
      std::fill_n(&screen_.pixels[static_cast<size_t>(view.cursor_y * 16 + line) * screen_.width + view.cursor_x * 8],
                  8, colour);
  }

  // A 40-column screen is 320 pixels wide: each scaled as the intros'
  // window scales a frame.
  frame_.width = screen_.width;
  frame_.height = screen_.height;
  frame_.pixels = screen_.pixels;
  const bool exact = width == kScreenWidth && height == kScreenHeight;
  const pc::PictureArea area = exact ? pc::PictureArea{0, 0, width, height} : pc::PictureIn(width, height);
  if (resized) rgba_.assign(static_cast<size_t>(width) * height, mapped_[0]);
  width_ = width;
  height_ = height;
  scaler_.Resize(frame_.width, frame_.height, area.width, area.height);
  auto* out = reinterpret_cast<uint8_t*>(rgba_.data() + static_cast<size_t>(area.top) * width + area.left);
  scaler_.Draw(frame_, mapped_, out, width * 4, {0, area.height}, {0, area.width});
  return true;
}

}  // namespace web
