#include "pc/display/display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "pc/clock/clock.h"
#include "pc/crt/crt.h"
#include "pc/crt/keyboard.h"
#include "pc/crt/png.h"
#include "pc/crt/tty_screen.h"
#include "pc/display/sdl_window.h"
#include "pc/display/term_video.h"
#include "pc/kbd/kbd.h"
#include "pc/rt/rt.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

// A terminal takes far fewer bytes a second than a window takes pixels:
// frames go to it at most this often, the latest one each time.
constexpr auto kTermFrameInterval = std::chrono::milliseconds(33);
// A terminal that takes nothing for this long counts as gone.
constexpr auto kTermStallLimit = std::chrono::seconds(2);

// Frames on the console's terminal, written by a thread of their own so
// that a slow terminal never holds the program up. The thread writes
// through its own non-blocking opening of the terminal and never sleeps
// inside a write: a Ctrl-C typed while a frame was going out flushed the
// terminal's output and left a blocking writer asleep for good, and with it
// the program's return to text.
class TermShow {
 public:
  explicit TermShow(int fd) : fd_(OpenNonBlocking(fd)), own_fd_(fd_ != fd), thread_([this] { Run(); }) {}
  ~TermShow() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    abandon_ = true;
    cv_.notify_all();
    thread_.join();
    if (own_fd_) close(fd_);
  }
  void Post(const VgaFrame& frame) {
    {
      std::lock_guard lock(mutex_);
      pending_ = frame;
      frame_new_ = true;
    }
    cv_.notify_all();
  }
  // Back to the console: the frame being sent is dropped, the terminal
  // cleared and its colours reset, before the console draws again.
  void Finish() {
    std::unique_lock lock(mutex_);
    frame_new_ = false;
    finishing_ = true;
    abandon_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !finishing_; });
  }

 private:
  static int OpenNonBlocking(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return own >= 0 ? own : fd;
  }
  void Run();
  bool Send(const std::string& bytes, bool stop_when_abandoned);

  int fd_;
  bool own_fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  VgaFrame pending_;
  bool frame_new_ = false, finishing_ = false, quit_ = false, broken_ = false;
  std::atomic<bool> abandon_{false};
  TermVideo video_;
  std::thread thread_;
};

// False when the terminal failed, or took nothing for kTermStallLimit.
bool TermShow::Send(const std::string& bytes, bool stop_when_abandoned) {
  std::size_t done = 0;
  auto stalled_since = std::chrono::steady_clock::now();
  while (done < bytes.size()) {
    if (stop_when_abandoned && abandon_) return true;
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stalled_since = std::chrono::steady_clock::now();
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (std::chrono::steady_clock::now() - stalled_since > kTermStallLimit) return false;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 20);
    } else {
      return false;
    }
  }
  return true;
}

void TermShow::Run() {
  VgaFrame frame;
  auto last = std::chrono::steady_clock::now() - kTermFrameInterval;
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || finishing_ || frame_new_; });
    if (finishing_) {
      lock.unlock();
      if (!broken_ && !TerminalHungUp() && !Send("\x1b[0m\x1b[H\x1b[2J", false)) broken_ = true;
      video_.Reset();
      lock.lock();
      finishing_ = false;
      abandon_ = false;
      cv_.notify_all();
      continue;
    }
    if (quit_) return;
    auto due = last + kTermFrameInterval;
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due, [this] { return quit_ || finishing_; });
      continue;
    }
    std::swap(frame, pending_);
    frame_new_ = false;
    lock.unlock();
    winsize size{};
    if (!broken_ && !TerminalHungUp() && ioctl(fd_, TIOCGWINSZ, &size) == 0) {
      if (!Send(video_.Render(frame, size.ws_col, size.ws_row), true)) broken_ = true;
      // A frame cut short leaves the terminal unlike the renderer's record.
      if (abandon_) video_.Reset();
    }
    last = std::chrono::steady_clock::now();
    lock.lock();
  }
}

enum class Where { kAuto, kSdl, kTerm, kNone };

class DisplayClient : public WaitClient {
 public:
  void Serve(int64_t now_us) override;
};

struct Display {
  Where where = Where::kAuto;
  bool resolved = false;
  std::string dump_path;
  std::unique_ptr<SdlWindow> window;
  std::unique_ptr<TermShow> term;
  bool showing = false;
  bool close_seen = false;
  bool ended = false;
};
Display display;
DisplayClient display_client;

