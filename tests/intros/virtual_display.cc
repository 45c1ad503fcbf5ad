#include "tests/intros/virtual_display.h"
#include "tests/support/own_processes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace window {
namespace {

Display* X(void* x) { return static_cast<Display*>(x); }

// Xlib's own handler ends the process at the first error; a window that
// has gone away between two requests is the test's to report.
int KeepGoing(Display*, XErrorEvent*) { return 0; }

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  // The server writes its display number once it takes connections.
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  x_ = XOpenDisplay(name_.c_str());
  XSetErrorHandler(KeepGoing);
}

VirtualDisplay::~VirtualDisplay() {
  if (x_) XCloseDisplay(X(x_));
  if (pid_ > 0) {
    e2e::SignalOwn(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

WindowId VirtualDisplay::Find(const std::string& title) {
  Display* x = X(x_);
  for (int tries = 0; tries < 1000; ++tries) {
    Window root_back, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root_back, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(x, children[i], &name) && name && title == name &&
            XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
          found = children[i];
        if (name) XFree(name);
      }
      if (children) XFree(children);
    }
    if (found) return found;
    usleep(10000);
  }
  return 0;
}

void VirtualDisplay::Screenshot(WindowId window, int& width, int& height, std::vector<uint32_t>& rgb) {
  Display* x = X(x_);
  width = height = 0;
  rgb.clear();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x, window, &attributes)) return;
  XImage* shot = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!shot) return;
  width = attributes.width;
  height = attributes.height;
  rgb.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int xx = 0; xx < width; ++xx) {
      unsigned long pixel = XGetPixel(shot, xx, y);
      uint32_t r = static_cast<uint8_t>((pixel & shot->red_mask) >> 16);
      uint32_t g = static_cast<uint8_t>((pixel & shot->green_mask) >> 8);
      uint32_t b = static_cast<uint8_t>(pixel & shot->blue_mask);
      rgb.push_back(r << 16 | g << 8 | b);
    }
  }
  XDestroyImage(shot);
}

void VirtualDisplay::TypeEsc(WindowId window, int hold_ms) {
  Display* x = X(x_);
  XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
  KeyCode esc = XKeysymToKeycode(x, XK_Escape);
  XTestFakeKeyEvent(x, esc, True, 0);
  XFlush(x);
  usleep(static_cast<useconds_t>(hold_ms) * 1000);
  XTestFakeKeyEvent(x, esc, False, 0);
  XFlush(x);
}

void VirtualDisplay::Close(WindowId window) {
  Display* x = X(x_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
}

}  // namespace window
