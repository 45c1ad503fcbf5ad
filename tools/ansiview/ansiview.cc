// ansiview: shows ANSI files on the local screen through the same emulator
// that the door uses, so a sysop sees a screen file as the door will show it.
//
//   ansiview [--raw] [--chunk N] [--config FILE] [--no-wait] FILE...   (- reads standard input)
//
// By default a file is read as the door reads its screen files: line by
// line by the run time's text rule (up to CR, 255 characters at most,
// nothing after a Ctrl-Z), each line through the door's pipe-code and
// @X-code passes (ANSI on; the user colours the kit's defaults or those of
// --config's node configuration) and with a CR LF through the emulator.
// Macros stay as written: what they stand for comes from a call.
// --raw hands the emulator every byte instead, in pieces of at most N bytes
// (1 to 255, default 255). Files are streamed, so memory stays flat however
// large one is.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kit/colour_codes.h"
#include "kit/startup.h"
#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

constexpr const char* kUsage = "usage: ansiview [--raw] [--chunk N] [--config FILE] [--no-wait] FILE...";

constexpr const char* kHelp =
    "usage: ansiview [--raw] [--chunk N] [--config FILE] [--no-wait] FILE...\n"
    "\n"
    "Shows ANSI screen files on the local screen the way the door shows them:\n"
    "each line (up to CR, at most 255 characters, nothing after a Ctrl-Z) with\n"
    "its pipe codes (|15) and @X codes (@X1F) turned into colours and a CR LF\n"
    "through the door's emulator. Macros (@BOARDNAME@) stay as written: what\n"
    "they stand for comes from a call. FILE - reads standard input.\n"
    "\n"
    "  --raw        every byte of the file through the emulator, codes as text\n"
    "               (a SAUCE record after the Ctrl-Z included)\n"
    "  --chunk N    with --raw: hand the emulator at most N bytes at a time\n"
    "               (1 to 255, default 255)\n"
    "  --config F   the user colours (|51 to |56, @X91 to @X94) of the node\n"
    "               configuration F (a CORVANE.CF<n>); default: the kit's own\n"
    "  --no-wait    end after the last file instead of waiting for a key\n"
    "  --help       this text\n"
    "\n"
    "Several files are shown in turn, each on the screen the one before left;\n"
    "a key shows the next, and a key after the last one ends. Without a terminal\n"
    "the screen can still be dumped (VPC_SCREEN_DUMP).\n"
    "\n"
    "Exit status: 0 when every file was shown; 1 when a file or the --config\n"
    "file cannot be read, or there is neither a terminal nor VPC_SCREEN_DUMP; 2\n"
    "for a bad option or a VPC_ setting that does not parse; 255 after Ctrl-C.\n"
    "\n"
    "Examples:\n"
    "  # an ANSI screen on this terminal (any key ends it)\n"
    "  build/tools/ansiview/ansiview terminal/tests/data/*.ans\n"
    "\n"
    "  # the same headless, leaving out.txt, out.attr and out.png\n"
    "  VPC_SCREEN=none VPC_SCREEN_DUMP=out build/tools/ansiview/ansiview --no-wait examples/bbs/Logon.Ans\n";

// Pieces of a raw read: large enough for few system calls, small enough
// that a break is acted on quickly.
constexpr std::size_t kReadChunk = 4096;
constexpr int kPollMs = 20;

struct Options {
  bool raw = false;
  std::size_t chunk = 255;
  bool wait = true;
  bool help = false;
  std::string config;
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

// False with `why` set for a command line that shows nothing.
bool ParseOptions(int argc, char** argv, Options& options, std::string& why) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "--no-wait") {
      options.wait = false;
    } else if (arg == "--config") {
      if (++i == argc) {
        why = "--config takes a file";
        return false;
      }
      options.config = argv[i];
    } else if (arg == "--chunk" || arg.starts_with("--chunk=")) {
      std::string_view value = arg == "--chunk" ? (++i == argc ? "" : argv[i]) : arg.substr(8);
      if (!ParseChunk(value, options.chunk)) {
        why = "--chunk takes 1 to " + std::to_string(pc::Str255::capacity());
        return false;
      }
    } else {
      why = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (!options.help && options.files.empty()) why = "no FILE";
  return why.empty();
}

// One file to show, opened before anything is shown.
struct Input {
  std::string name;
  int fd = -1;
  bool fifo = false;
  bool got_bytes = false;
};

