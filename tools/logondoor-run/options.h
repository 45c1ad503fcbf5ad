// logondoor-run's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/doorfile/callfiles.h"
#include "tools/logondoor-run/guest.h"

namespace launcher {

// Where the caller is: guessed from the drop file and standard input, or
// as --io says.
enum class Io { kGuess, kLocal, kStdio, kHandle };

struct Options {
  std::string door32, doorsys, home;
  int node = -1;                      // the BBS's node 0 to 255; -1: the drop file's
  std::string charset = "auto";       // cp437, utf8 or auto
  bool telnet = false;
  Io io = Io::kGuess;
  std::string connect_host;           // --connect: the package's port for this run
  uint16_t connect_port = 0;          // 0: no --connect
  std::optional<std::string> board_name;  // CP437
  bool time_limit_off = false;
  std::optional<double> time_limit_minutes;  // --time-limit N
  std::string log_path;               // "": logondoor.log in the home
  bool count = true;                  // count the call in the home's BBS.DAT
  GuestOptions guest;                 // --guest and its nodes
};

// False with `error` for a bad command line; --help prints the usage and
// ends the program.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char* const kUsage;

// How long the caller may stay: --time-limit, else the drop file's minutes
// left (a file that gives none, or 0 or less, sets no limit); 0 for none.
double TimeLimitSeconds(const Options& options, const doorfile::CallFile& call);

}  // namespace launcher
