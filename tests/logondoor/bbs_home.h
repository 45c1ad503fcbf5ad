// A BBS home for running logondoor in tests: the node's door files made
// with the kit's records, a logon screen whose labels line up with the
// places the show blinks its values, and the program started the way a BBS
// starts it, with the caller on a line when the call is remote.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <iconv.h>
#include <vterm.h>

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/records.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace logondoor_test {

namespace d = kit::door_info_fields;
namespace b = kit::bbs_config_fields;

template <std::size_t N>
std::string Bytes(const kit::Record<N>& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), N);
}

// The logon screen: a clear, a title, and the labels ending at column 25 of
// rows 9 to 15, 30 of row 17. ASCII only, so the caller's terminal shows the
// same characters whatever its character set.
inline std::string LogonScreen() {
  auto label = [](std::string text, std::size_t width) {
    text += ' ';
    while (text.size() < width - 1) text += '.';
    return text + ' ';
  };
  std::vector<std::string> rows(23);
  rows[0] = "\x1b[2J\x1b[H|15@BOARDNAME@ |07- node @NODENR@ for @USERNAME@";
  rows[2] = "@X1E Welcome back @X07";
  rows[8] = label("  Date and time", 25);
  rows[9] = label("  Board", 25);
  rows[11] = label("  Speed", 25);
  rows[12] = label("  Secure", 25);
  rows[13] = label("  Status", 25);
  rows[14] = label("  Calls waiting", 25);
  rows[16] = label("  Ready to go", 30);
  rows[19] = "  |12Last on|07: @LASTDATE@ at @LASTTIME@";
  std::string out;
  for (auto& r : rows) out += r + "\r\n";
  return out;
}

struct Home {
  std::string dir = e2e::MakeWorkDir();
  kit::DoorInfo drop;
  kit::BbsConfig config;
  int node = 1;

  // A caller who logs on at the keyboard; Remote() makes it a call through
  // the FOSSIL driver on COM1. Reserved bytes hold a pattern, which must
  // come back as it went.
  Home() {
    for (std::size_t i = 0; i < drop.Bytes.size(); ++i) drop.Bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    for (std::size_t i = 0; i < config.Bytes.size(); ++i) config.Bytes[i] = static_cast<uint8_t>(i * 53 + 5);
    drop.SetText(d::UserName, "JOHN DOE");
    drop.SetText(d::Location, "Springfield");
    drop.SetText(d::LastDate, "03-06-95");
    drop.SetText(d::LastTime, "21:14");
    drop.SetNumber(d::TimeLeft, 60);
    drop.SetNumber(d::AnsiCaller, 1);
    drop.SetNumber(d::LocalLogon, 1);
    drop.SetNumber(d::NodeNr, 1);
    drop.SetNumber(d::ComPort, 1);
    drop.SetNumber(d::BaudRate, 28800);
    drop.SetNumber(d::PortDriver, kit::kPortDriverFossil);
    drop.SetNumber(d::Conference, 250);
    config.SetNumber(b::BannerNumber, 7);
    config.SetNumber(b::ModemSpeed, 2880);
    config.SetText(b::BoardName, "The Quiet Harbour");
    config.SetText(b::SysopName, "Ada Sysop");
    config.SetNumber(b::StatusFlag, 1);
    config.SetNumber(b::PortIrq, 0);  // the standard COM1
    config.SetNumber(b::PortBase, 0);
    for (int n = 1; n <= 6; ++n) config.SetUserColor(n, "\x1b[0;36m");
  }
  void Remote() { drop.SetNumber(d::LocalLogon, 0); }

  std::string DropName() const { return "CRVDOOR.DA" + std::to_string(node); }
  std::string ConfigName() const { return "CORVANE.CF" + std::to_string(node); }
  void Write(const std::string& logon = LogonScreen()) const {
    e2e::WriteFile(dir, DropName(), Bytes(drop));
    e2e::WriteFile(dir, ConfigName(), Bytes(config));
    if (!logon.empty()) e2e::WriteFile(dir, "Logon.Ans", logon);
  }
  std::string Read(const std::string& name) const {
    e2e::RunResult r;
    r.dir = dir;
    return r.ReadFile(name);
  }
  // The drop file as it should come back: as written, TimeLeft `minutes`.
  std::string DropWithTimeLeft(int minutes) const {
    kit::DoorInfo expected = drop;
    expected.SetTimeLeft(static_cast<int16_t>(minutes));
    return Bytes(expected);
  }

  // The settings a BBS on drive C would give: C: is the home, CORVANE names
  // it, and the PC's clock starts at 7 March 1995, 9:05:33.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> env = {{"VPC_DRIVE_C", dir},
                                              {"CORVANE", "C:\\"},
                                              {"VPC_CLOCK", "1995-03-07T09:05:33"},
                                              {"VPC_SPEED", "instant"}};
    for (auto& [k, v] : more) env[k] = v;
    return env;
  }
};

