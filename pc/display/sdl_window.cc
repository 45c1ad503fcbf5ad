#include "pc/display/sdl_window.h"

#include <SDL.h>

#include <cerrno>

#include "pc/clock/clock.h"
#include "pc/crt/keyboard.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

enum Wake { kWakeFrame = 1, kWakeShow, kWakeHide, kWakeQuit };

// The window opens at 960 x 720, a 4:3 area that
// both 320 x 200 and 320 x 400 fill; it may be resized, and the picture
// keeps its shape inside.
constexpr int kWindowWidth = 960, kWindowHeight = 720;
constexpr int kLogicalWidth = 640, kLogicalHeight = 480;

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
  if (!WindowSystemNamed() && !SettingText("SDL_VIDEODRIVER")) {
    error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  std::unique_lock lock(mutex_);
  started_cv_.wait(lock, [this] { return started_; });
  if (!start_ok_) {
    error = start_error_;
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
  SDL_PushEvent(&event);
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

void SdlWindow::Run() {
  // Signals stay the PC's: Ctrl-C in the terminal is a break, not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    start_ok_ = ok;
    if (ok) wake_event_ = SDL_RegisterEvents(1);
    if (!ok) start_error_ = SDL_GetError();
  }
  started_cv_.notify_all();
  if (!ok) return;

  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_w = 0, texture_h = 0;
  VgaFrame frame;
  std::vector<uint32_t> argb;
  bool have_frame = false;

  auto present = [&] {
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  };
  auto upload = [&] {
    if (!renderer || !have_frame || frame.width == 0) return;
    if (!texture || texture_w != frame.width || texture_h != frame.height) {
      if (texture) SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, frame.width,
                                  frame.height);
      texture_w = frame.width;
      texture_h = frame.height;
    }
    argb.resize(frame.pixels.size());
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | frame.palette[frame.pixels[i]];
    if (texture) SDL_UpdateTexture(texture, nullptr, argb.data(), frame.width * 4);
  };

  for (;;) {
    SDL_Event e;
    if (!SDL_WaitEvent(&e)) continue;
    if (e.type == wake_event_) {
      if (e.user.code == kWakeQuit) break;
      if (e.user.code == kWakeShow && !window) {
        window = SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kWindowWidth, kWindowHeight, SDL_WINDOW_RESIZABLE);
        if (window) renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer) SDL_RenderSetLogicalSize(renderer, kLogicalWidth, kLogicalHeight);
        upload();
        present();
      } else if (e.user.code == kWakeHide && window) {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        texture = nullptr;
        renderer = nullptr;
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
        upload();
        present();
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
    } else if (e.type == SDL_QUIT) {
      // The last window closing: told above already.
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
      present();
    }
  }
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace pc
