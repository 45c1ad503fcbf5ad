#include "pc/line/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "pc/clock/clock.h"
#include "pc/crt/crt.h"
#include "pc/line/charset.h"
#include "pc/line/probe.h"
#include "pc/line/ring.h"
#include "pc/line/telnet.h"
#include "pc/line/tty_marks.h"
#include "pc/rt/rt.h"
#include "pc/rt/signals.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

constexpr size_t kInCapacity = 64 * 1024;
constexpr size_t kOutCapacity = 64 * 1024;
constexpr size_t kChunk = 16 * 1024;
constexpr size_t kControlLimit = 16 * 1024;
// Received bytes with line status held at once; past it the status of more
// is dropped (the bytes are kept).
constexpr size_t kMarkLimit = 4096;
constexpr int kModemPollMs = 100;
// A call that ends on a line no program has opened yet is a break only if
// the program still has not opened it this much later: a program starting
// up as its caller hangs up opens the port and finds the carrier gone
// itself, and ends as a lost call does, not as a break.
constexpr int kUnopenedCallEndMs = 500;
// How often a wait for a caller looks for a break.
constexpr int64_t kBreakCheckMs = 100;

bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  if (text.empty() || text.size() > 9) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// "[HOST:]PORT" or "HOST:PORT"; a host may be bracketed ("[::1]:23"). A
// port number out of range says so in `why`.
bool ParseAddress(std::string_view text, bool host_required, bool listener, std::string& host,
                  uint16_t& port, std::string& why) {
  std::string_view port_text = text;
  host = "127.0.0.1";
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  } else if (host_required) {
    return false;
  }
  if (host.empty()) return false;
  int64_t number = 0;
  int64_t lowest = listener ? 0 : 1;
  if (!ParseNumber(port_text, lowest, 65535, number)) {
    if (!port_text.empty() && port_text.find_first_not_of("0123456789") == std::string_view::npos)
      why = "port " + std::string(port_text) + " is out of range (" + std::to_string(lowest) +
            " to 65535)";
    return false;
  }
  port = static_cast<uint16_t>(number);
  return true;
}

bool ParseOption(std::string_view option, LineSettings& settings) {
  int64_t number = 0;
  if (option == "telnet") {
    settings.telnet = true;
  } else if (option == "offer") {
    settings.offer = true;
  } else if (option == "pace") {
    settings.pace = true;
  } else if (option == "uart=8250b") {
    settings.uart = UartModel::k8250B;
  } else if (option == "uart=16450") {
    settings.uart = UartModel::k16450;
  } else if (option == "uart=16550") {
    settings.uart = UartModel::k16550;
  } else if (option == "uart=16550a") {
    settings.uart = UartModel::k16550A;
  } else if (option == "hangup-on-dtr=on") {
    settings.hangup_on_dtr = true;
  } else if (option == "hangup-on-dtr=off") {
    settings.hangup_on_dtr = false;
  } else if (option == "charset=cp437") {
    settings.charset = Charset::kCp437;
  } else if (option == "charset=utf8") {
    settings.charset = Charset::kUtf8;
  } else if (option == "charset=auto") {
    settings.charset = Charset::kAuto;
  } else if (option.starts_with("wait=") && ParseNumber(option.substr(5), 0, 86400, number)) {
    settings.wait_s = static_cast<int>(number);
  } else {
    return false;
  }
  return true;
}

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Errno() { return std::strerror(errno); }

