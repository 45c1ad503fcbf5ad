// The window that shows graphics frames. It lives on a thread of its own,
// which owns everything SDL: the program's thread hands it frames and takes
// the key events it collected, each under the window's lock. SDL itself is
// opened by the first Start (pc/display/sdl_library).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/vga/vga.h"

namespace pc {

struct SdlLibrary;

// DISPLAY or WAYLAND_DISPLAY names a window system.
bool WindowSystemNamed();

struct WindowKey {
  bool down;
  uint8_t scan;   // set 1
  uint8_t ascii;  // 0 for an extended key
};

class SdlWindow {
 public:
  ~SdlWindow() { Stop(); }
  // Starts the thread and SDL's video on it; false, with the reason, when
  // there is no display to open a window on or SDL is not installed.
  bool Start(std::string& error);
  void Show(bool shown);
  // The frame to show next; frames that come faster than the window draws
  // replace each other.
  void Post(const VgaFrame& frame);
  std::vector<WindowKey> TakeKeys();
  // The user closed the window.
  bool Closed();
  void Stop();

 private:
  void Run();
  void Wake(int what);

  const SdlLibrary* sdl_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_cv_;
  bool started_ = false, start_ok_ = false;
  std::string start_error_;
  std::string driver_;  // SDL's video driver for the display named
  uint32_t wake_event_ = 0;
  // Shared with the thread, under mutex_.
  VgaFrame pending_;
  bool frame_new_ = false;
  std::vector<WindowKey> keys_;
  bool closed_ = false;
};

}  // namespace pc
