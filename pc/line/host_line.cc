#include "pc/line/host_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "pc/clock/clock.h"
#include "pc/line/filter.h"
#include "pc/line/ring.h"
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

struct KeptTerminal {
  std::atomic<int> fd{-1};
  termios saved{};
  bool made_exclusive = false;
};
std::array<KeptTerminal, 8> kept_terminals;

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

// One line on host descriptors: a socket, a pty master, a tty, or standard
// input and output, with the filters of its options over them. The line
// itself is the transport: the reader thread, the bounded queues both
// ways, the modem lines, the carrier and the hang-up.
class HostLine final : public Line, public WaitClient, public LineEnds {
 public:
  HostLine(int index, LineSettings settings, HostFds fds, bool connected)
      : index_(index),
        name_("VPC_COM" + std::to_string(index + 1)),
        settings_(std::move(settings)),
        fds_(fds),
        in_(kInCapacity),
        out_(kOutCapacity) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    carrier_.store(connected && fds_.in >= 0);
    if (fds_.tty_device) ReadTtyFormat();
    // The filters serve a call: a line without one never speaks.
    if (carrier_.load()) {
      chain_ = BuildFilterChain(settings_, this);
      {
        std::lock_guard lock(mu_);
        chain_.Start();
        out_count_.store(out_.Count() + control_.size());
      }
      // What the filters open with (telnet's offers, the character-set
      // probe) goes out now, not once the reader thread has started: the
      // caller's first byte, which a loaded machine would otherwise hold
      // back by a thread's start.
      uint8_t outgoing[kChunk];
      WriteSome(outgoing);
    }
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

  // The chain's ends; mu_ is held.
  void ToProgram(const uint8_t* data, size_t n) override { in_pushed_ += in_.Push(data, n); }

  // A byte with line status (a break is a NUL with kLineBreak), in its
  // place among the data. A mark per byte stays small: it comes with a
  // two-byte command or a host's error mark.
  void ToProgramWithStatus(uint8_t byte, uint8_t status) override {
    if (in_.Push(&byte, 1) == 0) return;
    if (marks_.size() < kMarkLimit) marks_.push_back({in_pushed_, status});
    ++in_pushed_;
  }

  // What does not fit the ring waits behind it, in order: a reply sent
  // ahead would land inside a command or an escaped 255 already queued.
  // Write takes data only while nothing waits here.
  void ToWire(const uint8_t* data, size_t n) override {
    size_t pushed = control_.empty() ? out_.Push(data, n) : 0;
    if (pushed < n && control_.size() + (n - pushed) <= kControlLimit)
      control_.append(reinterpret_cast<const char*>(data) + pushed, n - pushed);
  }

  void MarkOwnFront() override {
    own_front_ = out_.Count();
    out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
  }

  void Released() override { released_ = true; }

  void EndCall(std::string why, bool quiet) override {
    if (end_call_) return;
    end_call_ = std::move(why);
    end_call_quiet_ = quiet;
  }

  // The reader thread serves the line; a wait has nothing to do here.
  void Serve(int64_t) override {}