speed_t SpeedConstant(uint32_t baud) {
  static constexpr std::pair<uint32_t, speed_t> kSpeeds[] = {
      {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
      {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200}};
  speed_t best = B9600;
  for (auto [rate, constant] : kSpeeds)
    if (rate <= baud) best = constant;
  return best;
}

// The caller's hang-up comes as SIGHUP: from the kernel for a terminal
// line, from the BBS for any line. The run time's watcher thread takes it
// and tells us of it (it runs there, so only atomics and a write to each
// wake descriptor). Every line then loses its carrier.
std::atomic<bool> hangup_signalled{false};
std::array<std::atomic<int>, 8> hangup_wake_fds;
// Which lines have carried a call, for the watcher thread to see: a hang-up
// on a program with no call is a break for the run time. A line whose caller
// has already gone still counts: the BBS's SIGHUP commonly comes after the
// hang-up itself (or twice, from the BBS and the kernel), and the program
// ends through its own carrier check, not as a break.
std::array<std::atomic<bool>, 8> calls_up;

bool OnHangupSignal(int) {
  hangup_signalled.store(true);
  bool ended_a_call = false;
  for (auto& up : calls_up) ended_a_call = up.load() || ended_a_call;
  uint64_t one = 1;
  for (auto& fd : hangup_wake_fds) {
    int wake = fd.load();
    if (wake >= 0) (void)!write(wake, &one, sizeof one);
  }
  return ended_a_call;
}

// A terminal that a line makes a serial line of (a tty: device, or stdio
// on a terminal) belongs to the BBS or the system: its settings as they came
// go back when the line closes, which every end through the exit chain
// does, a hang-up included (the launcher killed outright is one), and also
// at an end that cannot wait for the chain. Indexed by line.
// A tty: device is made exclusive while the line has it; one that the BBS
// handed over is still open there, so it would stay exclusive after the
// program, and the BBS's next open of it by name would fail (EBUSY).
struct KeptTerminal {
  std::atomic<int> fd{-1};
  termios saved{};
  bool made_exclusive = false;
};
std::array<KeptTerminal, 8> kept_terminals;

bool KeepTerminal(int index, int fd, bool made_exclusive) {
  KeptTerminal& kept = kept_terminals[index];
  if (tcgetattr(fd, &kept.saved) != 0) return false;
  kept.made_exclusive = made_exclusive;
  kept.fd.store(fd);
  return true;
}

// Async-signal-safe (tcsetattr, ioctl), for the emergency end too. A
// terminal that has hung up refuses with EIO, and has nothing left to give
// back.
void Restore(int fd, const KeptTerminal& kept) {
  tcsetattr(fd, TCSANOW, &kept.saved);
  if (kept.made_exclusive) ioctl(fd, TIOCNXCL);
}

// Before the line's descriptor closes.
void GiveTerminalBack(int index) {
  int fd = kept_terminals[index].fd.exchange(-1);
  if (fd >= 0) Restore(fd, kept_terminals[index]);
}

void GiveTerminalsBack() {
  for (KeptTerminal& kept : kept_terminals) {
    int fd = kept.fd.load();
    if (fd >= 0) Restore(fd, kept);
  }
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line on host descriptors: a socket, a pty master, a tty, or standard
// input and output.
class HostLine final : public Line, public WaitClient {
 public:
  struct Fds {
    int in = -1;
    int out = -1;
    bool socket = false;
    bool own_in = true;    // close at the end
    bool own_out = true;
    bool tty_device = false;
    bool pty_master = false;
    int restore_in_flags = -1;
    int restore_out_flags = -1;
  };

  HostLine(int index, LineSettings settings, Fds fds, bool connected)
      : index_(index),
        name_("VPC_COM" + std::to_string(index + 1)),
        settings_(std::move(settings)),
        fds_(fds),
        in_(kInCapacity),
        out_(kOutCapacity) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    carrier_.store(connected && fds_.in >= 0);
    utf8_ = settings_.charset == Charset::kUtf8;
    if (fds_.tty_device) ReadTtyFormat();
    if (settings_.telnet && carrier_.load()) {
      telnet_ = std::make_unique<TelnetFilter>(
          [this](const uint8_t* data, size_t n) { Deliver(data, n); },
          [this](const uint8_t* data, size_t n) { QueueRaw(data, n); },
          [this] { DeliverWithStatus(0, kLineBreak); });
      // Only a line that opened the session itself offers anything: its
      // own listener, or a connection that the system accepted for the door
      // (socket activation: `offer`), with no BBS between. A connection the
      // BBS hands over (fd:, stdio) or opens for the door to connect back to
      // carries the state that the BBS agreed with its caller; offers of our
      // own would change it under the BBS (a client put in binary sends
      // Enter as CR where it sent CR NUL). Such a line speaks telnet and
      // answers what it is asked, but asks nothing.
      if (OwnsTelnetSession()) {
        std::lock_guard lock(mu_);
        telnet_->Offer();
        out_count_.store(out_.Count() + control_.size());
      }
    }
    if (settings_.charset == Charset::kAuto && carrier_.load()) StartProbe();
    hangup_wake_fds[index_].store(wake_fd_);
    UpdateModemLines();
    if (TraceOn()) Trace("line %s up, carrier %s", name_.c_str(), carrier_ ? "on" : "off");
    calls_up[index_].store(carrier_.load());
    thread_ = std::thread([this] { Run(); });
    AddWaitClient(this);
  }

  ~HostLine() override {
    RemoveWaitClient(this);
    stop_.store(true);
    Wake();
    if (thread_.joinable()) thread_.join();
    hangup_wake_fds[index_].store(-1);
    calls_up[index_].store(false);
    // Unread input at close makes TCP reset the connection, which can
    // destroy output the caller has not read yet: end the sending side
    // cleanly and discard what came in.
    if (fds_.socket && fds_.own_in) {
      shutdown(fds_.out, SHUT_WR);
      uint8_t sink[4096];
      while (recv(fds_.in, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
    GiveTerminalBack(index_);
    if (fds_.restore_in_flags >= 0) fcntl(fds_.in, F_SETFL, fds_.restore_in_flags);
    if (fds_.restore_out_flags >= 0) fcntl(fds_.out, F_SETFL, fds_.restore_out_flags);
    if (fds_.own_in && fds_.in >= 0) close(fds_.in);
    if (fds_.own_out && fds_.out >= 0 && fds_.out != fds_.in) close(fds_.out);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  const LineSettings& Settings() const override { return settings_; }
  const std::string& Name() const override { return name_; }

  // The reader thread serves the line; a wait has nothing to do here.
  void Serve(int64_t) override {}

  // At instant speed the program's thread takes what the host holds itself
  // before the PC's clock moves on, as the reader thread would.
  void TakeFromHost() override {
    if (!carrier_.load() || input_stopped_.load()) return;
    {
      std::lock_guard lock(mu_);
      if (in_.Room() < ReadChunk()) return;
    }
    pollfd p{fds_.in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLERR | POLLHUP))) return;
    uint8_t buffer[kChunk];
    ReadSome(buffer);
    Wake();  // telnet's answers, if any, go out from the reader thread
  }

  size_t Available() const override { return in_count_.load(std::memory_order_relaxed); }

  size_t Read(uint8_t* out, size_t max) override {
    if (in_count_.load(std::memory_order_relaxed) == 0) return 0;
    size_t n;
    bool reader_resumes;
    {
      std::lock_guard lock(mu_);
      bool was_full = in_.Room() < ReadChunk();
      if (!marks_.empty() && marks_.front().at == in_popped_) marks_.pop_front();  // not asked for
      if (!marks_.empty()) max = std::min<size_t>(max, marks_.front().at - in_popped_);
      n = in_.Pop(out, max);
      in_popped_ += n;
      reader_resumes = was_full && in_.Room() >= ReadChunk();
      in_count_.store(in_.Count(), std::memory_order_relaxed);
    }
    // The reader stopped when the buffer could not take another chunk.
    if (reader_resumes) Wake();
    return n;
  }

  uint8_t TakeStatus() override {
    if (in_count_.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard lock(mu_);
    if (marks_.empty() || marks_.front().at != in_popped_) return 0;
    uint8_t status = marks_.front().status;
    marks_.pop_front();
    return status;
  }

  void SetInputStopped(bool stopped) override {
    // Either way the reader must hear of it: a reader already waiting for
    // input would otherwise take what arrives after the stop.
    if (input_stopped_.exchange(stopped) != stopped) Wake();
  }

  size_t Write(const uint8_t* data, size_t n) override {
    if (!carrier_.load(std::memory_order_relaxed)) return n;
    size_t taken;
    bool was_empty;
    {
      std::lock_guard lock(mu_);
      if (!carrier_.load()) return n;
      if (probing_.load()) return 0;
      was_empty = out_.Empty() && control_.empty();
      if (telnet_ || utf8_) {
        taken = WriteConverted(data, n);
      } else {
        taken = out_.Push(data, n);
      }
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    if (was_empty && taken) Wake();
    return taken;
  }

  size_t OutputRoom() const override {
    if (!carrier_.load(std::memory_order_relaxed)) return kOutCapacity;
    // The program's bytes wait until the caller's character set is known.
    if (probing_.load()) return 0;
    // One byte of the program's may take several on the wire (UTF-8, a
    // doubled 255): room for one byte is room for any.
    size_t widest = utf8_ ? Utf8Encoder::kMaxSize : telnet_ ? 2 : 1;
    size_t queued = out_count_.load(std::memory_order_relaxed) + widest - 1;
    return queued >= kOutCapacity ? 0 : kOutCapacity - queued;
  }
  size_t OutputQueued() const override { return out_count_.load(std::memory_order_relaxed); }

  bool WaitOutput(size_t queued, int64_t timeout_ms) override {
    std::unique_lock lock(mu_);
    return out_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return !carrier_.load() || (!probing_.load() && out_.Count() + control_.size() <= queued);
    }) && carrier_.load();
  }

  void DiscardOutput() override {
    std::unique_lock lock(mu_);
    // Bytes on their way to the host are beyond recall; the hand-over never
    // blocks, so this waits only for it to finish.
    out_cv_.wait(lock, [&] { return !sending_; });
    std::string queued(out_.Count(), '\0');
    out_.Peek(reinterpret_cast<uint8_t*>(queued.data()), queued.size());
    // The line's own bytes ahead of the program's (the probe's, and what
    // puts the screen back after it) are not the program's to take back.
    std::string kept = queued.substr(0, own_front_);
    queued.erase(0, own_front_);
    if (telnet_ || utf8_) {
      // The rest of a UTF-8 character that is partly sent goes too, so the
      // caller's terminal never sees half of one.
      size_t rest = 0;
      while (utf8_ && kept.empty() && rest < queued.size() && rest < Utf8Encoder::kMaxSize - 1 &&
             (static_cast<uint8_t>(queued[rest]) & 0xC0) == 0x80)
        ++rest;
      kept += queued.substr(0, rest);
      if (telnet_) {
        TelnetOutputScan scan = sent_scan_;
        scan.Sent(reinterpret_cast<const uint8_t*>(kept.data()), own_front_);
        scan.KeepCommands(reinterpret_cast<const uint8_t*>(queued.data()), queued.size(), kept);
      }
    }
    out_.Clear();
    out_.Push(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
  }

  bool Carrier() const override { return carrier_.load(std::memory_order_relaxed); }

  void MarkOpened() override { opened_.store(true); }

  void SetModemControl(bool dtr, bool rts) override {
    bool dropped = dtr_ && !dtr;
    dtr_ = dtr;
    rts_ = rts;
    if (fds_.tty_device) {
      int bits = TIOCM_DTR | TIOCM_RTS;
      int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
      int off = bits & ~on;
      if (on) ioctl(fds_.in, TIOCMBIS, &on);
      if (off) ioctl(fds_.in, TIOCMBIC, &off);
    }
    if (dropped && settings_.hangup_on_dtr && carrier_.load()) HangUp();
  }

  uint8_t ModemStatus() const override { return modem_in_.load(std::memory_order_relaxed); }

  void SetFormat(const LineFormat& format) override {
    {
      std::lock_guard lock(mu_);
      format_ = format;
    }
    if (!fds_.tty_device) return;
    termios tio{};
    if (tcgetattr(fds_.in, &tio) != 0) return;
    cfsetspeed(&tio, SpeedConstant(format.baud));
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[std::clamp<int>(format.data_bits, 5, 8) - 5];
    if (format.parity != 'N') tio.c_cflag |= PARENB;
    if (format.parity == 'O' || format.parity == 'M') tio.c_cflag |= PARODD;
    if (format.parity == 'M' || format.parity == 'S') tio.c_cflag |= CMSPAR;
    if (format.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tcsetattr(fds_.in, TCSANOW, &tio);
  }

  void SetHardwareFlow(bool on) override {
    if (!fds_.tty_device) return;
    termios tio{};
    if (tcgetattr(fds_.in, &tio) != 0) return;
    if (on) {
      tio.c_cflag |= CRTSCTS;
    } else {
      tio.c_cflag &= ~CRTSCTS;
    }
    tcsetattr(fds_.in, TCSANOW, &tio);
  }

  LineFormat Format() const override {
    std::lock_guard lock(mu_);
    return format_;
  }

  // A tty sends a real break; a telnet caller gets the protocol's BREAK,
  // in order behind the data already queued.
  void SendBreak() override {
    if (fds_.tty_device) {
      tcsendbreak(fds_.in, 0);
      return;
    }
    if (!telnet_ || !carrier_.load()) return;
    bool was_empty;
    {
      std::lock_guard lock(mu_);
      was_empty = out_.Empty() && control_.empty();
      telnet_->SendBreak();
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    if (was_empty) Wake();
  }

  void HangUp() override {
    if (!carrier_.load()) return;
    if (fds_.socket) {
      shutdown(fds_.in, SHUT_RDWR);
    } else if (fds_.tty_device) {
      int dtr = TIOCM_DTR;
      ioctl(fds_.in, TIOCMBIC, &dtr);
    }
    DropCarrier("hung up", /*callers_end=*/false);
  }

 private:
  // Input never grows on its way through the telnet filter, and through the
  // UTF-8 decoder by one byte at most: room for a chunk is room for what a
  // read of one becomes.
  size_t ReadChunk() const { return kChunk; }
  size_t ReadSize() const { return utf8_ ? kChunk - Utf8Decoder::kMaxGrowth : kChunk; }

  void Wake() {
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  // The program's bytes that fit once in UTF-8 (with charset=utf8) and then
  // escaped for telnet (where 255 goes out doubled; UTF-8 never holds
  // one); mu_ is held. Returns how many of the program's bytes it took.
  size_t WriteConverted(const uint8_t* data, size_t n) {
    size_t room = control_.empty() ? out_.Room() : 0;
    size_t taken = 0;
    if (!utf8_) {
      while (taken < n) {
        size_t need = data[taken] == 0xFF ? 2 : 1;
        if (need > room) break;
        room -= need;
        ++taken;
      }
      telnet_->Send(data, taken);
      return taken;
    }
    uint8_t encoded[4096];
    while (taken < n && room > 0) {
      size_t written = 0;
      size_t took = Utf8Encoder::Encode(data + taken, n - taken, encoded, std::min(room, sizeof encoded), written);
      if (took == 0) break;
      if (telnet_) {
        telnet_->Send(encoded, written);
      } else {
        out_.Push(encoded, written);
      }
      taken += took;
      room -= written;
    }
    return taken;
  }

  // The caller's data bytes, after the telnet filter when there is one;
  // mu_ is held. While the probe watches for its answers they go through
  // it first, and until it has settled the keys wait for their character
  // set.
  void Deliver(const uint8_t* data, size_t n) {
    if (!probe_) {
      DeliverKeys(data, n);
      return;
    }
    std::string keys;
    probe_->Receive(data, n, keys, RealMs());
    TakeProbeKeys(keys);
  }

  void TakeProbeKeys(const std::string& keys) {
    if (probing_.load()) {
      held_keys_ += keys;
      if (probe_->Result() == ProbeResult::kPending) return;
      SettleProbe();
    } else {
      DeliverKeys(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    }
    if (!probe_->Watching()) probe_.reset();
  }

  void DeliverKeys(const uint8_t* data, size_t n) {
    if (!utf8_) {
      in_pushed_ += in_.Push(data, n);
      return;
    }
    // The keys held during a probe may come as more than one read's worth.
    uint8_t decoded[kChunk + Utf8Decoder::kMaxGrowth];
    for (size_t done = 0; done < n;) {
      size_t piece = std::min(n - done, kChunk);
      in_pushed_ += in_.Push(decoded, decoder_.Decode(data + done, piece, decoded));
      done += piece;
    }
  }

  // What a serial device read, its errors marked by its driver; mu_ and
  // read_mu_ are held. A chunk with marks asks the driver which errors it
  // counted meanwhile.
  void DeliverMarked(const uint8_t* data, size_t n) {
    uint8_t bytes[kChunk];
    bool marked[kChunk];
    size_t count = tty_marks_.Feed(data, std::min(n, kChunk), bytes, marked);
    TtyErrorCounts counts;
    bool counted = false;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!marked[i]) continue;
      if (!counted) counts = CountedTtyErrors(), counted = true;
      Deliver(bytes + start, i - start);
      DeliverWithStatus(bytes[i], MarkedByteStatus(bytes[i], counts));
      start = i + 1;
    }
    Deliver(bytes + start, count - start);
  }

  TtyErrorCounts CountedTtyErrors() {
    TtyErrorCounts counts;
    serial_icounter_struct now{};
    if (ioctl(fds_.in, TIOCGICOUNT, &now) != 0) return counts;
    counts.breaks = now.brk - tty_counts_.brk;
    counts.parity = now.parity - tty_counts_.parity;
    counts.framing = now.frame - tty_counts_.frame;
    tty_counts_ = now;
    return counts;
  }

  // A byte with line status (a break is a NUL with kLineBreak), in its
  // place among the data; mu_ is held. A mark per byte stays small: it
  // comes with a two-byte command or a host's error mark.
  void DeliverWithStatus(uint8_t byte, uint8_t status) {
    if (in_.Push(&byte, 1) == 0) return;
    if (marks_.size() < kMarkLimit) marks_.push_back({in_pushed_, status});
    ++in_pushed_;
  }

  // Negotiation and escaped data from the telnet filter; mu_ is held. What
  // does not fit the ring waits behind it, in order: a reply sent ahead
  // would land inside a command or an escaped 255 already queued. Write
  // takes data only while nothing waits here.
  void QueueRaw(const uint8_t* data, size_t n) {
    size_t pushed = control_.empty() ? out_.Push(data, n) : 0;
    if (pushed < n && control_.size() + (n - pushed) <= kControlLimit)
      control_.append(reinterpret_cast<const char*>(data) + pushed, n - pushed);
  }

  // Bytes of the line's own for the caller, ahead of any of the program's;
  // mu_ is held.
  void SendOwn(std::string_view bytes) {
    if (telnet_) {
      telnet_->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else {
      out_.Push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    own_front_ = out_.Count();
    out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
  }

  // The line opened the telnet session (its own listener, or a connection
  // the system accepted for the door), rather than taking over one that a
  // BBS negotiated: handed over, or opened by the BBS for the door to
  // connect back to.
  bool OwnsTelnetSession() const { return settings_.transport == Transport::kTelnetListen || settings_.offer; }

  // Runs before the reader thread starts.
  void StartProbe() {
    std::lock_guard lock(mu_);
    probe_ = std::make_unique<CharsetProbe>();
    probing_.store(true);
    // A line that negotiates for itself may ask the client's terminal type,
    // and it echoes while the probe runs: a client that echoes locally
    // would show the terminal's answers to the caller and move the cursor
    // between them. On a connection the BBS hands over, the BBS has
    // negotiated already.
    bool own_negotiation = telnet_ && OwnsTelnetSession();
    if (own_negotiation) {
      telnet_->AskTerminalType([this](std::string_view name) {
        if (!probe_ || !probing_.load()) return;
        probe_->TerminalType(name);
        TakeProbeKeys({});
      });
      telnet_->SetEcho(true);
      echo_offered_ = true;
    }
    SendOwn(probe_->Start(RealMs()));
    if (TraceOn()) Trace("line %s asks the caller's terminal for its character set", name_.c_str());
  }

  // The probe has its answer; mu_ is held. The keys typed meanwhile go to
  // the program in the character set found, and so does its output.
  void SettleProbe() {
    utf8_.store(probe_->Result() == ProbeResult::kUtf8);
    SendOwn(probe_->Wipe());
    if (echo_offered_) {
      telnet_->SetEcho(false);
      own_front_ = out_.Count();
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
      echo_offered_ = false;
    }
    std::string keys = std::move(held_keys_);
    held_keys_.clear();
    DeliverKeys(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    probing_.store(false);
    probe_settled_ = true;
    if (TraceOn()) Trace("line %s: the caller's terminal shows %s", name_.c_str(), utf8_ ? "UTF-8" : "CP437");
  }

  // The reader thread's turn at the probe's deadlines.
  void TickProbe() {
    {
      std::lock_guard lock(mu_);
      if (!probe_) return;
      std::string keys;
      probe_->Tick(RealMs(), keys);
      TakeProbeKeys(keys);
      in_count_.store(in_.Count(), std::memory_order_relaxed);
    }
    AfterProbeSettled();
  }

  // Wakes the program's waits for the output and keys a settled probe let go.
  void AfterProbeSettled() {
    bool settled;
    {
      std::lock_guard lock(mu_);
      settled = std::exchange(probe_settled_, false);
    }
    if (!settled) return;
    out_cv_.notify_all();
    NotifyEvent();
  }

  int ProbeWaitMs() {
    std::lock_guard lock(mu_);
    if (!probe_) return -1;
    int64_t left = probe_->NextDeadline() - RealMs();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
  }

  // `callers_end`: the caller (or the BBS for him) ended the call, not the
  // program by its own hang-up.
  void DropCarrier(const char* why, bool callers_end = true) {
    {
      std::lock_guard lock(mu_);
      if (!carrier_.exchange(false)) return;
      probing_.store(false);
      probe_.reset();
      out_.Clear();
      control_.clear();
      out_count_.store(0);
    }
    if (TraceOn()) Trace("line %s carrier off: %s", name_.c_str(), why);
    UpdateModemLines();
    out_cv_.notify_all();
    if (callers_end && !opened_.load()) {
      unopened_end_due_ms_.store(SteadyMs() + kUnopenedCallEndMs);
      Wake();
    }
    NotifyEvent();
  }

  // On the reader thread: the time left before a call that ended unopened
  // is a break (-1: none pending), and the break when it is due.
  int UnopenedEndTimeoutMs() {
    int64_t due = unopened_end_due_ms_.load();
    if (due < 0) return -1;
    int64_t left = due - SteadyMs();
    if (left > 0) return static_cast<int>(left);
    unopened_end_due_ms_.store(-1);
    if (!opened_.load()) {
      if (TraceOn()) Trace("line %s: the call ended on a port no program opened: break", name_.c_str());
      RequestBreak();
    }
    return -1;
  }

  void ReadTtyFormat() {
    termios tio{};
    if (tcgetattr(fds_.in, &tio) != 0) return;
    static constexpr std::pair<speed_t, uint32_t> kRates[] = {
        {B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},
        {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}};
    for (auto [constant, rate] : kRates)
      if (cfgetospeed(&tio) == constant) format_.baud = rate;
  }

  void UpdateModemLines() {
    bool up = carrier_.load();
    uint8_t lines = up ? (kLineDcd | kLineDsr | kLineCts) : 0;
    if (fds_.tty_device && up) {
      int bits = 0;
      if (ioctl(fds_.in, TIOCMGET, &bits) == 0) {
        lines = (bits & TIOCM_CD ? kLineDcd : 0) | (bits & TIOCM_CTS ? kLineCts : 0) |
                (bits & TIOCM_DSR ? kLineDsr : 0) | (bits & TIOCM_RI ? kLineRi : 0);
        // A real modem hangs up by dropping DCD: that ends the call.
        if (had_dcd_ && !(bits & TIOCM_CD)) {
          modem_in_.store(lines);
          DropCarrier("DCD dropped");
          return;
        }
        if (bits & TIOCM_CD) had_dcd_ = true;
      }
    }
    if (modem_in_.exchange(lines) != lines) NotifyEvent();
  }

  void Run() {
    uint8_t buffer[kChunk];
    uint8_t outgoing[kChunk];
    while (!stop_.load()) {
      bool up = carrier_.load();
      pollfd fds[3];
      int count = 0;
      fds[count++] = {wake_fd_, POLLIN, 0};
      int in_slot = -1, out_slot = -1;
      bool want_in, want_out;
      {
        std::lock_guard lock(mu_);
        // The probe's answers are the line's, not the program's input: they
        // are read even while the program holds the caller back, as far as
        // the keys waiting with them fit.
        want_in = up && (!input_stopped_.load() || probing_.load()) && in_.Room() >= ReadChunk() &&
                  held_keys_.size() + kChunk <= kInCapacity;
        want_out = up && (!out_.Empty() || !control_.empty());
      }
      if (want_in || (up && fds_.pty_master)) {
        in_slot = count;
        fds[count++] = {fds_.in, static_cast<short>(want_in ? POLLIN : 0), 0};
      }
      if (want_out) {
        if (in_slot >= 0 && fds_.out == fds_.in) {
          fds[in_slot].events |= POLLOUT;
          out_slot = in_slot;
        } else {
          out_slot = count;
          fds[count++] = {fds_.out, POLLOUT, 0};
        }
      }
      int timeout = fds_.tty_device && up ? kModemPollMs : -1;
      if (int probe_ms = ProbeWaitMs(); probe_ms >= 0 && (timeout < 0 || probe_ms < timeout)) timeout = probe_ms;
      if (int unopened = UnopenedEndTimeoutMs(); unopened >= 0)
        timeout = timeout < 0 ? unopened : std::min(timeout, unopened);
      int ready = poll(fds, count, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        uint64_t drained;
        (void)!read(wake_fd_, &drained, sizeof drained);
      }
      if (hangup_signalled.load()) DropCarrier("SIGHUP");
      if (fds_.tty_device) UpdateModemLines();
      if (!carrier_.load()) continue;
      if (out_slot >= 0 && (fds[out_slot].revents & (POLLOUT | POLLERR | POLLHUP)))
        WriteSome(outgoing);
      if (in_slot >= 0 && (fds[in_slot].revents & (POLLIN | POLLERR | POLLHUP)) &&
          (!input_stopped_.load() || probing_.load()))
        ReadSome(buffer);
      TickProbe();
    }
  }

  void ReadSome(uint8_t* buffer) {
    // The reader thread and a wait at instant speed both read: one at a
    // time, so that the bytes keep their order.
    std::lock_guard reading(read_mu_);
    size_t chunk = ReadSize();
    ssize_t got = fds_.socket ? recv(fds_.in, buffer, chunk, MSG_DONTWAIT)
                              : read(fds_.in, buffer, chunk);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
      DropCarrier(got == 0 ? "end of input" : "read failed");
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (telnet_) {
        telnet_->Receive(buffer, static_cast<size_t>(got));
      } else if (fds_.tty_device) {
        DeliverMarked(buffer, static_cast<size_t>(got));
      } else {
        Deliver(buffer, static_cast<size_t>(got));
      }
      in_count_.store(in_.Count(), std::memory_order_relaxed);
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    AfterProbeSettled();
    NotifyEvent();
  }

  void WriteSome(uint8_t* outgoing) {
    size_t n;
    {
      std::lock_guard lock(mu_);
      n = out_.Peek(outgoing, kChunk);
      sending_ = n > 0;
    }
    if (n == 0) return;
    ssize_t sent = fds_.socket ? send(fds_.out, outgoing, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(fds_.out, outgoing, n);
    if (sent < 0) {
      {
        std::lock_guard lock(mu_);
        sending_ = false;
      }
      out_cv_.notify_all();
      if (errno != EAGAIN && errno != EINTR) DropCarrier("write failed");
      return;
    }
    {
      std::lock_guard lock(mu_);
      out_.Drop(static_cast<size_t>(sent));
      own_front_ -= std::min(own_front_, static_cast<size_t>(sent));
      if (telnet_) sent_scan_.Sent(outgoing, static_cast<size_t>(sent));
      sending_ = false;
      size_t moved = out_.Push(reinterpret_cast<const uint8_t*>(control_.data()), control_.size());
      control_.erase(0, moved);
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    out_cv_.notify_all();
    NotifyEvent();
  }

  const int index_;
  const std::string name_;
  const LineSettings settings_;
  const Fds fds_;
  int wake_fd_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::mutex read_mu_;  // held while a chunk is read and delivered
  std::condition_variable out_cv_;
  ByteRing in_;
  // Bytes of in_ with line status, by their place in the input stream.
  struct StatusMark {
    uint64_t at;
    uint8_t status;
  };
  std::deque<StatusMark> marks_;
  uint64_t in_pushed_ = 0, in_popped_ = 0;  // bytes through in_, under mu_
  TtyMarkParser tty_marks_;                  // a tty's input, under read_mu_
  serial_icounter_struct tty_counts_{};      // its driver's error counts
  ByteRing out_;
  std::string control_;
  std::unique_ptr<TelnetFilter> telnet_;
  TelnetOutputScan sent_scan_;
  bool sending_ = false;  // WriteSome is handing peeked bytes to the host
  // Written under mu_; the program's thread reads it unlocked only once
  // probing_ is false, which is stored after it.
  std::atomic<bool> utf8_{false};
  // charset=auto: the probe, while it runs or watches for late answers,
  // under mu_; the program's output is held while probing_.
  std::unique_ptr<CharsetProbe> probe_;
  std::atomic<bool> probing_{false};
  bool probe_settled_ = false;  // the waits are still to hear of it
  bool echo_offered_ = false;
  std::string held_keys_;       // typed during the probe
  size_t own_front_ = 0;        // queued bytes of the line's own, ahead of the program's
  Utf8Decoder decoder_;  // the caller's UTF-8 input, under mu_
  std::atomic<size_t> in_count_{0};
  std::atomic<size_t> out_count_{0};
  std::atomic<bool> carrier_{false};
  std::atomic<bool> input_stopped_{false};
  std::atomic<bool> opened_{false};  // a program has opened the port
  // When (SteadyMs) a call that ended unopened becomes a break; -1: none.
  std::atomic<int64_t> unopened_end_due_ms_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<uint8_t> modem_in_{0};
  LineFormat format_;
  bool dtr_ = false;
  bool rts_ = false;
  bool had_dcd_ = false;
};

struct LineState {
  std::array<std::unique_ptr<HostLine>, 8> lines;
  std::array<bool, 3> started_without{};  // standard descriptors closed at start
  std::array<bool, 8> no_line_said{};
  bool hangup_handler = false;
};
LineState line_state;

// A listening or connected socket's address.
bool Resolve(const LineSettings& settings, bool passive, addrinfo*& result, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  std::string port = std::to_string(settings.port);
  int rc = getaddrinfo(settings.host.c_str(), port.c_str(), &hints, &result);
  if (rc != 0) {
    error = "cannot resolve " + settings.host + ": " + gai_strerror(rc);
    return false;
  }
  return true;
}

void TuneSocket(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string AddressText(const sockaddr* address) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(address, address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
                  host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                        : std::string(host) + ":" + port;
}

// A break (Ctrl-C, SIGTERM) while a line waits for its caller is a person
// who wants out: the program ends at once, with the break's status, rather
// than after the wait.
void EndOnBreak(int fd_to_close) {
  if (!BreakPending()) return;
  close(fd_to_close);
  Halt(kBreakExitCode);
}

// Waits for one caller. False (with a message) when the port cannot be
// listened on; true with in = -1 when nobody called in time.
bool Listen(const std::string& name, const LineSettings& settings, HostLine::Fds& fds,
            std::string& error) {
  addrinfo* address = nullptr;
  if (!Resolve(settings, true, address, error)) return false;
  int listener = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 || bind(listener, address->ai_addr, address->ai_addrlen) != 0 ||
      listen(listener, 1) != 0) {
    error = "cannot listen on " + AddressText(address->ai_addr) + ": " + Errno();
    freeaddrinfo(address);
    if (listener >= 0) close(listener);
    return false;
  }
  freeaddrinfo(address);
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  std::fprintf(stderr, "%s: waiting for a caller on %s\n", name.c_str(),
               AddressText(reinterpret_cast<sockaddr*>(&bound)).c_str());
  std::fflush(stderr);
  int64_t deadline = RealMs() + int64_t{settings.wait_s} * 1000;
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    int64_t left = deadline - RealMs();
    if (left < 0) left = 0;
    int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kBreakCheckMs)));
    if (ready == 0 && left > 0) {
      EndOnBreak(listener);
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller >= 0) {
      TuneSocket(caller);
      fds.in = fds.out = caller;
      break;
    }
  }
  close(listener);
  fds.socket = true;
  return true;
}

bool Connect(const LineSettings& settings, HostLine::Fds& fds, std::string& error) {
  addrinfo* address = nullptr;
  if (!Resolve(settings, false, address, error)) return false;
  int fd = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = fd < 0 ? -1 : connect(fd, address->ai_addr, address->ai_addrlen);
  if (rc != 0 && fd >= 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int soerr = ETIMEDOUT;
    int64_t deadline = RealMs() + int64_t{settings.wait_s} * 1000;
    int ready = 0;
    for (int64_t left; ready == 0 && (left = deadline - RealMs()) > 0;) {
      ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kBreakCheckMs)));
      if (ready < 0 && errno == EINTR) ready = 0;
      if (ready == 0) EndOnBreak(fd);
    }
    if (ready == 1) {
      socklen_t size = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &size);
    }
    errno = soerr;
    rc = soerr == 0 ? 0 : -1;
  }
  if (rc != 0) {
    error = "cannot connect to " + AddressText(address->ai_addr) + ": " + Errno();
    freeaddrinfo(address);
    if (fd >= 0) close(fd);
    return false;
  }
  freeaddrinfo(address);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  TuneSocket(fd);
  fds.in = fds.out = fd;
  fds.socket = true;
  return true;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

// An inherited descriptor that is not a socket needs non-blocking reads and
// writes. A new open of the same file keeps the flag off the description
// that others (the BBS, the shell) share; where that is impossible the flag
// is set and put back at the end.
int NonBlockingCopy(int fd, int access, int& restore_flags) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int copy = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (copy >= 0) return copy;
  restore_flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, restore_flags | O_NONBLOCK);
  return fd;
}

bool Inherit(int in, int out, HostLine::Fds& fds) {
  fds.socket = IsSocket(in) && IsSocket(out);
  if (fds.socket) {
    fds.in = in;
    fds.out = out;
  } else if (in == out) {
    fds.in = fds.out = NonBlockingCopy(in, O_RDWR, fds.restore_in_flags);
  } else {
    fds.in = NonBlockingCopy(in, O_RDONLY, fds.restore_in_flags);
    fds.out = NonBlockingCopy(out, O_WRONLY, fds.restore_out_flags);
  }
  // Copies are ours to close; the inherited descriptors are the BBS's.
  fds.own_in = fds.in != in;
  fds.own_out = fds.out != out;
  return true;
}

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &tio);
}

