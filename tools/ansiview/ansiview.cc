// ansiview: shows ANSI files on the local screen through the same emulator
// that the door uses, so a sysop sees a screen file as the door will show it.
//
//   ansiview [--chunk N] [--no-wait] FILE...      (- reads standard input)
//
// The bytes reach the emulator in pieces of at most N bytes (1 to 255,
// default 255), the way the door hands it one line at a time; the
// emulator's state carries from one piece to the next.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

constexpr const char* kUsage = "usage: ansiview [--chunk N] [--no-wait] FILE...";

struct Options {
  std::size_t chunk = 255;
  bool wait = true;
  std::vector<std::string> files;
};

bool ParseChunk(std::string_view text, std::size_t& chunk) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > pc::Str255::capacity()) {
    return false;
  }
  chunk = value;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--no-wait") {
      options.wait = false;
    } else if (arg == "--chunk") {
      if (++i == argc || !ParseChunk(argv[i], options.chunk)) return false;
    } else if (arg.starts_with("--chunk=")) {
      if (!ParseChunk(arg.substr(8), options.chunk)) return false;
    } else {
      return false;
    }
  }
  return !options.files.empty();
}

// The whole file, or the reason it cannot be had.
bool ReadWhole(const std::string& name, std::string& bytes, std::string& reason) {
  int fd = name == "-" ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      reason = std::strerror(errno);
      ok = false;
      break;
    }
  }
  if (fd != STDIN_FILENO) close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  // Every file is read before anything is shown, so a bad name leaves the
  // screen as it was.
  std::vector<std::string> contents(options.files.size());
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    std::string reason;
    if (!ReadWhole(options.files[i], contents[i], reason)) {
      std::fprintf(stderr, "ansiview: %s: %s\n", options.files[i].c_str(), reason.c_str());
      return 1;
    }
  }

  pc::PcStartup(argc, argv);
  terminal::LocalTerminalStartup();
  pc::TextAttr = 7;
  pc::ClrScr();
  for (const std::string& bytes : contents) {
    for (std::size_t at = 0; at < bytes.size(); at += options.chunk) {
      terminal::WriteLocal(pc::Str255(std::string_view(bytes).substr(at, options.chunk)));
    }
  }
  if (options.wait && pc::ScreenShown()) {
    pc::FlushScreen();
    if (pc::ReadKey() == 0) pc::ReadKey();  // an extended key comes as 0 and its scan code
  }
  pc::Halt(0);
}
