#include "pc/crt/crt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "pc/clock/clock.h"
#include "pc/crt/cp437.h"
#include "pc/crt/dump.h"
#include "pc/crt/font.h"
#include "pc/crt/key_decoder.h"
#include "pc/crt/key_script.h"
#include "pc/crt/keyboard.h"
#include "pc/crt/screen_view.h"
#include "pc/crt/tty_screen.h"
#include "pc/rt/rt.h"
#include "pc/settings/settings.h"

namespace pc {

uint8_t TextAttr;
bool DirectVideo;
crt_detail::Console crt_detail::console;
using crt_detail::console;

namespace {

constexpr int kRows = crt_detail::kRows;
constexpr int kMaxCols = 80;
constexpr uint8_t kNormalAttr = 0x07;
constexpr ScreenCell kBlank{' ', kNormalAttr};
// Changes reach the terminal at most this often while the program keeps
// writing; a flush costs one write however much changed.
constexpr auto kFlushInterval = std::chrono::milliseconds(25);
// A lone ESC is the Esc key once the terminal has been quiet this long.
constexpr auto kEscTimeout = std::chrono::milliseconds(30);
// Empty key polls in a row before a poll gives the host its time.
constexpr int kMissesBeforeSleep = 3;
constexpr int64_t kKeyWaitUs = 20000;
// How often a wait looks whether the terminal has been resized.
constexpr auto kSizeCheckInterval = std::chrono::milliseconds(250);
// The most of an unended line that the copy to standard error holds back:
// up to PIPE_BUF bytes a pipe takes in one piece.
constexpr std::size_t kCopyHeldMax = 4096;

using Steady = std::chrono::steady_clock;

class TtyClient : public WaitClient {
 public:
  void Serve(int64_t now_us) override;
  int64_t NextDeadline() const override;
};

struct Crt {
  ScreenCell cells[kRows * kMaxCols];
  uint8_t mode;
  bool cursor_visible;
  uint16_t sound_hz;
  std::optional<uint8_t> pending_scan;  // the second half of an extended key
  // The terminal, when the screen is shown on one.
  std::unique_ptr<TtyScreen> tty;
  // The program has shown something on the text screen, so the terminal
  // is drawn on: until then it keeps what it had.
  bool taken;
  int tty_fd;
  bool own_tty_fd;
  bool bell_pending;
  Steady::time_point last_flush;
  std::unique_ptr<KeyDecoder> decoder;
  Steady::time_point last_key_byte;
  std::string dump_prefix;
  bool ended;
  bool held;
  // Plain text output goes to standard error while there is no screen;
  // off when standard error is the caller's own connection.
  bool copy_to_stderr;
  // The copy's line not ended yet (the door's dots end no line): held
  // until its end, so that a log or a terminal shared with other programs
  // gets whole lines, each in one write.
  std::string copy_pending;
  // The screen is being written by the plain output itself, whose line
  // ends the copy has; any other line feed on the screen ends the copy's
  // line too, as the log's line ends where the screen's did.
  bool writing_out;
  bool leave_as_it_was;
  // The terminal's size as last seen, and when it was last looked at.
  int term_cols, term_rows;
  Steady::time_point last_size_check;
  std::string said_after_screen;  // lines for standard error at the end
};
Crt crt;
KeyScript key_script;
TtyClient tty_client;

ScreenCell& Cell(int x, int y) { return crt.cells[y * kMaxCols + x]; }

ScreenView View() {
  return ScreenView{crt.cells, kMaxCols, console.cols, kRows, console.x, console.y, crt.cursor_visible};
}

// A hang-up counts at once, not from the next flush: text written in
// between must already take the path of a program without a screen.
bool Shown() { return crt.tty != nullptr && !crt.tty->Broken() && !TerminalHungUp(); }

bool Drawing() { return crt.taken && Shown(); }

void WriteStderr(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(2, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void Changed() {
  console.dirty = true;
  console.key_misses = 0;
}

void Flush() {
  if (!crt.tty || crt.held || !crt.taken) return;
  if (console.dirty || crt.bell_pending) {
    crt.tty->Render(View(), crt.bell_pending);
    console.dirty = false;
    crt.bell_pending = false;
  }
  crt.last_flush = Steady::now();
}

// Flushes unless the last flush was very recent: a program that writes and
// polls in a loop gets its changes out in batches, not a write per byte.
void FlushSoon() {
  if ((console.dirty || crt.bell_pending) && Steady::now() - crt.last_flush >= kFlushInterval) Flush();
}

void ReadTerminalKeys() {
  if (!Shown() || crt.tty_fd < 0) return;
  for (;;) {
    pollfd p{crt.tty_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    char bytes[256];
    ssize_t n = read(crt.tty_fd, bytes, sizeof bytes);
    if (n <= 0) break;
    crt.decoder->Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    crt.last_key_byte = Steady::now();
  }
  if (crt.decoder->Pending() && Steady::now() - crt.last_key_byte >= kEscTimeout) crt.decoder->Flush();
}

// The console's terminal is opened as /dev/tty, whose device number is
// /dev/tty's own whatever terminal it stands for: a descriptor on the
// controlling terminal is known by the session that terminal answers for.
bool StderrIsTheScreensTerminal() {
  struct stat err {}, term {};
  if (crt.tty_fd < 0 || fstat(2, &err) != 0 || fstat(crt.tty_fd, &term) != 0 || !S_ISCHR(err.st_mode)) return false;
  if (err.st_rdev == term.st_rdev) return true;
  const pid_t session = getsid(0);
  return tcgetsid(2) == session && tcgetsid(crt.tty_fd) == session;
}

// A terminal smaller than the PC screen loses rows or columns: said once,
// and the program goes on. A later resize is followed by drawing the whole
// screen again, since the terminal reflows or drops what it showed.
void CheckTerminalSize(bool at_start) {
  if (!crt.tty) return;
  crt.last_size_check = Steady::now();
  winsize size{};
  if (ioctl(crt.tty_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  if (at_start && (size.ws_col < kMaxCols || size.ws_row < kRows)) {
    std::string line = "this terminal is " + std::to_string(size.ws_col) + " \u00D7 " + std::to_string(size.ws_row) +
                       "; the PC screen needs 80 \u00D7 25";
    // Written now it would be drawn over at once when standard error is
    // the screen's terminal; then it waits until the terminal is given back.
    if (StderrIsTheScreensTerminal()) {
      crt.said_after_screen += line + "\n";
    } else {
      WriteStderr(line + "\n");
    }
  }
  if (!at_start && (size.ws_col != crt.term_cols || size.ws_row != crt.term_rows)) {
    crt.tty->Invalidate();
    Changed();
  }
  crt.term_cols = size.ws_col;
  crt.term_rows = size.ws_row;
}

void TtyClient::Serve(int64_t) {
  ReadTerminalKeys();
  if (Drawing() && Steady::now() - crt.last_size_check >= kSizeCheckInterval) CheckTerminalSize(false);
  FlushSoon();
}

int64_t TtyClient::NextDeadline() const {
  // At real speed, wake the wait for changes still held back, and for an
  // ESC that may be the Esc key.
  if (!Shown() || InstantSpeed()) return INT64_MAX;
  auto due = Steady::time_point::max();
  if (crt.taken && (console.dirty || crt.bell_pending)) due = crt.last_flush + kFlushInterval;
  if (crt.decoder->Pending()) due = std::min(due, crt.last_key_byte + kEscTimeout);
  if (due == Steady::time_point::max()) return INT64_MAX;
  auto wait = std::chrono::duration_cast<std::chrono::microseconds>(due - Steady::now()).count();
  return PcMicros() + std::max<int64_t>(wait, 0);
}

// Blanks in the current attribute. The attribute is read once: a byte
// stored into a cell could be TextAttr itself, for all the compiler knows.
void Blank(ScreenCell* from, ScreenCell* to) { std::fill(from, to, ScreenCell{' ', TextAttr}); }

void Scroll() {
  std::memmove(&Cell(0, 0), &Cell(0, 1), sizeof(ScreenCell) * kMaxCols * (kRows - 1));
  Blank(&Cell(0, kRows - 1), &Cell(0, kRows));
}

void EndCopyLine();

void LineFeed() {
  if (!crt.writing_out && !crt.copy_pending.empty()) EndCopyLine();
  if (++console.y == kRows) {
    Scroll();
    console.y = kRows - 1;
  }
}

void Beep() {
  if (Shown()) crt.bell_pending = true;
}

void Put(uint8_t b) {
  switch (b) {
    case '\r':
      console.x = 0;
      break;
    case '\n':
      LineFeed();
      break;
    case '\b':
      if (console.x > 0) --console.x;
      break;
    case '\a':
      Beep();
      break;
    default:
      Cell(console.x, console.y) = {b, TextAttr};
      if (++console.x == console.cols) {
        console.x = 0;
        LineFeed();
      }
  }
}

// Glyph runs in art are short (a colour or a move every few glyphs), and a
// loop that stops at a run's end guesses wrong at nearly every run. Where
// the processor has SSE2, eight bytes at a time instead: the cells of those
// that are glyphs (32 and up) are merged into the row's cells with a mask,
// with no branch on the run's length. A cell is its glyph byte, then its
// attribute.
static_assert(sizeof(ScreenCell) == 2 && offsetof(ScreenCell, ch) == 0);
#ifdef __SSE2__
constexpr bool kEightCells = true;

// Writes the leading glyphs of the eight bytes at `p`, at most `most`, into
// the cells from `cells` on, and puts back the other cells of the eight as
// they were; returns how many it wrote.
int PutEightCells(const uint8_t* p, ScreenCell* cells, uint8_t attr, int most) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  // Bytes below 32 have their three top bits clear.
  const __m128i controls = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xE0))),
                                          _mm_setzero_si128());
  const int n = std::min(std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(controls)) | 0x100u), most);
  const __m128i fresh = _mm_unpacklo_epi8(bytes, _mm_set1_epi8(static_cast<char>(attr)));
  const __m128i written = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(n)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  auto* target = reinterpret_cast<__m128i*>(cells);
  const __m128i old = _mm_loadu_si128(target);
  _mm_storeu_si128(target, _mm_or_si128(_mm_and_si128(written, fresh), _mm_andnot_si128(written, old)));
  return n;
}
#else
constexpr bool kEightCells = false;
int PutEightCells(const uint8_t*, ScreenCell*, uint8_t, int) { return 0; }
#endif

