#include "tools/logondoor-run/guest.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/logondoor-run/nodes.h"

namespace logondoor_run {
namespace {

// A telnet caller's speed as the packages of today write it; the show
// prints it.
constexpr int kTelnetSpeed = 38400;
// A caller the board does not know: a new user's level.
constexpr int kGuestSecurity = 10;

bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::optional<std::string> GuestDoor32(const Guest& guest, std::string& error) {
  if (HasControl(guest.name) || HasControl(guest.board)) {
    error = "a guest's name and the board's hold no control characters";
    return std::nullopt;
  }
  // Connection 2 (telnet) on handle -1: the caller is on standard input and
  // output; emulation 1 (ANSI).
  std::string lines[] = {"2",
                         "-1",
                         std::to_string(kTelnetSpeed),
                         guest.board,
                         "0",
                         guest.name,
                         guest.name,
                         std::to_string(kGuestSecurity),
                         std::to_string(guest.minutes),
                         "1",
                         std::to_string(guest.node)};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string BusyLine(int nodes) {
  return "All " + std::to_string(nodes) + " nodes are busy; call again soon.";
}

bool TakeGuestOption(int argc, char** argv, int& i, GuestOptions& options, std::string& error) {
  std::string arg = argv[i];
  bool has_value = i + 1 < argc;
  std::string value = has_value ? argv[i + 1] : "";
  if (arg == "--guest") {
    options.on = true;
    // The name is optional: a next argument that is no option is it.
    if (has_value && !value.starts_with("--")) {
      options.guest.name = value;
      ++i;
    }
    return true;
  }
  if (arg == "--node" && value == "auto") {
    options.node_auto = true;
    ++i;
    return true;
  }
  if (arg == "--nodes" || arg == "--run-dir") {
    if (!has_value) {
      error = arg + " takes a value";
      return true;
    }
    ++i;
    if (arg == "--run-dir") {
      options.run_dir = value;
      return true;
    }
    char* end = nullptr;
    long nodes = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || nodes < 1 || nodes > 255) error = "--nodes takes a number 1 to 255";
    options.nodes = static_cast<int>(nodes);
    return true;
  }
  return false;
}

bool PrepareGuestCall(GuestOptions& options, int given_node, std::string& door32, int& status) {
  options.guest.node = given_node > 0 ? given_node : 1;
  if (options.node_auto) {
    std::string dir = RunDirectory(options.run_dir);
    std::string error;
    std::optional<HeldNode> held;
    if (!PrepareRunDirectory(dir, error) || !TakeFreeNode(dir, options.nodes, held, error)) {
      std::fprintf(stderr, "logondoor-run: %s\n", error.c_str());
      status = 1;
      return false;
    }
    if (!held) {
      std::string line = BusyLine(options.nodes) + "\r\n";
      ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
      (void)written;
      std::fprintf(stderr, "logondoor-run: all %d nodes are busy; the caller was told so\n", options.nodes);
      status = 0;
      return false;
    }
    // The lock stays open, and the node held, until this process ends.
    options.guest.node = held->node;
  }
  std::string error;
  auto text = GuestDoor32(options.guest, error);
  if (!text) {
    std::fprintf(stderr, "logondoor-run: --guest: %s\n", error.c_str());
    status = 2;
    return false;
  }
  door32 = *text;
  return true;
}

}  // namespace logondoor_run
