// doorfile: the door files by the names of their fields, for sysops and
// tests.
//
//   doorfile dump FILE [--kind KIND]
//   doorfile make KIND SOURCE OUT [--base FILE]
//   doorfile from-door32 DOOR32.SYS --node N [--config BASE.CF] OUTDIR
//   doorfile from-doorsys DOOR.SYS --node N [--config BASE.CF] OUTDIR
//
// Exit status 0 when done, 2 for a bad command line or a bad source (one
// line on standard error, nothing written), 1 when a file cannot be read or
// written.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/doorfile/bridge.h"
#include "tools/doorfile/callfiles.h"
#include "tools/doorfile/fields.h"

namespace {

// Goes to standard error after each command-line mistake, by way of Usage, and to standard output
// as the first half of --help. Both print it as it stands, so it has to end with its own newline.
constexpr const char* kUsage =
    "usage: doorfile dump FILE [--kind KIND]\n"
    "       doorfile make KIND SOURCE OUT [--base FILE]\n"
    "       doorfile from-door32 DOOR32.SYS --node N [--config BASE.CF] OUTDIR\n"
    "       doorfile from-doorsys DOOR.SYS --node N [--config BASE.CF] OUTDIR\n"
    "KIND is DoorInfo, BbsConfig, ConfRecord or BbsStats\n";

// Begins with an empty line because main prints it straight after kUsage.
constexpr const char* kHelp =
    "\n"
    "The door files (CRVDOOR.DA<n>, CORVANE.CF<n>, CONFER.CFG, BBS.DAT) as text,\n"
    "one \"Name = value\" a line, and back; and the door files of a call that a\n"
    "DOOR32.SYS or DOOR.SYS describes.\n"
    "\n"
    "  dump FILE          every field of FILE by name; KIND is told by its size\n"
    "  make KIND SOURCE OUT\n"
    "                     OUT from the text SOURCE; bytes no line sets are zero,\n"
    "                     or as in --base FILE\n"
    "  from-door32, from-doorsys\n"
    "                     CRVDOOR.DA<N> and CORVANE.CF<N> in OUTDIR for node N,\n"
    "                     the configuration on --config BASE.CF when given\n"
    "\n"
    "  --kind KIND        dump: read FILE as a KIND file whatever its size\n"
    "  --base FILE        make: the bytes that no line sets are FILE's\n"
    "  --node N           from-door32, from-doorsys: the node, 0 to 9\n"
    "  --config BASE.CF   from-door32, from-doorsys: CORVANE.CF<N> is BASE.CF with\n"
    "                     the drop file's names where BASE.CF has none\n"
    "  --help             this text\n"
    "\n"
    "Strings are UTF-8 in double quotes, stored as CP437, with \\e for ESC, \\xHH\n"
    "for any byte; a [k] line starts record k of a file of several; # starts a\n"
    "comment.\n"
    "\n"
    "Exit status: 0 when done; 2 for a bad command line or source (one line,\n"
    "nothing written); 1 when a file cannot be read or written.\n";

// Hands the status back so that a caller can report and leave in one statement, as in return
// Fail(1, error). FromCallFile also calls it with 0 and drops the result, to print a notice and
// carry on.
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "doorfile: %s\n", message.c_str());
  return status;
}

// For mistakes in the command line itself: the message is followed by the whole usage text. A bad
// file goes through Fail instead, which keeps its report to one line.
int Usage(const std::string& message) {
  std::fprintf(stderr, "doorfile: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Options are keyed with their dashes, as in "--node", and an option given twice keeps its last
// value. Positional arguments stay in the order typed, with options allowed before, between or
// after them.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

// Splits the arguments after the command; only `allowed` options, each
// with a value.
bool ParseArgs(int argc, char** argv, std::initializer_list<const char*> allowed, Args& args,
               std::string& error) {
  // argv[0] is the program and argv[1] the command that main has already matched, so the arguments
  // proper start at 2.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // The size test leaves a bare "--" to be a positional argument, and so is anything with a
    // single dash.
    if (arg.size() > 2 && arg.starts_with("--")) {
      bool known = false;
      for (const char* name : allowed) known |= arg == name;
      if (!known) {
        error = "unknown option " + arg;
        return false;
      }
      if (i + 1 >= argc) {
        error = arg + " takes a value";
        return false;
      }
      // The next argument is taken as the value whatever it looks like, and ++i keeps the loop
      // from seeing it again. From "--kind BbsStats F" come the option --kind with BbsStats and
      // the one positional F.
      args.options[arg] = argv[++i];
    } else {
      args.positional.push_back(arg);
    }
  }
  return true;
}

// Opening with "wb" empties a file that is already there, so callers come here only once the new
// contents are complete.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose stands before ok in the condition so that it runs even after a short write. Its result
  // counts too: buffered bytes may reach the disk only at this point, and a full disk can show up
  // here first.
  ok = std::fclose(out) == 0 && ok;
  // A half-written file is removed, so that it can't be mistaken for a finished one.
  if (!ok) std::remove(path.c_str());
  return ok;
}