// Opens without waiting: a FIFO that nothing has opened for writing would
// otherwise hold the open, and the program with it, without a word.
bool Open(Input& input, std::string& reason) {
  input.fd = input.name == "-" ? STDIN_FILENO : open(input.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (input.fd < 0 || fstat(input.fd, &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    return false;
  }
  input.fifo = S_ISFIFO(st.st_mode);
  return true;
}

// Reads what the file has, waiting for a pipe's writer in short polls so a
// break (Ctrl-C) is acted on meanwhile. Files of our own are open without
// waiting, where a FIFO with no writer reads as ended at once; standard
// input is the shell's and may block, so it is polled first.
pc::TextLineReader::Got ReadSome(Input& input, std::span<uint8_t> into) {
  for (;;) {
    pc::ServeDevices();
    pollfd p{input.fd, POLLIN, 0};
    if (input.fd == STDIN_FILENO && poll(&p, 1, kPollMs) == 0) continue;
    ssize_t n = read(input.fd, into.data(), into.size());
    if (n > 0) {
      input.got_bytes = true;
      return {static_cast<uint32_t>(n), 0};
    }
    if (n == 0) return {0, 0};
    if (errno == EAGAIN) {
      poll(&p, 1, kPollMs);
    } else if (errno != EINTR) {
      return {0, pc::kIoDiskReadError};
    }
  }
}

// As the door's screen file: each line and a CR LF.
void ShowLines(Input& input, bool& lf_alone) {
  pc::TextLineReader reader;
  pc::TextLineReader::Source source = [&](std::span<uint8_t> into) { return ReadSome(input, into); };
  uint16_t error = 0;
  while (!reader.AtEnd(source, error) && error == 0) {
    pc::Str255 line;
    error = reader.ReadLine(source, line);
    if (line.view().find('\n') != std::string_view::npos) lf_alone = true;
    kit::TranslatePipeCodes(line);
    kit::TranslateAtCodes(line);
    terminal::WriteLocal(line);
    terminal::WriteLocal(pc::Str255("\r\n"));
  }
}

void ShowBytes(Input& input, std::size_t chunk) {
  uint8_t buffer[kReadChunk];
  for (;;) {
    pc::TextLineReader::Got got = ReadSome(input, buffer);
    if (got.count == 0) return;
    std::string_view bytes(reinterpret_cast<const char*>(buffer), got.count);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      terminal::WriteLocal(pc::Str255(bytes.substr(at, chunk)));
    }
  }
}

// The colour passes as the door runs them on an ANSI call: the user
// colours of the node configuration `path`, or the kit's defaults.
bool SetUpColourCodes(const std::string& path, std::string& reason) {
  kit::KitStateStartup();
  kit::Kit.AnsiEnabled = true;
  if (path.empty()) {
    kit::SetDefaultUserColors();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (!in.is_open() || in.bad()) {
    reason = std::strerror(errno);
    return false;
  }
  auto& record = kit::Kit.BbsConfig.Bytes;
  if (bytes.size() < record.size()) {
    reason = "not a node configuration (" + std::to_string(bytes.size()) + " bytes; one is " +
             std::to_string(record.size()) + ")";
    return false;
  }
  std::memcpy(record.data(), bytes.data(), record.size());
  return true;
}

void WaitForKey() {
  pc::FlushScreen();
  if (pc::ReadKey() == 0) pc::ReadKey();  // an extended key comes as 0 and its scan code
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::string why; !ParseOptions(argc, argv, options, why)) {
    std::fprintf(stderr, "ansiview: %s\n%s\n", why.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // The settings first: a bad one is the first thing reported.
  pc::PcStartup(argc, argv);
  if (!pc::ScreenShown() && !pc::SettingText("VPC_SCREEN_DUMP")) {
    pc::LeaveScreenAsItWas();
    std::fprintf(stderr,
                 "ansiview: there is no terminal to show on and no VPC_SCREEN_DUMP to write; nothing can be "
                 "shown\n");
    pc::Halt(1);
  }
  // Every file is opened before anything is shown, so a bad name leaves
  // the screen as it was.
  std::vector<Input> inputs(options.files.size());
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    inputs[i].name = options.files[i];
    std::string reason;
    if (!Open(inputs[i], reason)) {
      pc::LeaveScreenAsItWas();
      std::fprintf(stderr, "ansiview: %s: %s\n", inputs[i].name.c_str(), reason.c_str());
      pc::Halt(1);
    }
  }

  if (std::string reason; !options.raw && !SetUpColourCodes(options.config, reason)) {
    pc::LeaveScreenAsItWas();
    std::fprintf(stderr, "ansiview: %s: %s\n", options.config.c_str(), reason.c_str());
    pc::Halt(1);
  }

  terminal::LocalTerminalStartup();
  pc::TextAttr = 7;
  pc::ClrScr();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Input& input = inputs[i];
    bool lf_alone = false;
    if (options.raw) {
      ShowBytes(input, options.chunk);
    } else {
      ShowLines(input, lf_alone);
    }
    if (input.fd != STDIN_FILENO) close(input.fd);
    if (input.fifo && !input.got_bytes) {
      pc::SayAfterScreen("ansiview: " + input.name + ": a FIFO that nothing wrote to; nothing shown");
    }
    // The sysop's art editor saved it for Unix.
    if (lf_alone) {
      pc::SayAfterScreen(input.name + ": lines end in LF alone; the door shows them as one line of 255 characters");
    }
    if (options.wait && pc::ScreenShown()) WaitForKey();
  }
  pc::Halt(0);
}