bool OpenPty(const std::string& name, const LineSettings& settings, HostLine::Fds& fds,
             bool& connected, std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = "cannot make a pty: " + Errno();
    if (master >= 0) close(master);
    return false;
  }
  std::string path = ptsname(master);
  // The caller's side is a serial line, not a terminal: no echo, no line
  // editing, no newline translation.
  int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave >= 0) {
    MakeRaw(slave);
    close(slave);
  }
  std::fprintf(stderr, "%s: pty %s\n", name.c_str(), path.c_str());
  std::fflush(stderr);
  fds.in = fds.out = master;
  fds.pty_master = true;
  // The master reports a hang-up until the caller opens the other side.
  int64_t deadline = RealMs() + int64_t{settings.wait_s} * 1000;
  connected = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    poll(&p, 1, 0);
    if (!(p.revents & POLLHUP)) {
      connected = true;
      break;
    }
    if (RealMs() >= deadline) break;
    EndOnBreak(master);
    usleep(20000);
  }
  return true;
}

bool OpenTty(int index, const std::string& name, const LineSettings& settings, HostLine::Fds& fds,
             std::string& error) {
  int fd = open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + settings.device + ": " + Errno();
    return false;
  }
  // A file, /dev/null or /dev/zero would be read as the caller's input (or
  // an instant hang-up) without a word: only a terminal device is a line.
  if (!isatty(fd)) {
    close(fd);
    SettingError(name, "tty: takes a terminal device, a serial port such as /dev/ttyS0; " + settings.device +
                           " is not one");
  }
  int exclusive = 0;
  ioctl(fd, TIOCGEXCL, &exclusive);
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    error = settings.device + " is in use";
    close(fd);
    return false;
  }
  KeepTerminal(index, fd, /*made_exclusive=*/exclusive == 0);
  MakeRaw(fd);
  // Received errors come marked in the data (377 0 X), a break as 377 0 0,
  // so that they reach the UART's line status; parity is checked when the
  // frame has it.
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    tio.c_iflag |= PARMRK | INPCK;
    tio.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    tcsetattr(fd, TCSANOW, &tio);
  }
  fds.in = fds.out = fd;
  fds.tty_device = true;
  return true;
}

