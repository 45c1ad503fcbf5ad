// comcat: a small terminal on the serial layer. Copies standard input to a
// port and what the port receives to standard output, until standard input
// ends (output then drains for up to 2 s) or the carrier drops (status 99).
//
//   comcat [--fossil | --uart] [--port N] [--baud B]
//
// --fossil (the default) goes through the FOSSIL driver, a block at a time
// each way (functions 18h and 19h); --uart drives the UART at the port's
// address on its interrupt, opened as the door kit opens its port: FIFO on,
// rings of 5000, RTS/CTS flow at 4000 and 500.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "comm/comm.h"
#include "pc/line/line.h"
#include "pc/pc.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
// The most that one turn of the copy loop moves each way, so that neither
// direction waits while the other keeps coming.
constexpr size_t kBatch = 16 * 1024;
constexpr int64_t kDrainUs = 2'000'000;
constexpr int64_t kIdleWaitUs = 100'000;
constexpr size_t kQueueBlock = 512;

struct Options {
  bool uart = false;
  int port = 1;
  int32_t baud = 0;
};

constexpr char kUsage[] = "usage: comcat [--fossil | --uart] [--port N] [--baud B]\n";

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "comcat: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void Help() {
  std::printf(
      "%s"
      "\n"
      "A terminal on the serial layer, for checking a line. Copies standard input to\n"
      "the port and what the port receives to standard output, byte for byte. What\n"
      "the port is wired to is set by VPC_COMn (n = the port), for example\n"
      "VPC_COM1=telnet-listen:2323 waits for a telnet caller on port 2323.\n"
      "\n"
      "  --fossil   reach the port through the FOSSIL driver (the default)\n"
      "  --uart     drive the UART at the port's address on its interrupt instead\n"
      "  --port N   COM1 to COM8 (default 1)\n"
      "  --baud B   set the line's speed (default: as the line is): on the FOSSIL\n"
      "             driver 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400; on\n"
      "             the UART 10 to 115200\n"
      "  --help     this text\n"
      "\n"
      "It ends when standard input ends (what is still on its way to the caller then\n"
      "drains for up to 2 s) or when the caller hangs up.\n"
      "\n"
      "Exit status:\n"
      "   0   standard input ended\n"
      "   1   the port could not be opened (the message says what to set), or\n"
      "       standard output failed\n"
      "   2   a bad option (a speed that cannot be set included), or a VPC_\n"
      "       setting that does not parse\n"
      "  99   the carrier was lost: the caller hung up\n"
      "\n"
      "Example:\n"
      "  # a serial line on a telnet port: connect with `telnet 127.0.0.1 2323`\n"
      "  VPC_COM1=telnet-listen:2323 build/tools/comcat/comcat --fossil\n",
      kUsage);
  std::exit(0);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto number = [&](long low, long high) {
      if (i + 1 >= argc) Usage("a number must follow " + std::string(arg));
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end || value < low || value > high)
        Usage(std::string(arg) + " takes " + std::to_string(low) + " to " + std::to_string(high));
      return value;
    };
    if (arg == "--help" || arg == "-h") {
      Help();
    } else if (arg == "--fossil") {
      options.uart = false;
    } else if (arg == "--uart") {
      options.uart = true;
    } else if (arg == "--port") {
      options.port = static_cast<int>(number(1, 8));
    } else if (arg == "--baud") {
      // The UART's range; the FOSSIL driver's few speeds lie within it.
      options.baud = static_cast<int32_t>(number(10, 115200));
    } else {
      Usage("unknown option " + std::string(arg));
    }
  }
  return options;
}

const char* Meaning(uint16_t status) {
  switch (status % comm::kReported) {
    case comm::kNoFossilDriver: return "no FOSSIL driver answers for the port: set VPC_FOSSIL=on";
    case comm::kNoMemory: return "not enough memory for a port record";
    case comm::kNoFreeEntry: return "no free registry entry";
    case comm::kNoUart: return "no UART at the port's address";
    case comm::kBadArgument: return "an argument that the layer cannot serve";
    case comm::kBadSpeed: return "a speed that the layer cannot set";
    case comm::kBadParity: return "a parity that the driver cannot set";
    case comm::kLineNotTaken: return "the driver did not take the line settings";
    default: return "unknown condition";
  }
}