// As Put byte after byte, up to the first byte below 32 whose bit is set in
// `stop`; returns the bytes taken. A run of glyphs from 32 up goes into its
// row in one go; the bytes below 32 go through Put.
std::size_t PutAll(std::string_view bytes, uint32_t stop) {
  const auto* const begin = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = begin + bytes.size();
  const ScreenCell* const last_eight = std::end(crt.cells) - 8;
  const uint8_t* p = begin;
  while (p < end) {
    if (*p < 32) {
      if ((stop >> *p) & 1u) break;
      Put(*p++);
      continue;
    }
    const uint8_t attr = TextAttr;
    ScreenCell* const row = &Cell(0, console.y);
    const uint8_t* const limit = p + std::min<std::ptrdiff_t>(end - p, console.cols - console.x);
    int x = console.x;
    bool more = true;
    // Eight bytes are read and eight cells rewritten even where the run
    // ends sooner; a row's end can fall among them, the screen's cannot.
    while (kEightCells && more && end - p >= 8 && row + x <= last_eight) {
      const int n = PutEightCells(p, row + x, attr, static_cast<int>(std::min<std::ptrdiff_t>(limit - p, 8)));
      p += n;
      x += n;
      more = n == 8 && p < limit;
    }
    while (more && p < limit && *p >= 32) row[x++] = {*p++, attr};
    console.x = x;
    if (x == console.cols) {
      console.x = 0;
      LineFeed();
    }
  }
  return static_cast<std::size_t>(p - begin);
}