// `auto` looks for somewhere to show graphics only when a program first
// asks for them: programs that stay in text never touch a window system.
void Resolve() {
  if (display.resolved) return;
  display.resolved = true;
  if (display.where != Where::kAuto) return;
  if (WindowSystemNamed()) {
    auto window = std::make_unique<SdlWindow>();
    std::string error;
    if (window->Start(error)) {
      display.window = std::move(window);
      display.where = Where::kSdl;
      return;
    }
  }
  display.where = ScreenFd() >= 0 ? Where::kTerm : Where::kNone;
  // Nowhere to show the picture and no keyboard to end it: the program
  // would run unseen for ever. Keys or a frame dump make a scripted run.
  if (display.where == Where::kNone && !SettingText("VPC_KEYS") && !SettingText("VPC_VIDEO_DUMP")) {
    std::fputs("VPC_VIDEO: auto finds neither a display nor a terminal, so nothing can show the picture or take "
               "its keys; VPC_VIDEO=none runs it without showing it\n",
               stderr);
    Halt(2);
  }
}

void OnGraphicsStart() {
  Resolve();
  display.showing = true;
  if (display.where == Where::kSdl) {
    display.window->Show(true);
  } else if (display.where == Where::kTerm && ScreenFd() >= 0) {
    FlushScreen();
    HoldScreen(true);
    display.term = std::make_unique<TermShow>(ScreenFd());
  }
}

void OnFrame(const VgaFrame& frame) {
  if (display.window) display.window->Post(frame);
  if (display.term) display.term->Post(frame);
}

void GiveScreenBack() {
  if (!display.showing) return;
  display.showing = false;
  if (!display.dump_path.empty()) {
    if (const VgaFrame* frame = VgaLastFrame()) {
      if (!WriteFramePng(display.dump_path, *frame))
        std::fprintf(stderr, "VPC_VIDEO_DUMP: could not write %s\n", display.dump_path.c_str());
    }
  }
  if (display.window) display.window->Show(false);
  if (display.term) {
    display.term->Finish();
    display.term.reset();
    HoldScreen(false);
  }
}

void DisplayEnd() {
  if (display.ended) return;
  display.ended = true;
  GiveScreenBack();
  if (display.window) display.window->Stop();
}

void DisplayClient::Serve(int64_t) {
  if (!display.window) return;
  for (const WindowKey& key : display.window->TakeKeys()) {
    if (key.down) {
      KbdDown(key.scan);
      BufferKey(PcKey{key.ascii, key.scan});
    } else {
      KbdUp(key.scan);
    }
  }
  // A window closed by its user ends the program the way it is ended by
  // hand: Esc, held down.
  if (!display.close_seen && display.window->Closed()) {
    display.close_seen = true;
    KbdDown(kScanEsc);
    BufferKey(PcKey{27, kScanEsc});
  }
}

bool DumpPathUsable(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st{};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool WriteFramePng(const std::string& path, const VgaFrame& frame) {
  std::vector<uint8_t> rgb;
  rgb.reserve(frame.pixels.size() * 3);
  for (uint8_t p : frame.pixels) {
    uint32_t c = frame.palette[p];
    rgb.push_back(static_cast<uint8_t>(c >> 16));
    rgb.push_back(static_cast<uint8_t>(c >> 8));
    rgb.push_back(static_cast<uint8_t>(c));
  }
  return WritePng(path, frame.width, frame.height, rgb);
}

void DisplayStartup() {
  static bool end_registered = false;
  if (display.window) display.window->Stop();
  display = Display{};
  std::string where = SettingChoice("VPC_VIDEO", {"auto", "sdl", "term", "none"}, "auto");
  display.where = where == "sdl" ? Where::kSdl : where == "term" ? Where::kTerm : where == "none" ? Where::kNone : Where::kAuto;
  if (auto path = SettingText("VPC_VIDEO_DUMP")) {
    if (!DumpPathUsable(*path)) SettingError("VPC_VIDEO_DUMP", "takes a PNG path in an existing directory");
    display.dump_path = *path;
  }
  if (display.where == Where::kSdl) {
    display.window = std::make_unique<SdlWindow>();
    std::string error;
    if (!display.window->Start(error)) {
      display.window.reset();
      SettingError("VPC_VIDEO", "sdl cannot open a window: " + error);
    }
  }
  if (display.where == Where::kTerm && ScreenFd() < 0)
    SettingError("VPC_VIDEO", "term needs the console on a terminal (a controlling terminal, VPC_SCREEN auto or tty)");
  display.resolved = display.where != Where::kAuto;
  bool shown = display.where != Where::kNone;
  VgaUseFrames({!display.dump_path.empty(), shown ? OnFrame : nullptr, GiveScreenBack, OnGraphicsStart});
  AddWaitClient(&display_client);
  if (!end_registered) {
    AtPcEnd(DisplayEnd);
    end_registered = true;
  }
}

}  // namespace pc