// Standard input is no PC device: a helper thread reads it and wakes the
// program's waits when it has something.
struct StdinReader {
  std::mutex mu;
  std::condition_variable room;
  std::string data;
  bool ended = false;

  void Run() {
    char buffer[kChunk];
    for (;;) {
      {
        std::unique_lock lock(mu);
        room.wait(lock, [&] { return data.size() < kChunk; });
      }
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      std::lock_guard lock(mu);
      if (n <= 0) {
        ended = true;
        pc::NotifyEvent();
        return;
      }
      data.append(buffer, static_cast<size_t>(n));
      pc::NotifyEvent();
    }
  }
};

// On the FOSSIL driver the data moves in blocks: function 18h takes what the
// driver has received, 19h gives it what fits, neither waiting. One call a
// block, where GetChar costs two driver calls a byte (status, then
// receive) and PutChar one. The blocks pass through a buffer in PC memory,
// where the driver reads and writes them (ES:DI).
class FossilBlocks {
 public:
  static constexpr uint16_t kSize = 16 * 1024;

  // Null when no PC memory could be had; comcat then goes byte by byte.
  static std::unique_ptr<FossilBlocks> Make(uint8_t com_num) {
    uint16_t segment = pc::DosAllocate(kSize / 16);
    if (segment == 0) return nullptr;
    return std::unique_ptr<FossilBlocks>(new FossilBlocks(com_num, segment));
  }
  ~FossilBlocks() { pc::DosFree(segment_); }

  // Appends up to `most` received bytes to `out`; returns how many.
  size_t Read(std::string& out, size_t most) {
    uint16_t n = Call(kReadBlock, static_cast<uint16_t>(std::min<size_t>(most, kSize)));
    auto block = pc::MemSpan(segment_, 0, n);
    out.append(reinterpret_cast<const char*>(block.data()), block.size());
    return n;
  }

  // Hands the driver the first bytes of `bytes`; returns how many it took.
  size_t Write(std::string_view bytes) {
    auto n = static_cast<uint16_t>(std::min<size_t>(bytes.size(), kSize));
    auto block = pc::MemSpan(segment_, 0, n);
    std::memcpy(block.data(), bytes.data(), block.size());
    return Call(kWriteBlock, n);
  }

 private:
  static constexpr uint8_t kFossilInt = 0x14;
  static constexpr uint8_t kReadBlock = 0x18;
  static constexpr uint8_t kWriteBlock = 0x19;

  FossilBlocks(uint8_t com_num, uint16_t segment) : com_num_(com_num), segment_(segment) {}

  uint16_t Call(uint8_t function, uint16_t count) {
    pc::Registers regs;
    regs.ah = function;
    regs.dx = com_num_;
    regs.es = segment_;
    regs.di = 0;
    regs.cx = count;
    pc::Intr(kFossilInt, regs);
    return std::min(regs.ax, count);
  }

  uint8_t com_num_;
  uint16_t segment_;
};