void Fill(int from_x, int to_x, int y) {
  if (from_x < to_x) Blank(&Cell(from_x, y), &Cell(to_x, y));
}

void ClearCells() {
  for (auto& cell : crt.cells) cell = kBlank;
}

void CrtEnd() {
  if (crt.ended) return;
  crt.ended = true;
  if (crt.tty) {
    if (crt.taken && !crt.leave_as_it_was) {
      Flush();
      crt.tty->Finish(View());
    }
    RestoreTerminal();
  }
  EndCopyLine();
  WriteStderr(crt.said_after_screen);
  if (!crt.dump_prefix.empty() && !crt.leave_as_it_was) WriteScreenDump(crt.dump_prefix, View());
}

// The descriptors a caller's line runs over (stdio, fd:N).
std::vector<int> CallerDescriptors() {
  std::vector<int> fds;
  for (int n = 1; n <= 8; ++n) {
    std::string name = "VPC_COM" + std::to_string(n);
    auto value = SettingText(name.c_str());
    if (!value) continue;
    std::string transport = value->substr(0, value->find(','));
    if (transport == "stdio") {
      fds.insert(fds.end(), {0, 1});
    } else if (transport.starts_with("fd:")) {
      fds.push_back(std::atoi(transport.c_str() + 3));
    }
  }
  return fds;
}

