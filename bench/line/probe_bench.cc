// What charset=auto costs the caller's first byte: the line connects to a
// caller on loopback, the program writes one byte as soon as the line is
// up, and the caller's clock runs from the line's start to that byte. The
// caller's terminal is libvterm in UTF-8 mode or as a code-page terminal,
// answering as soon as it has read, or a terminal that never answers. Raw
// TCP, and telnet with a libtelnet client that agrees to what the line
// offers and gives the terminal type "XTERM".
//
//   probe_bench [RUNS]   (default 21; the median and the best run count)
#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/line/loopback.h"
#include "pc/line/line.h"
#include "pc/rt/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Terminal { kUtf8, kCodePage, kSilent };

// The caller: reads what the line sends, lets its terminal answer, and
// notes when the program's byte has come.
class Caller {
 public:
  Caller(int fd, Terminal terminal, bool telnet) : fd_(fd), terminal_(terminal) {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, terminal == Terminal::kCodePage ? 0 : 1);
    vterm_output_set_callback(vt_, &Caller::OnAnswer, this);
    vterm_screen_reset(vterm_obtain_screen(vt_), 1);
    static const telnet_telopt_t kTelopts[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                               {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                               {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                               {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                               {-1, 0, 0}};
    if (telnet) telnet_ = telnet_init(kTelopts, &Caller::OnTelnet, 0, this);
  }
  ~Caller() {
    if (telnet_) telnet_free(telnet_);
    vterm_free(vt_);
  }

  // Until the program's byte has come; its time, or none after 5 s.
  Clock::time_point ReadUntilProgramByte() {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!got_byte_ && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      if (telnet_) {
        telnet_recv(telnet_, buffer, static_cast<size_t>(n));
      } else {
        Data(buffer, static_cast<size_t>(n));
      }
      // All that answers one read goes in one write, as telnet clients
      // send it: written piece by piece, Nagle's algorithm would hold the
      // later pieces for the line's delayed acknowledgement.
      if (!out_.empty()) (void)!write(fd_, out_.data(), out_.size());
      out_.clear();
    }
    return got_byte_ ? at_ : Clock::time_point{};
  }

 private:
  void Data(const char* bytes, size_t n) {
    // The program's byte, 'P', is the first of its kind the line sends.
    if (std::find(bytes, bytes + n, 'P') != bytes + n && !got_byte_) {
      at_ = Clock::now();
      got_byte_ = true;
    }
    if (terminal_ != Terminal::kSilent) vterm_input_write(vt_, bytes, n);
  }
  void Send(const char* bytes, size_t n) {
    if (telnet_) {
      telnet_send(telnet_, bytes, n);
    } else {
      out_.append(bytes, n);
    }
  }
  static void OnAnswer(const char* bytes, size_t n, void* self) { static_cast<Caller*>(self)->Send(bytes, n); }
  static void OnTelnet(telnet_t* telnet, telnet_event_t* event, void* self_ptr) {
    auto* self = static_cast<Caller*>(self_ptr);
    switch (event->type) {
      case TELNET_EV_DATA:
        self->Data(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_SEND:
        self->out_.append(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet, "XTERM");
        break;
      default:
        break;
    }
  }

  int fd_;
  Terminal terminal_;
  VTerm* vt_;
  telnet_t* telnet_ = nullptr;
  bool got_byte_ = false;
  Clock::time_point at_;
  std::string out_;
};

// Microseconds from the line's start to the caller's first byte of the
// program's.
double FirstByteUs(const std::string& options, Terminal terminal, bool telnet) {
  uint16_t port = 0;
  int listener = LoopbackListener(port);
  std::string setting = std::string(telnet ? "telnet" : "tcp") + ":127.0.0.1:" + std::to_string(port) + options;
  setenv("VPC_COM1", setting.c_str(), 1);
  Clock::time_point at;
  auto start = Clock::now();
  std::thread caller_side([&] {
    int caller = accept(listener, nullptr, nullptr);
    Caller caller_end(caller, terminal, telnet);
    at = caller_end.ReadUntilProgramByte();
    close(caller);
  });
  pc::LineStartup();
  pc::Line* line = pc::LineForCom(1);
  if (!line) {
    std::fprintf(stderr, "probe_bench: no line\n");
    std::exit(1);
  }
  const uint8_t byte = 'P';
  while (line->Write(&byte, 1) == 0) line->WaitOutput(0, 5);
  caller_side.join();
  pc::CloseLines();
  close(listener);
  if (at == Clock::time_point{}) {
    std::fprintf(stderr, "probe_bench: the program's byte never came\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(at - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  pc::SignalsStartup();
  struct Case {
    const char* name;
    const char* options;
    Terminal terminal;
  } cases[] = {
      {"charset=cp437 (no probe)", "", Terminal::kUtf8},
      {"charset=auto, UTF-8 terminal", ",charset=auto", Terminal::kUtf8},
      {"charset=auto, code-page terminal", ",charset=auto", Terminal::kCodePage},
      {"charset=auto, terminal that never answers", ",charset=auto", Terminal::kSilent},
  };
  std::printf("time from the line's start to the program's first byte at the caller, loopback, %d runs\n", runs);
  for (bool telnet : {false, true}) {
    double base_median = 0;
    for (const Case& c : cases) {
      // The silent terminal costs the whole wait each run: fewer of them.
      int n = c.terminal == Terminal::kSilent ? std::min(runs, 5) : runs;
      std::vector<double> us;
      for (int run = 0; run < n; ++run) us.push_back(FirstByteUs(c.options, c.terminal, telnet));
      std::sort(us.begin(), us.end());
      double median = us[us.size() / 2];
      if (c.terminal == Terminal::kUtf8 && !*c.options) base_median = median;
      std::printf("%-6s %-42s median %9.0f us  best %9.0f us", telnet ? "telnet" : "tcp", c.name, median, us[0]);
      if (*c.options) std::printf("  probe adds %9.0f us", median - base_median);
      std::printf("\n");
    }
  }
  return 0;
}