// Standard output that fails (a full disk, a reader that has gone) would
// drop the caller's data without a word: it is said once, and comcat ends
// through its exit chain, which closes the port.
void WriteOut(std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "comcat: standard output: %s; the caller's data has nowhere to go\n",
                   std::strerror(errno));
      pc::Halt(1);
    }
  }
  out.clear();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  // Said before the line waits for a caller, not after one has called.
  if (!options.uart && options.baud && !comm::BaudCode(options.baud)) {
    std::fprintf(stderr,
                 "comcat: --baud %d: the FOSSIL driver cannot set that speed; it sets 300, 600, "
                 "1200, 2400, 4800, 9600, 19200 and 38400\n",
                 static_cast<int>(options.baud));
    return 2;
  }
  // Standard input and output carry the data, not the local screen.
  setenv("VPC_SCREEN", "none", 0);
  pc::PcStartup(argc, argv);
  comm::CommStartup();
  if (!pc::LineForCom(options.port)) {
    std::fprintf(stderr, "comcat: %s\n", pc::NoLineText(options.port).c_str());
    pc::Halt(1);
  }
  uint8_t com_num = static_cast<uint8_t>(options.port - 1);
  if (options.uart) {
    comm::InstallUartLayer();
    uint16_t base = comm::ComTable[com_num].Base;
    comm::DetectUart(base, false);
    if (!comm::FifoEnabled(base)) comm::SetFifo(base, true, 8);
  } else {
    comm::InstallFossilLayer();
  }

  comm::PortRec* port = nullptr;
  comm::DeviceLayer.Open(port, com_num, 5000, 5000);
  if (comm::CommStatus == 0 && options.baud) {
    comm::DeviceLayer.SetLine(port, options.baud, comm::kParityNone, 8, 1);
    if (uint16_t status = comm::CommStatus; status != 0) {
      comm::DeviceLayer.Close(port);
      comm::CommStatus = status;
    }
  }
  if (comm::CommStatus != 0 || !port) {
    uint16_t status = comm::CommStatus;
    std::fprintf(stderr, "comcat: cannot open COM%d: error %u (%s)\n", options.port, status, Meaning(status));
    // A speed that the layer refuses is the --baud option's fault.
    pc::Halt(status % comm::kReported == comm::kBadSpeed ? 2 : 1);
  }
  // The caller's modem lines stay up after the port closes, as a BBS wants.
  comm::ClearOptions(port, comm::kOptDropLinesOnClose);
  comm::SetDtr(port, true);
  comm::SetRts(port, true);
  comm::EnableHardwareFlow(port, 4000, 500, 10);
  // Standard input must keep being read while the caller holds output, so
  // sending never waits in the driver.
  comm::ClearOptions(port, comm::kOptFossilWaitForRoom);

  std::unique_ptr<FossilBlocks> blocks;
  if (!options.uart) blocks = FossilBlocks::Make(com_num);

  StdinReader input;
  std::thread reader([&] { input.Run(); });
  reader.detach();

  std::string pending;  // from standard input, not yet taken by the port
  std::string out;      // for standard output
  bool input_ended = false;
  int64_t drain_deadline = 0;
  for (;;) {
    bool moved = false;
    // What the port received, a batch at most. The UART layer delivers a
    // byte with a line error too, so it is asked first; the FOSSIL layer
    // answers both in one driver call.
    while (blocks && out.size() < kBatch) {
      if (blocks->Read(out, kBatch - out.size()) == 0) break;
      moved = true;
    }
    while (!blocks && out.size() < kBatch) {
      if (options.uart && !comm::DeviceLayer.CharReady(port)) break;
      uint8_t ch;
      comm::DeviceLayer.GetChar(port, ch);
      if (!options.uart && comm::CommStatus != 0) break;
      out.push_back(static_cast<char>(ch));
      moved = true;
    }
    if (!out.empty()) WriteOut(out);

    if (pending.empty() && !input_ended) {
      std::lock_guard lock(input.mu);
      pending.swap(input.data);
      input_ended = input.ended && pending.empty();
      input.room.notify_one();
    }
    // Without the wait-for-room option a PutChar that finds the driver's
    // buffer full says so instead of waiting: one driver call a byte rather
    // than a status call and a send.
    //
    // On the UART a block is queued with interrupts masked, as a terminal
    // program queues a block before it lets the interrupt service send it:
    // the service then sends the block from one interrupt, one byte per
    // transmit-empty cause, instead of taking one interrupt a byte.
    size_t sent = 0;
    size_t limit = std::min(pending.size(), kBatch);
    while (blocks && sent < limit) {
      size_t taken = blocks->Write(std::string_view(pending).substr(sent, limit - sent));
      if (taken == 0) break;
      sent += taken;
    }
    while (!blocks && sent < limit) {
      size_t block_end = std::min(limit, sent + kQueueBlock);
      pc::InterruptsMasked guard;
      for (; sent < block_end; ++sent) {
        comm::DeviceLayer.PutChar(port, static_cast<uint8_t>(pending[sent]));
        if (comm::CommStatus != 0) break;
      }
      if (sent < block_end) break;
    }
    if (sent) {
      pending.erase(0, sent);
      moved = true;
    }

    if (!comm::CarrierDetect(port)) {
      std::fprintf(stderr, "comcat: carrier lost on COM%d\n", options.port);
      pc::Halt(99);
    }
    if (input_ended && pending.empty()) {
      if (!drain_deadline) drain_deadline = pc::PcMicros() + kDrainUs;
      if ((port->OutCount == 0 && comm::TransmitterEmpty(port)) || pc::PcMicros() >= drain_deadline)
        break;
    }
    if (!moved) pc::WaitUntil(pc::PcMicros() + (drain_deadline ? 10'000 : kIdleWaitUs), true);
  }
  comm::DeviceLayer.Close(port);
  pc::Halt(0);
}