// The caller's line runs over the controlling terminal (a caller on a
// getty's line, say): the terminal is theirs, not the sysop's screen. A
// caller on standard input and output that are a socket or a pipe leaves it
// the sysop's. tcgetsid answers only for our controlling terminal.
bool TerminalCarriesCaller() {
  for (int fd : CallerDescriptors())
    if (tcgetsid(fd) == getsid(0)) return true;
  return false;
}

// A BBS may hand the caller's one socket over as descriptors 0, 1 and 2:
// local-only text (the kit's messages, the carrier report) copied to
// standard error would then reach the caller.
bool StderrIsTheCallers() {
  struct stat err {};
  if (fstat(2, &err) != 0) return false;
  for (int fd : CallerDescriptors()) {
    struct stat st {};
    if (fd == 2) return true;
    if (fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino) return true;
  }
  return false;
}

// The copy to standard error, as the dump shows the screen: each glyph in
// UTF-8, line ends and backspaces as they are, no bell in a log.
void WriteAsUtf8ToStderr(std::string_view text) {
  std::string utf8;
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b == '\r' || b == '\n' || b == '\b') {
      utf8 += c;
    } else if (b != '\a') {
      AppendCp437AsUtf8(utf8, b);
    }
  }
  crt.copy_pending += utf8;
  size_t end = crt.copy_pending.rfind('\n');
  // A program that never ends its line is not held for ever.
  if (end == std::string::npos && crt.copy_pending.size() >= kCopyHeldMax) end = crt.copy_pending.size() - 1;
  if (end == std::string::npos) return;
  WriteStderr(std::string_view(crt.copy_pending).substr(0, end + 1));
  crt.copy_pending.erase(0, end + 1);
}

// What follows starts on a line of its own, as on the screen.
void EndCopyLine() {
  if (crt.copy_pending.empty()) return;
  crt.copy_pending += '\n';
  WriteStderr(crt.copy_pending);
  crt.copy_pending.clear();
}

void CopyToStderr(std::string_view text) {
  if (!Shown() && crt.copy_to_stderr) WriteAsUtf8ToStderr(text);
}

void StartTty(int fd, bool own_fd) {
  crt.tty = std::make_unique<TtyScreen>(fd);
  crt.tty_fd = fd;
  crt.own_tty_fd = own_fd;
  crt.taken = false;
}

// The first write, clear or mode set: from here on the terminal shows the
// PC's screen. A program that ends before it shows anything (a check that
// fails, a bad argument) leaves the lines the terminal had, as a DOS
// program that prints nothing leaves the screen.
void TakeTerminal() {
  if (!crt.tty || crt.taken) return;
  crt.taken = true;
  console.dirty = true;
  TerminalDrawnOn();
  CheckTerminalSize(true);
}

void ReadScreenSettings() {
  std::string screen = SettingChoice("VPC_SCREEN", {"auto", "tty", "none"}, "auto");
  crt.copy_to_stderr = !StderrIsTheCallers();
  if (screen != "none") {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    // auto leaves alone a terminal that carries the caller, and one whose
    // foreground is another job (a program started in the background, or
    // by a test in a process group of its own): drawing there would stop
    // it (SIGTTOU) or draw over someone else's screen.
    bool take = screen == "tty" || (fd >= 0 && tcgetpgrp(fd) == getpgrp() && !TerminalCarriesCaller());
    if (fd < 0) {
      if (screen == "tty") SettingError("VPC_SCREEN", "tty needs a controlling terminal");
    } else if (take) {
      EnterRawMode(fd);
      StartTty(fd, true);
    } else {
      close(fd);
    }
  }
  if (auto keys = SettingText("VPC_KEYS")) {
    auto parsed = ParseKeyScript(*keys);
    if (!parsed)
      SettingError("VPC_KEYS",
                   "takes T:KEY[,T:KEY]... with T in seconds and KEY one printable character or Esc, Enter, "
                   "Space, Tab, Backspace, Up, Down, Left, Right, F1 ... F10");
    key_script.Load(std::move(*parsed));
  }
  // A font named in a setting must load now, not fail the dump at the end.
  if (SettingText("VPC_FONT16")) {
    auto font = LoadPcFont(Font16Path());
    if (!font || font->height != 16) SettingError("VPC_FONT16", "takes a PSF font file of 8 x 16 glyphs");
  }
  if (SettingText("VPC_FONT8")) {
    auto font = LoadPcFont(Font8Path());
    if (!font || font->height != 8) SettingError("VPC_FONT8", "takes a PSF font file of 8 x 8 glyphs");
  }
  if (auto prefix = SettingText("VPC_SCREEN_DUMP")) {
    if (!DumpPrefixUsable(*prefix))
      SettingError("VPC_SCREEN_DUMP", "takes a path prefix in an existing directory that can be written, with a name "
                                      "that fits");
    crt.dump_prefix = *prefix;
  }
}

}  // namespace