// The caller on standard input and output: both must be open, the one for
// reading and the other for writing. With standard output closed, the copy
// made for non-blocking writes would take descriptor 1 itself, and the line
// would write into its own input.
void CheckStdio(const std::string& name) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    int flags = fcntl(fd, F_GETFL);
    int access = flags & O_ACCMODE;
    bool usable = !line_state.started_without[fd] && flags >= 0 &&
                  (fd == STDIN_FILENO ? access != O_WRONLY : access != O_RDONLY);
    if (!usable) {
      SettingError(name, std::string("stdio takes the caller on standard input and output; standard ") +
                             (fd == STDIN_FILENO ? "input is not open for reading" : "output is not open for writing"));
    }
  }
}

void InstallHangupHandler() {
  if (line_state.hangup_handler) return;
  line_state.hangup_handler = true;
  AddHangUpListener(OnHangupSignal);
}

void BringUp(int index, const LineSettings& settings) {
  std::string name = "VPC_COM" + std::to_string(index + 1);
  HostLine::Fds fds;
  bool connected = true;
  std::string error;
  bool ok = false;
  switch (settings.transport) {
    case Transport::kTelnetListen:
    case Transport::kTcpListen:
      ok = Listen(name, settings, fds, error);
      connected = fds.in >= 0;
      if (ok && !connected)
        std::fprintf(stderr, "%s: no caller within %d s; carrier is off\n", name.c_str(),
                     settings.wait_s);
      break;
    case Transport::kTelnet:
    case Transport::kTcp:
      ok = Connect(settings, fds, error);
      break;
    case Transport::kFd:
      if (fcntl(settings.fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(settings.fd) + " is not open";
      } else {
        for (auto& other : line_state.lines)
          if (other && other->Settings().transport == Transport::kFd &&
              other->Settings().fd == settings.fd)
            error = "descriptor " + std::to_string(settings.fd) + " is already used by " +
                    other->Name();
        ok = error.empty() && Inherit(settings.fd, settings.fd, fds);
      }
      break;
    case Transport::kStdio:
      CheckStdio(name);
      for (auto& other : line_state.lines)
        if (other && other->Settings().transport == Transport::kStdio)
          error = "standard input and output are already used by " + other->Name();
      ok = error.empty() && Inherit(STDIN_FILENO, STDOUT_FILENO, fds);
      // A terminal on standard input (a package that runs doors on a pty)
      // is cooked: the caller's keys would be echoed, held for a line and
      // translated. Raw as a serial line is, modem control as it was, so
      // that a real line's carrier still hangs up (no CLOCAL).
      if (ok && isatty(fds.in) && KeepTerminal(index, fds.in, /*made_exclusive=*/false)) {
        termios raw = kept_terminals[index].saved;
        cfmakeraw(&raw);
        tcsetattr(fds.in, TCSANOW, &raw);
      }
      break;
    case Transport::kPty:
      ok = OpenPty(name, settings, fds, connected, error);
      break;
    case Transport::kTty:
      for (auto& other : line_state.lines)
        if (other && other->Settings().transport == Transport::kTty &&
            other->Settings().device == settings.device)
          error = settings.device + " is already used by " + other->Name();
      ok = error.empty() && OpenTty(index, name, settings, fds, error);
      break;
  }
  if (!ok) {
    std::fprintf(stderr, "%s: %s; COM%d has no line\n", name.c_str(), error.c_str(), index + 1);
    std::fflush(stderr);
    return;
  }
  // SIGHUP is the BBS saying that the caller is gone, whatever the line.
  InstallHangupHandler();
  // Urgent data is part of the caller's stream: a telnet client sends the
  // IAC of its "synch" that way, and left out of the stream the DM after it
  // would reach the program as data.
  if (fds.socket) {
    int one = 1;
    setsockopt(fds.in, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
  }
  // A pipe or terminal whose reader is gone must show as a lost carrier,
  // not end the program.
  if (!fds.socket) signal(SIGPIPE, SIG_IGN);
  line_state.lines[index] = std::make_unique<HostLine>(index, settings, fds, connected);
}

}  // namespace

std::optional<LineSettings> ParseLineSettings(std::string_view text, std::string* error) {
  LineSettings settings;
  std::string_view head = text.substr(0, text.find(','));
  std::string_view rest = head.size() < text.size() ? text.substr(head.size() + 1) : "";
  auto fail = [&](std::string why) -> std::optional<LineSettings> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  auto after = [&](std::string_view prefix, std::string_view& value) {
    if (!head.starts_with(prefix)) return false;
    value = head.substr(prefix.size());
    return true;
  };
  std::string_view value;
  int64_t number = 0;
  if (after("telnet-listen:", value) || after("tcp-listen:", value)) {
    settings.transport = head[1] == 'e' ? Transport::kTelnetListen : Transport::kTcpListen;
    std::string why;
    if (!ParseAddress(value, false, true, settings.host, settings.port, why))
      return fail(why.empty() ? "a listener takes [HOST:]PORT" : why);
  } else if (after("telnet:", value) || after("tcp:", value)) {
    settings.transport = head[1] == 'e' ? Transport::kTelnet : Transport::kTcp;
    std::string why;
    if (!ParseAddress(value, true, false, settings.host, settings.port, why))
      return fail(why.empty() ? "a connection takes HOST:PORT" : why);
  } else if (after("fd:", value)) {
    settings.transport = Transport::kFd;
    if (!ParseNumber(value, 0, 65535, number)) return fail("fd: takes a descriptor number");
    settings.fd = static_cast<int>(number);
  } else if (head == "stdio") {
    settings.transport = Transport::kStdio;
  } else if (head == "pty") {
    settings.transport = Transport::kPty;
  } else if (after("tty:", value)) {
    settings.transport = Transport::kTty;
    if (value.empty()) return fail("tty: takes a device path");
    settings.device = std::string(value);
  } else {
    return fail("unknown transport '" + std::string(head) + "'");
  }
  settings.telnet =
      settings.transport == Transport::kTelnetListen || settings.transport == Transport::kTelnet;
  // Every comma opens an option: "tcp-listen:0," and ",," are as wrong as
  // an unknown word, not quietly nothing.
  bool more = head.size() < text.size();
  while (more) {
    std::string_view option = rest.substr(0, rest.find(','));
    more = option.size() < rest.size();
    rest = more ? rest.substr(option.size() + 1) : "";
    if (option.empty()) return fail("an empty option");
    if (!ParseOption(option, settings)) return fail("unknown option '" + std::string(option) + "'");
  }
  return settings;
}

void StandardDescriptorsStartup() {
  for (int fd = 0; fd < 3; ++fd) {
    line_state.started_without[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    if (!line_state.started_without[fd]) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

Line* LineForCom(int n) {
  if (n < 1 || n > 8) return nullptr;
  return line_state.lines[n - 1].get();
}

std::string NoLineText(int n) {
  std::string com = "COM" + std::to_string(n);
  std::string name = "VPC_" + com;
  auto setting = SettingText(name.c_str());
  if (!setting || *setting == "none") return com + " has no line: set " + name;
  return com + " has no line: " + name + " could not be brought up";
}

void SayNoLine(int n) {
  if (n < 1 || n > 8 || LineForCom(n) || line_state.no_line_said[n - 1]) return;
  line_state.no_line_said[n - 1] = true;
  SayAfterScreen(NoLineText(n));
}

void CloseLines() {
  for (auto& line : line_state.lines) line.reset();
}

void LineStartup() {
  CloseLines();
  line_state.no_line_said = {};
  for (auto& fd : hangup_wake_fds) fd.store(-1);
  hangup_signalled.store(false);
  // Every value is checked before any line is brought up, so that a bad
  // setting stops the program before a caller is kept waiting.
  std::array<std::optional<LineSettings>, 8> wanted;
  for (int i = 0; i < 8; ++i) {
    std::string name = "VPC_COM" + std::to_string(i + 1);
    auto text = SettingText(name.c_str());
    if (!text || *text == "none") continue;
    std::string error;
    wanted[i] = ParseLineSettings(*text, &error);
    if (!wanted[i])
      SettingError(name,
                   error + "; takes none or TRANSPORT[,OPTION]..., where TRANSPORT is "
                           "telnet-listen:[HOST:]PORT, tcp-listen:[HOST:]PORT, telnet:HOST:PORT, "
                           "tcp:HOST:PORT, fd:N, stdio, pty or tty:DEVICE and OPTION is telnet, offer, "
                           "uart=8250b|16450|16550|16550a, wait=SECONDS, pace, "
                           "hangup-on-dtr=on|off or charset=cp437|utf8|auto");
  }
  for (int i = 0; i < 8; ++i)
    if (wanted[i]) BringUp(i, *wanted[i]);
  AtPcEnd(CloseLines);
  AtEmergencyEnd(GiveTerminalsBack);
}

}  // namespace pc