// logondoor (or another program) running in the background, its output in
// files of the home whose names begin with `tag`.
class Door {
 public:
  Door(const std::string& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
       const std::string& path = LOGONDOOR_PATH, const std::string& tag = "")
      : dir_(dir), tag_(tag) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("VPC_", 0) != 0) env_strings.push_back(*e);
    }
    std::map<std::string, std::string> all = {{"VPC_SCREEN", "none"}, {"VPC_SCREEN_DUMP", dir + "/" + tag + "screen"}};
    for (auto& [k, v] : env) all[k] = v;
    for (auto& [k, v] : all) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = path;
    argv.push_back(program.data());
    std::vector<std::string> arg_copies = args;
    for (auto& a : arg_copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(dir.c_str()) != 0) _exit(126);
      int null_fd = open("/dev/null", O_RDONLY);
      int out = open((dir + "/" + tag + "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((dir + "/" + tag + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_fd, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    // Here too, so that the group is there before the destructor may need it.
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  ~Door() {
    if (pid_ > 0) {
      if (!e2e::SignalOwnGroup(pid_, SIGKILL)) e2e::SignalOwn(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Sends the program a signal, as its BBS would; false, with nothing sent,
  // once it has ended.
  bool Signal(int signal_number) { return pid_ > 0 && e2e::SignalOwn(pid_, signal_number); }
  // -1 once it has ended; for reading what /proc says of it, not to signal.
  pid_t Pid() const { return pid_; }
  // The exit status, or -1 when it is still running after `ms`.
  int Wait(int ms) {
    for (int waited = 0; pid_ > 0 && waited <= ms; waited += 5) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid_ > 0 ? -1 : code_;
  }
  std::vector<std::string> Screen() const { return e2e::Lines(File(tag_ + "screen.txt")); }
  std::vector<std::string> ScreenAttr() const { return e2e::Lines(File(tag_ + "screen.attr")); }
  std::string Stdout() const { return File(tag_ + "stdout.txt"); }
  std::string Stderr() const { return File(tag_ + "stderr.txt"); }
  std::string File(const std::string& name) const {
    e2e::RunResult r;
    r.dir = dir_;
    return r.ReadFile(name);
  }

 private:
  std::string dir_;
  std::string tag_;
  pid_t pid_ = -1;
  int code_ = -1;
};

// The caller's terminal: libvterm, 80 x 25, on a UTF-8 terminal that the
// door's CP437 reaches through iconv, as a caller's terminal program would
// show it. A BBS caller's ANSI terminal homes the cursor on ESC [2J;
// libvterm does not, so the test does it for it.
class CallerScreen {
 public:
  CallerScreen() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    iconv_t to_utf8 = iconv_open("UTF-8", "CP437");
    for (int c = 128; c < 256; ++c) {
      char in = static_cast<char>(c);
      char out[8] = {};
      char* in_p = &in;
      char* out_p = out;
      size_t in_left = 1, out_left = sizeof out;
      iconv(to_utf8, &in_p, &in_left, &out_p, &out_left);
      high_[c - 128] = std::string(out, out_p);
    }
    iconv_close(to_utf8);
  }
  ~CallerScreen() { vterm_free(vt_); }
  void Feed(const std::string& bytes) {
    std::string fixed;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<uint8_t>(bytes[i]);
      if (c >= 128) {
        fixed += high_[c - 128];
      } else {
        fixed += bytes[i];
      }
      if (bytes.compare(i, 4, "\x1b[2J") == 0) {
        fixed += "[2J\x1b[H";
        i += 3;
      }
    }
    vterm_input_write(vt_, fixed.data(), fixed.size());
  }
  // Row y (1-based) in UTF-8, trailing blanks dropped.
  std::string Row(int y) const {
    std::string row;
    for (int x = 0; x < 80; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &cell);
      uint32_t ch = cell.chars[0] ? cell.chars[0] : ' ';
      if (ch < 0x80) {
        row += static_cast<char>(ch);
      } else if (ch < 0x800) {
        row += static_cast<char>(0xC0 | ch >> 6);
        row += static_cast<char>(0x80 | (ch & 0x3F));
      } else {
        row += static_cast<char>(0xE0 | ch >> 12);
        row += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
        row += static_cast<char>(0x80 | (ch & 0x3F));
      }
    }
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }
  // The PC colour (0 to 15) of the character at column x, row y: the ANSI
  // colour in the PC's order, bold as the bright half.
  int PcColour(int x, int y) const {
    static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
    int index = VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : 7;
    return kPcOfAnsi[index % 8] + (cell.attrs.bold || index >= 8 ? 8 : 0);
  }
  bool Bold(int x, int y) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
    return cell.attrs.bold;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  std::array<std::string, 128> high_;
};

// "none", or where two files first differ, for messages of a useful size.
inline std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "none";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "offset " + std::to_string(i) + " of " + std::to_string(got.size()) + " (want " +
         std::to_string(want.size()) + ")";
}

// As FirstDifference, with the drop file's TimeLeft left out.
inline std::string DifferenceButTimeLeft(std::string got, const std::string& want) {
  const auto at = kit::door_info_fields::TimeLeft.offset;
  if (got.size() == want.size() && want.size() > at + 1u) got.replace(at, 2, want, at, 2);
  return FirstDifference(got, want);
}

inline std::string Trimmed(std::string row) { return row.substr(0, row.find_last_not_of(' ') + 1); }

}  // namespace logondoor_test

namespace logondoor_test {

// The caller on a raw TCP line: dials the door's listening port and keeps
// what arrives.
class Caller {
 public:
  explicit Caller(uint16_t port) {
    for (int i = 0; i < 1000 && fd_ < 0; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  // The caller's end of a socket pair whose other end the door is handed.
  struct Handed {
    int fd;
  };
  explicit Caller(Handed handed) : fd_(handed.fd) {}
  ~Caller() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Reads until `text` has arrived (true), the line closes or `ms` pass.
  bool ReadUntil(const std::string& text, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (data_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Reads until the door closes the line.
  void ReadToEnd(int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (ReadSome(deadline)) {
    }
  }
  void Send(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string& Data() const { return data_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    data_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string data_;
};

}  // namespace logondoor_test