uint8_t ScreenCols() { return static_cast<uint8_t>(console.cols); }
uint8_t ScreenRows() { return kRows; }

ScreenCell CellAt(uint8_t x, uint8_t y) {
  if (x < 1 || x > console.cols || y < 1 || y > kRows) return kBlank;
  return Cell(x - 1, y - 1);
}

void TextMode(uint8_t mode) {
  if (mode > kCO80 && mode != 7) return;
  TakeTerminal();
  TextModeAfterGraphics(mode);
}

void TextModeAfterGraphics(uint8_t mode) {
  if (mode > kCO80 && mode != 7) return;
  crt.mode = mode;
  console.cols = mode <= kCO40 ? 40 : 80;
  // A mode set clears the screen to light grey on black, as the BIOS does.
  ClearCells();
  console.x = console.y = 0;
  Changed();
}

uint8_t LastMode() { return crt.mode; }

// As the library always did: TextColor keeps the blink bit of its colour
// (Blink = 128), TextBackground takes three bits.
void TextColor(uint8_t colour) { TextAttr = static_cast<uint8_t>((TextAttr & 0x70) | (colour & 0x8F)); }
void TextBackground(uint8_t colour) { TextAttr = static_cast<uint8_t>((TextAttr & 0x8F) | (colour & 0x07) << 4); }

std::size_t ConsoleWriteUpTo(std::string_view bytes, uint32_t stop) {
  TakeTerminal();
  Changed();
  // Art is mostly a few glyphs between escape sequences, well inside the
  // row: those take one merge of eight cells here, without PutAll's
  // setting up. A run that goes on, or a byte below 32 that does not stop
  // it, carries on in PutAll.
  if (kEightCells && bytes.size() >= 8 && console.cols - console.x > 8) {
    const auto* const p = reinterpret_cast<const uint8_t*>(bytes.data());
    const int n = PutEightCells(p, &Cell(console.x, console.y), TextAttr, 8);
    console.x += n;
    if (n < 8 && ((stop >> p[n]) & 1u)) return static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n) + PutAll(bytes.substr(static_cast<std::size_t>(n)), stop);
  }
  return PutAll(bytes, stop);
}

void ConsoleWrite(std::string_view bytes) { ConsoleWriteUpTo(bytes, 0); }

void ConsoleWrite(uint8_t byte) {
  TakeTerminal();
  Put(byte);
  Changed();
}

// Plain output's part on the screen.
void ConsoleWriteAsOut(std::string_view text) {
  crt.writing_out = true;
  ConsoleWrite(text);
  crt.writing_out = false;
}

void Out(std::string_view text) {
  ConsoleWriteAsOut(text);
  CopyToStderr(text);
}

void OutLn(std::string_view text) {
  Out(text);
  ConsoleWriteAsOut("\r\n");
  CopyToStderr("\n");
}

void ClrScr() {
  TakeTerminal();
  Blank(&Cell(0, 0), &Cell(0, kRows));
  console.x = console.y = 0;
  Changed();
}

void ClrEol() {
  TakeTerminal();
  Fill(console.x, console.cols, console.y);
  Changed();
}

void Delay(uint16_t ms) {
  // Short delays in a loop would otherwise flush at every one; changes held
  // back here go out during the wait (the client's deadline).
  FlushSoon();
  WaitMs(ms);
}

void Sound(uint16_t hz) {
  // The host has no speaker to drive: a tone starting rings the terminal's
  // bell once.
  if (hz != 0 && crt.sound_hz == 0) Beep();
  crt.sound_hz = hz;
}

void NoSound() { crt.sound_hz = 0; }

uint16_t SoundHz() { return crt.sound_hz; }

