#include "pc/display/sdl_window.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "pc/clock/clock.h"
#include "pc/crt/keyboard.h"
#include "pc/display/scaler.h"
#include "pc/display/sdl_library.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

// Xlib's own handler of a protocol error prints it and exits the process,
// from whichever thread read the error. An error here is a request on a
// window already gone (seen: X_SendEvent's BadWindow as an intro ended, on
// the window's thread, whose exit then joined that very thread and
// aborted); the window it concerns is of no more use, and the program ends
// through its own exit chain as it would have.
int IgnoreXError(void*, void*) { return 0; }

// On the X11 driver, which SDL opened itself (so its libX11 is there to be
// found, not loaded by us): our handler in place of the one that exits.
void KeepXErrorsFromEndingTheProgram() {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using Handler = int (*)(void*, void*);
  if (auto set = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetErrorHandler"))) set(IgnoreXError);
  dlclose(x11);
}

enum Wake { kWakeFrame = 1, kWakeShow, kWakeHide, kWakeQuit };


// Set 1 scan codes of the keys that are not characters.
uint8_t ExtendedScan(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_ESCAPE: return kScanEsc;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return kScanEnter;
    case SDL_SCANCODE_BACKSPACE: return kScanBackspace;
    case SDL_SCANCODE_TAB: return kScanTab;
    case SDL_SCANCODE_UP: return kScanUp;
    case SDL_SCANCODE_DOWN: return kScanDown;
    case SDL_SCANCODE_LEFT: return kScanLeft;
    case SDL_SCANCODE_RIGHT: return kScanRight;
    case SDL_SCANCODE_HOME: return kScanHome;
    case SDL_SCANCODE_END: return kScanEnd;
    case SDL_SCANCODE_PAGEUP: return kScanPageUp;
    case SDL_SCANCODE_PAGEDOWN: return kScanPageDown;
    case SDL_SCANCODE_INSERT: return kScanInsert;
    case SDL_SCANCODE_DELETE: return kScanDelete;
    default:
      if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10) return static_cast<uint8_t>(kScanF1 + (code - SDL_SCANCODE_F1));
      return 0;
  }
}

WindowKey KeyOf(const SDL_KeyboardEvent& e) {
  WindowKey key{e.type == SDL_KEYDOWN, 0, 0};
  SDL_Keycode sym = e.keysym.sym;
  bool shift = e.keysym.mod & KMOD_SHIFT;
  if (uint8_t scan = ExtendedScan(e.keysym.scancode)) {
    key.scan = scan;
    bool has_char = scan == kScanEsc || scan == kScanEnter || scan == kScanBackspace || scan == kScanTab;
    key.ascii = has_char ? static_cast<uint8_t>(scan == kScanEsc ? 27 : scan == kScanEnter ? 13 : scan == kScanTab ? 9 : 8)
                         : 0;
    return key;
  }
  if (sym >= 32 && sym < 127) {
    uint8_t ch = static_cast<uint8_t>(sym);
    if (shift && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    key.ascii = ch;
    key.scan = ScanCodeOf(ch);
  }
  return key;
}

}  // namespace

bool WindowSystemNamed() { return SettingText("DISPLAY") || SettingText("WAYLAND_DISPLAY"); }

