// One call of the logon show as a caller plays it: the caller's end of a
// socket pair, the program's end as its standard input and output or as a
// descriptor it inherits (a BBS's socket); the caller presses a key when the
// prompt shows and reads until the program lets go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace show_call {

inline constexpr const char* kPrompt = "-pReSs AnY kEy-";

struct Call {
  int exit_code = -1;  // -1 when a signal ended it, or it was killed at the timeout
  std::string received;     // every byte the caller got
  std::string stderr_text;
};

// kStdio: the program's end as its standard input and output; kPipes: a
// pipe each way as them instead of the socket pair; kInherited: the
// program's end as a descriptor it inherits.
enum class Wiring { kStdio, kPipes, kInherited };

struct Options {
  bool press_key = true;  // false: the caller never presses one
  std::chrono::seconds timeout = std::chrono::seconds(30);
  // Called with the number of the program's end before it starts (to write
  // it into a drop file); "@FD@" in the arguments and environment becomes it.
  std::function<void(int fd)> before_start;
  // Called once with the program's pid when the prompt shows, before any
  // key is pressed.
  std::function<void(pid_t pid)> at_prompt;
};

// Runs `argv` with the test's environment less VPC_* and TMPDIR, plus `env`.
Call Play(std::vector<std::string> argv, std::map<std::string, std::string> env, Wiring wiring,
          const std::string& stderr_path, const Options& options = {});

}  // namespace show_call