bool KeyPressed() {
  ServeDevices();
  if (crt.pending_scan || KeyInBuffer()) {
    console.key_misses = 0;
    return true;
  }
  FlushSoon();
  if (++console.key_misses > kMissesBeforeSleep) {
    // Nothing has happened for a few polls: the program is waiting for a
    // key. Let the host sleep until an event or a millisecond has passed.
    Flush();
    GiveTimeSlice();
  }
  return crt.pending_scan || KeyInBuffer();
}

uint8_t ReadKey() {
  if (crt.pending_scan) {
    uint8_t scan = *crt.pending_scan;
    crt.pending_scan.reset();
    return scan;
  }
  ServeDevices();
  while (!KeyInBuffer()) {
    Flush();
    if (InstantSpeed() && key_script.Done()) {
      // Only a person can end this wait; let the host sleep meanwhile.
      if (crt.tty_fd >= 0) {
        pollfd p{crt.tty_fd, POLLIN, 0};
        poll(&p, 1, kKeyWaitUs / 1000);
      } else {
        usleep(kKeyWaitUs);
      }
      ServeDevices();
    } else {
      WaitUntil(PcMicros() + kKeyWaitUs, true);
    }
  }
  console.key_misses = 0;
  PcKey key = TakeKey();
  if (key.ascii == 0) crt.pending_scan = key.scan;
  return key.ascii;
}

void SetCursorType(uint8_t start_line, uint8_t end_line) {
  (void)end_line;
  crt.cursor_visible = (start_line & 0x60) == 0;
  Changed();
}

bool CursorVisible() { return crt.cursor_visible; }

bool ScreenShown() { return Shown(); }

void FlushScreen() { Flush(); }

void LeaveScreenAsItWas() { crt.leave_as_it_was = true; }

void SayAfterScreen(std::string_view line) {
  std::string text = std::string(line) + "\n";
  if (crt.tty && !crt.ended) {
    crt.said_after_screen += text;
  } else {
    EndCopyLine();
    WriteStderr(text);
  }
}

void CopyToLog(std::string_view text) {
  if (!crt.copy_to_stderr || (Shown() && StderrIsTheScreensTerminal())) return;
  // On the screen the report starts on a line of its own; so it does in
  // the log, after plain output that ended no line.
  EndCopyLine();
  WriteAsUtf8ToStderr(text);
}

void HoldScreen(bool held) {
  if (crt.held == held) return;
  // A picture drawn on the terminal takes it as text does.
  if (held) TakeTerminal();
  crt.held = held;
  if (!held && crt.tty) {
    crt.tty->Invalidate();
    Changed();
    Flush();
  }
}

int ScreenFd() { return Shown() ? crt.tty_fd : -1; }

bool ScreenDrawnOnStderr() { return Drawing() && StderrIsTheScreensTerminal(); }

void CrtStartup() {
  static bool end_registered = false;
  if (crt.tty) {
    RestoreTerminal();
    if (crt.own_tty_fd) close(crt.tty_fd);
  }
  crt.tty.reset();
  crt.tty_fd = -1;
  crt.own_tty_fd = false;
  crt.taken = false;
  crt.mode = kCO80;
  console.cols = kMaxCols;
  ClearCells();
  console.x = console.y = 0;
  crt.cursor_visible = true;
  crt.sound_hz = 0;
  console.key_misses = 0;
  crt.pending_scan.reset();
  crt.bell_pending = false;
  console.dirty = false;
  crt.last_flush = Steady::time_point{};
  crt.decoder = std::make_unique<KeyDecoder>([](PcKey key) { PressTerminalKey(key); });
  crt.last_key_byte = Steady::time_point{};
  crt.dump_prefix.clear();
  crt.ended = false;
  crt.leave_as_it_was = false;
  crt.said_after_screen.clear();
  crt.copy_pending.clear();
  crt.writing_out = false;
  crt.term_cols = crt.term_rows = 0;
  crt.last_size_check = Steady::time_point{};
  crt.held = false;
  TextAttr = kNormalAttr;
  DirectVideo = true;
  KeyboardStartup();
  key_script.Load({});
  ReadScreenSettings();
  AddWaitClient(&key_script);
  AddWaitClient(&tty_client);
  if (!end_registered) {
    AtPcEnd(CrtEnd);
    end_registered = true;
  }
}

void AttachTtyScreen(int fd) {
  if (crt.tty) RestoreTerminal();
  StartTty(fd, false);
}

std::size_t TtyWriteCalls() { return crt.tty ? crt.tty->WriteCalls() : 0; }

ScreenView CurrentScreen() { return View(); }

}  // namespace pc
