// A virtual X server of a test's own (Xvfb), and a small client of it that
// finds a program's window, takes screenshots of it, types into it and
// closes it as a window manager would. Kept apart from the tests because
// Xlib's macros (None, Status, True) clash with GoogleTest's names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace window {

using WindowId = unsigned long;

class VirtualDisplay {
 public:
  // Starts the server on a display number it picks; Ready() is false when
  // Xvfb is missing or cannot start.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Ready() const { return x_ != nullptr; }
  const std::string& Name() const { return name_; }  // ":N", for DISPLAY

  // The top-level window named `title` once it is shown (10 s at most), or 0.
  WindowId Find(const std::string& title);
  // The window's pixels, three bytes each (red, green, blue), row after row.
  void Screenshot(WindowId window, int& width, int& height, std::vector<uint32_t>& rgb);  // 0xRRGGBB
  // Esc pressed at the keyboard with the focus on the window, held `hold_ms`.
  void TypeEsc(WindowId window, int hold_ms);
  // What a window manager sends when the user closes the window.
  void Close(WindowId window);

 private:
  pid_t pid_ = -1;
  std::string name_;
  void* x_ = nullptr;  // the client's Display
};

}  // namespace window