  // At instant speed the program's thread takes what the host holds itself
  // before the PC's clock moves on, as the reader thread would.
  void TakeFromHost() override {
    if (!carrier_.load() || input_stopped_.load()) return;
    {
      std::lock_guard lock(mu_);
      if (!RoomForAChunk()) return;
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
      if (chain_.HoldsOutput()) return 0;
      was_empty = out_.Empty() && control_.empty();
      size_t room = control_.empty() ? out_.Room() : 0;
      taken = chain_.Send(data, n, room);
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    if (was_empty && taken) Wake();
    return taken;
  }

  size_t OutputRoom() const override {
    if (!carrier_.load(std::memory_order_relaxed)) return kOutCapacity;
    // The program's bytes wait until the caller's character set is known.
    if (chain_.HoldsOutput()) return 0;
    // One byte of the program's may take several on the wire (UTF-8, a
    // doubled 255): room for one byte is room for any.
    size_t widest = chain_.Widest();
    size_t queued = out_count_.load(std::memory_order_relaxed) + widest - 1;
    return queued >= kOutCapacity ? 0 : kOutCapacity - queued;
  }
  size_t OutputQueued() const override { return out_count_.load(std::memory_order_relaxed); }

  bool WaitOutput(size_t queued, int64_t timeout_ms) override {
    std::unique_lock lock(mu_);
    return out_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return !carrier_.load() || (!chain_.HoldsOutput() && out_.Count() + control_.size() <= queued);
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
    std::string own = queued.substr(0, own_front_);
    queued.erase(0, own_front_);
    std::string kept = own;
    chain_.KeepOnDiscard(own, queued, kept);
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
    if (!carrier_.load()) return;
    bool was_empty, sent;
    {
      std::lock_guard lock(mu_);
      was_empty = out_.Empty() && control_.empty();
      sent = chain_.SendBreak();
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    if (sent && was_empty) Wake();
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
  // filters above by at most their growth: room for a chunk is room for
  // what a read of one becomes.
  size_t ReadChunk() const { return kChunk; }
  // What a chunk read now becomes fits; mu_ is held.
  bool RoomForAChunk() const { return in_.Room() >= ReadChunk() && chain_.HeldInput() + kChunk <= kInCapacity; }
  size_t ReadSize() const { return kChunk - chain_.InputGrowth(); }

  void Wake() {
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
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
      chain_.Receive(bytes + start, i - start);
      ToProgramWithStatus(bytes[i], MarkedByteStatus(bytes[i], counts));
      start = i + 1;
    }
    chain_.Receive(bytes + start, count - start);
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

  // The filters' turn at their deadlines, on the reader thread.
  void TickFilters() {
    {
      std::lock_guard lock(mu_);
      if (chain_.NextDeadlineMs() < 0) return;
      chain_.Tick(RealMs());
      in_count_.store(in_.Count(), std::memory_order_relaxed);
    }
    AfterRelease();
  }

  // Wakes the program's waits for the output and keys a filter let go, and
  // ends a call that a filter refused.
  void AfterRelease() {
    bool released;
    std::optional<std::string> end_call;
    {
      std::lock_guard lock(mu_);
      released = std::exchange(released_, false);
      end_call.swap(end_call_);
    }
    if (end_call) {
      if (!end_call_quiet_) {
        std::fprintf(stderr, "%s: the connection is refused (%s); carrier is off\n", name_.c_str(), end_call->c_str());
        std::fflush(stderr);
      }
      if (fds_.socket) shutdown(fds_.in, SHUT_RDWR);
      DropCarrier(end_call->c_str());
    }
    if (!released) return;
    out_cv_.notify_all();
    NotifyEvent();
  }

  int FilterWaitMs() {
    std::lock_guard lock(mu_);
    int64_t due = chain_.NextDeadlineMs();
    if (due < 0) return -1;
    return static_cast<int>(std::clamp<int64_t>(due - RealMs(), 0, 60000));
  }

  // `callers_end`: the caller (or the BBS for him) ended the call, not the
  // program by its own hang-up.
  void DropCarrier(const char* why, bool callers_end = true) {
    {
      std::lock_guard lock(mu_);
      if (!carrier_.exchange(false)) return;
      chain_.CarrierLost();
      out_.Clear();
      control_.clear();
      out_count_.store(0);
    }
    if (TraceOn()) Trace("line %s carrier off: %s", name_.c_str(), why);
    UpdateModemLines();
    out_cv_.notify_all();
    if (callers_end && !opened_.load()) {
      unopened_end_due_ms_.store(RealMs() + kUnopenedCallEndMs);
      Wake();
    }
    NotifyEvent();
  }

  // On the reader thread: the time left before a call that ended unopened
  // is a break (-1: none pending), and the break when it is due.
  int UnopenedEndTimeoutMs() {
    int64_t due = unopened_end_due_ms_.load();
    if (due < 0) return -1;
    int64_t left = due - RealMs();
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
        want_in = up && (!input_stopped_.load() || chain_.AwaitsInput()) && RoomForAChunk();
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
      if (int filter_ms = FilterWaitMs(); filter_ms >= 0 && (timeout < 0 || filter_ms < timeout)) timeout = filter_ms;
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
          (!input_stopped_.load() || chain_.AwaitsInput()))
        ReadSome(buffer);
      TickFilters();
    }
  }

  void ReadSome(uint8_t* buffer) {
    // The reader thread and a wait at instant speed both read: one at a
    // time, so that the bytes keep their order.
    std::lock_guard reading(read_mu_);
    // The other reader may have filled the buffer since this one saw room:
    // a chunk read now would be cut at the buffer's end and lost.
    {
      std::lock_guard lock(mu_);
      if (!RoomForAChunk()) return;
    }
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
      // A tty's driver marks its errors in what it reads; on a telnet line
      // over a tty the marks go to telnet as they came.
      if (fds_.tty_device && !settings_.telnet) {
        DeliverMarked(buffer, static_cast<size_t>(got));
      } else {
        chain_.Receive(buffer, static_cast<size_t>(got));
      }
      in_count_.store(in_.Count(), std::memory_order_relaxed);
      out_count_.store(out_.Count() + control_.size(), std::memory_order_relaxed);
    }
    AfterRelease();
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
      chain_.Sent(outgoing, static_cast<size_t>(sent));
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
  const HostFds fds_;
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
  // Set before the reader thread starts, used under mu_ (but for the
  // filters' own atomics: HoldsOutput, Widest, AwaitsInput).
  FilterChain chain_;
  bool sending_ = false;  // WriteSome is handing peeked bytes to the host
  bool released_ = false;  // the waits are still to hear of it
  std::optional<std::string> end_call_;  // a filter's reason to end the call, still to act on
  bool end_call_quiet_ = false;
  size_t own_front_ = 0;   // queued bytes of the line's own, ahead of the program's
  std::atomic<size_t> in_count_{0};
  std::atomic<size_t> out_count_{0};
  std::atomic<bool> carrier_{false};
  std::atomic<bool> input_stopped_{false};
  std::atomic<bool> opened_{false};  // a program has opened the port
  // When (RealMs) a call that ended unopened becomes a break; -1: none.
  std::atomic<int64_t> unopened_end_due_ms_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<uint8_t> modem_in_{0};
  LineFormat format_;
  bool dtr_ = false;
  bool rts_ = false;
  bool had_dcd_ = false;
};

bool hangup_handler_installed = false;

}  // namespace

std::unique_ptr<Line> NewHostLine(int index, LineSettings settings, HostFds fds, bool connected) {
  return std::make_unique<HostLine>(index, std::move(settings), fds, connected);
}

bool KeepTerminal(int index, int fd, bool made_exclusive) {
  KeptTerminal& kept = kept_terminals[index];
  if (tcgetattr(fd, &kept.saved) != 0) return false;
  kept.made_exclusive = made_exclusive;
  kept.fd.store(fd);
  return true;
}

const termios& KeptTerminalSettings(int index) { return kept_terminals[index].saved; }

void GiveTerminalsBack() {
  for (KeptTerminal& kept : kept_terminals) {
    int fd = kept.fd.load();
    if (fd >= 0) Restore(fd, kept);
  }
}

void HangupStartup() {
  for (auto& fd : hangup_wake_fds) fd.store(-1);
  hangup_signalled.store(false);
}

void InstallHangupHandler() {
  if (hangup_handler_installed) return;
  hangup_handler_installed = true;
  AddHangUpListener(OnHangupSignal);
}

}  // namespace pc