bool SdlWindow::Start(std::string& error) {
  // Without a window system SDL falls back to drivers that draw nowhere
  // (offscreen) or take the console's screen (KMS): a window is only
  // opened where a display is named, unless the user picks a driver.
  // SDL is given only the driver of the display named: trying the others
  // after a display that cannot be reached made the Wayland library print
  // a line of its own ("XDG_RUNTIME_DIR is invalid or not set") before ours.
  std::string named;
  if (auto x11 = SettingText("DISPLAY")) {
    driver_ = "x11";
    named = "DISPLAY=" + *x11;
  } else if (auto wayland = SettingText("WAYLAND_DISPLAY")) {
    driver_ = "wayland";
    named = "WAYLAND_DISPLAY=" + *wayland;
    // The library finds a relative name in XDG_RUNTIME_DIR, and says so
    // on standard error when that is not there.
    auto runtime = SettingText("XDG_RUNTIME_DIR");
    struct stat st{};
    if (wayland->front() != '/' && (!runtime || stat(runtime->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      error = named + " cannot be reached: XDG_RUNTIME_DIR names no directory";
      return false;
    }
  } else if (auto driver = SettingText("SDL_VIDEODRIVER")) {
    driver_ = *driver;
    named = "SDL_VIDEODRIVER=" + *driver;
  } else {
    error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  sdl_ = Sdl(error);
  if (!sdl_) return false;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock lock(mutex_);
  started_cv_.wait(lock, [this] { return started_; });
  if (!start_ok_) {
    error = named + " cannot be reached (" + start_error_ + ")";
    lock.unlock();
    thread_.join();
    return false;
  }
  return true;
}

void SdlWindow::Wake(int what) {
  if (!thread_.joinable()) return;
  SDL_Event event{};
  event.type = wake_event_;
  event.user.code = what;
  sdl_->PushEvent(&event);
}

void SdlWindow::Show(bool shown) { Wake(shown ? kWakeShow : kWakeHide); }

void SdlWindow::Post(const VgaFrame& frame) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    pending_ = frame;
    wake = !frame_new_;
    frame_new_ = true;
  }
  // One wake-up for any number of frames the thread has not drawn yet.
  if (wake) Wake(kWakeFrame);
}

std::vector<WindowKey> SdlWindow::TakeKeys() {
  std::lock_guard lock(mutex_);
  std::vector<WindowKey> keys;
  keys.swap(keys_);
  return keys;
}

bool SdlWindow::Closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void SdlWindow::Stop() {
  if (!thread_.joinable()) return;
  Wake(kWakeQuit);
  thread_.join();
}

namespace {

// Draws frames straight into the window's surface, scaled sharply to the
// largest 4:3 area the window holds, and only over the part of the picture
// that changed since the frame before: most frames of a demo move a band
// of the screen, and scaling the whole window at 70 frames a second was
// most of the cost of showing them.
class WindowPainter {
 public:
  explicit WindowPainter(const SdlLibrary& sdl) : sdl_(sdl) {}
  void Forget() { shown_.pixels.clear(); }
  void Paint(SDL_Window* window, const VgaFrame& frame);

 private:
  const SdlLibrary& sdl_;
  VgaFrame shown_;
  int surface_w_ = 0, surface_h_ = 0;
  FrameScaler scaler_;
};

// Mixing two colours works on four 8-bit channels in the pixel's bytes.
bool EightBitChannels(const SDL_PixelFormat& f) {
  return f.BytesPerPixel == 4 && f.Rloss == 0 && f.Gloss == 0 && f.Bloss == 0 && f.Rshift % 8 == 0 &&
         f.Gshift % 8 == 0 && f.Bshift % 8 == 0;
}

void WindowPainter::Paint(SDL_Window* window, const VgaFrame& frame) {
  SDL_Surface* surface = sdl_.GetWindowSurface(window);
  if (!surface || frame.width == 0 || frame.height == 0 || surface->format->BytesPerPixel != 4) return;
  int sw = surface->w, sh = surface->h;
  PictureArea area = PictureIn(sw, sh);
  if (area.width <= 0 || area.height <= 0) return;
  bool resized = scaler_.Resize(frame.width, frame.height, area.width, area.height);
  bool full = resized || shown_.pixels.empty() || shown_.width != frame.width || shown_.height != frame.height ||
              shown_.palette != frame.palette || sw != surface_w_ || sh != surface_h_;
  // The changed part of the picture, in frame pixels.
  int x0 = 0, x1 = frame.width, y0 = 0, y1 = frame.height;
  if (!full) {
    x0 = frame.width, x1 = 0, y0 = frame.height, y1 = 0;
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* a = &frame.pixels[static_cast<std::size_t>(y) * frame.width];
      const uint8_t* b = &shown_.pixels[static_cast<std::size_t>(y) * frame.width];
      if (std::equal(a, a + frame.width, b)) continue;
      int first = 0, last = frame.width - 1;
      while (a[first] == b[first]) ++first;
      while (a[last] == b[last]) --last;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
    if (x0 >= x1) return;
  }
  if (SDL_MUSTLOCK(surface)) sdl_.LockSurface(surface);
  if (full) sdl_.FillRect(surface, nullptr, sdl_.MapRGB(surface->format, 0, 0, 0));
  uint32_t mapped[256];
  for (int i = 0; i < 256; ++i)
    mapped[i] = sdl_.MapRGB(surface->format, frame.palette[i] >> 16 & 0xFF, frame.palette[i] >> 8 & 0xFF,
                           frame.palette[i] & 0xFF);
  scaler_.SetMixing(EightBitChannels(*surface->format));
  FrameScaler::Span rows = scaler_.RowsOf(y0, y1), columns = scaler_.ColumnsOf(x0, x1);
  uint8_t* picture = static_cast<uint8_t*>(surface->pixels) + area.top * surface->pitch + area.left * 4;
  scaler_.Draw(frame, mapped, picture, surface->pitch, rows, columns);
  if (SDL_MUSTLOCK(surface)) sdl_.UnlockSurface(surface);
  if (full) {
    sdl_.UpdateWindowSurface(window);
  } else {
    SDL_Rect changed{area.left + columns.first, area.top + rows.first, columns.end - columns.first,
                     rows.end - rows.first};
    sdl_.UpdateWindowSurfaceRects(window, &changed, 1);
  }
  shown_ = frame;
  surface_w_ = sw;
  surface_h_ = sh;
}

}  // namespace

void SdlWindow::Run() {
  // Signals stay the PC's: Ctrl-C in the terminal is a break, not SDL's.
  sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl_->SetHint(SDL_HINT_VIDEODRIVER, driver_.c_str());
  // The window's own surface, not one behind a GL renderer: without a GPU
  // that renderer is a software rasteriser costing most of a core.
  sdl_->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  bool ok = sdl_->Init(SDL_INIT_VIDEO) == 0;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    start_ok_ = ok;
    if (ok) wake_event_ = sdl_->RegisterEvents(1);
    if (!ok) start_error_ = sdl_->GetError();
  }
  started_cv_.notify_all();
  if (!ok) return;
  KeepXErrorsFromEndingTheProgram();

  SDL_Window* window = nullptr;
  WindowPainter painter(*sdl_);
  VgaFrame frame;
  bool have_frame = false;

  for (;;) {
    SDL_Event e;
    if (!sdl_->WaitEvent(&e)) continue;
    if (e.type == wake_event_) {
      if (e.user.code == kWakeQuit) break;
      if (e.user.code == kWakeShow && !window) {
        SDL_Rect usable{0, 0, 0, 0};
        sdl_->GetDisplayUsableBounds(0, &usable);
        WindowSize size = FirstWindowSize(usable.h);
        window = sdl_->CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  size.width, size.height, SDL_WINDOW_RESIZABLE);
        painter.Forget();
      } else if (e.user.code == kWakeHide && window) {
        sdl_->DestroyWindow(window);
        window = nullptr;
        have_frame = false;
      } else if (e.user.code == kWakeFrame) {
        {
          std::lock_guard lock(mutex_);
          if (!frame_new_) continue;
          std::swap(frame, pending_);
          frame_new_ = false;
        }
        have_frame = true;
        if (window) painter.Paint(window, frame);
      }
    } else if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && window) {
      WindowKey key = KeyOf(e.key);
      if (key.scan == 0) continue;
      {
        std::lock_guard lock(mutex_);
        keys_.push_back(key);
      }
      NotifyEvent();
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      NotifyEvent();
    } else if (e.type == SDL_WINDOWEVENT && window && have_frame &&
               (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      painter.Forget();
      painter.Paint(window, frame);
    }
  }
  if (window) sdl_->DestroyWindow(window);
  sdl_->Quit();
}

}  // namespace pc