int Dump(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {"--kind"}, args, error)) return Usage(error);
  if (args.positional.size() != 1) return Usage("dump takes one FILE");
  auto bytes = doorfile::ReadWholeFile(args.positional[0], &error);
  if (!bytes) return Fail(1, error);
  const doorfile::RecordKind* kind = nullptr;
  // A kind that is named goes ahead of the size, which lets a file be read as a kind that
  // KindOfSize would not choose for it.
  if (args.options.count("--kind")) {
    kind = doorfile::FindKind(args.options["--kind"]);
    if (!kind) return Usage("--kind takes " + doorfile::KindNames());
  } else {
    kind = doorfile::KindOfSize(bytes->size());
    if (!kind)
      return Fail(2, args.positional[0] + " is " + std::to_string(bytes->size()) +
                         " bytes, which is no door file's size; give --kind");
  }
  // This matters mostly for --kind, since a kind found by size fits already. The empty file needs
  // its own test because 0 % size is 0 and would pass as whole records.
  if (bytes->empty() || bytes->size() % kind->size != 0)
    return Fail(2, args.positional[0] + " is " + std::to_string(bytes->size()) + " bytes; a " +
                       std::string(kind->name) + " file holds whole records of " +
                       std::to_string(kind->size));
  // The span only views the bytes that were read, so they have to stay alive until the call
  // returns; the text that comes back is a copy of its own.
  std::string text = doorfile::Dump(
      *kind, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// Source and base are read whole and the result is built in memory before OUT is opened. A bad
// source therefore leaves an existing OUT untouched, and OUT may be the same path as the base.
int Make(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {"--base"}, args, error)) return Usage(error);
  if (args.positional.size() != 3) return Usage("make takes KIND SOURCE OUT");
  const doorfile::RecordKind* kind = doorfile::FindKind(args.positional[0]);
  if (!kind) return Usage("KIND is " + doorfile::KindNames());
  auto source = doorfile::ReadWholeFile(args.positional[1], &error);
  if (!source) return Fail(1, error);
  // Left empty without --base, which doorfile::Make takes to mean one record of zeros.
  std::string base;
  if (args.options.count("--base")) {
    const std::string& path = args.options["--base"];
    auto bytes = doorfile::ReadWholeFile(path, &error);
    if (!bytes) return Fail(1, error);
    // Records are found by multiplying an index by the record size, so a base with a part of a
    // record at its end is refused here.
    if (bytes->empty() || bytes->size() % kind->size != 0)
      return Fail(2, path + " is " + std::to_string(bytes->size()) + " bytes; a " +
                         std::string(kind->name) + " file holds whole records of " +
                         std::to_string(kind->size));
    base = std::move(*bytes);
  }
  auto bytes = doorfile::Make(
      *kind, *source, args.positional[1],
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(base.data()), base.size()), &error);
  if (!bytes) return Fail(2, error);
  if (!WriteFile(args.positional[2], *bytes))
    return Fail(1, "cannot write " + args.positional[2] + ": " + std::strerror(errno));
  return 0;
}

// Both drop-file commands run through here and differ only in the parser that door32 selects.
// Parsing, the base configuration and the building of the files all have to succeed before
// WriteDoorFiles is called.
int FromCallFile(int argc, char** argv, bool door32) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {"--node", "--config"}, args, error)) return Usage(error);
  if (args.positional.size() != 2) return Usage(std::string(argv[1]) + " takes a drop file and OUTDIR");
  if (!args.options.count("--node")) return Usage("--node N is missing");
  const std::string& node_text = args.options["--node"];
  // Testing for exactly one digit refuses "10", "-1" and "07" alike, and makes the subtraction
  // below enough of a conversion: '7' - '0' is 7.
  if (node_text.size() != 1 || node_text[0] < '0' || node_text[0] > '9')
    return Usage("--node takes a node number 0 to 9");
  int node = node_text[0] - '0';
  const std::string& path = args.positional[0];
  auto text = doorfile::ReadWholeFile(path, &error);
  if (!text) return Fail(1, error);
  auto call = door32 ? doorfile::ParseDoor32(*text, &error) : doorfile::ParseDoorSys(*text, &error);
  if (!call) return Fail(2, path + ": " + error);
  // Filled only when --config is given. has_base remembers that, and BuildDoorFiles gets a null
  // pointer otherwise, not this unfilled record.
  kit::BbsConfig base;
  bool has_base = args.options.count("--config");
  if (has_base) {
    const std::string& config = args.options["--config"];
    auto bytes = doorfile::ReadWholeFile(config, &error);
    if (!bytes) return Fail(1, error);
    // The memcpy below copies exactly kSize bytes, so a shorter file would be read past its end.
    if (bytes->size() != kit::BbsConfig::kSize)
      return Fail(2, config + " is " + std::to_string(bytes->size()) + " bytes; a BbsConfig is " +
                         std::to_string(kit::BbsConfig::kSize));
    std::memcpy(base.data(), bytes->data(), kit::BbsConfig::kSize);
  }
  auto files = doorfile::BuildDoorFiles(*call, has_base ? &base : nullptr, &error);
  if (!files) return Fail(2, path + ": " + error);
  // Shortened texts and dropped control characters are worth telling but are no failure: both
  // notices go to standard error, and the run goes on to write the files.
  if (std::string cut = doorfile::CutNotice(*files); !cut.empty()) Fail(0, path + ": " + cut);
  if (std::string dropped = doorfile::ControlNotice(*call); !dropped.empty()) Fail(0, path + ": " + dropped);
  if (!doorfile::WriteDoorFiles(*files, args.positional[1], node, &error)) return Fail(1, error);
  return 0;
}

}  // namespace

// With no argument the command is the empty string, which matches nothing below and ends as "no
// command" with status 2. Help that was asked for goes to standard output with status 0.
int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "dump") return Dump(argc, argv);
  if (command == "make") return Make(argc, argv);
  if (command == "from-door32") return FromCallFile(argc, argv, true);
  if (command == "from-doorsys") return FromCallFile(argc, argv, false);
  if (command == "--help" || command == "-h") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  return Usage(command.empty() ? "no command" : "unknown command " + command);
}
