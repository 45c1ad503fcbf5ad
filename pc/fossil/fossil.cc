#include "pc/fossil/fossil.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/line/line.h"
#include "pc/line/ring.h"
#include "pc/mem/mem.h"
#include "pc/rt/rt.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint16_t kInfoSize = 19;
constexpr char kDriverName[] = "vpc FOSSIL driver";
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// Output waits this long in the driver's buffer for more bytes before it
// goes to the line, so that a byte-at-a-time sender costs one host write per
// batch, not per byte.
constexpr int64_t kFlushDelayUs = 500;
// Input is fetched from the line when the driver's buffer is this empty, so
// a byte-at-a-time reader takes the line's lock once per batch.
constexpr size_t kFetchBelow = kFossilBufferSize / 2;
// A wait on the line's progress looks at it at least this often.
constexpr int64_t kLineWaitUs = 10'000;

// FOSSIL speed codes in bits 7-5 of the function 00h parameter.
constexpr uint32_t kCodeSpeed[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

uint8_t SpeedCode(uint32_t baud) {
  for (uint8_t code = 0; code < 8; ++code)
    if (kCodeSpeed[code] == baud) return code;
  return baud > 38400 ? 1 : 7;
}

struct FossilPort {
  Line* line = nullptr;
  ByteRing in{kFossilBufferSize};
  ByteRing out{kFossilBufferSize};
  bool overrun = false;
  uint8_t line_errors = 0;  // break, parity, framing: kLine* bits, until told
  uint8_t flow = 0;
  bool output_held = false;  // XOFF received
  bool xoff_sent = false;    // the caller is (or is about to be) told to stop
  // XON or XOFF for the caller that the line had no room for yet; 0 when
  // none waits.
  uint8_t flow_pending = 0;
  uint8_t parameters = 0;    // the last function 00h byte (speed code in 7-5)
  int64_t flush_due_us = INT64_MAX;
  // The last flush left bytes that the line could not take (XOFF, CTS low,
  // the line full). The line's progress, an XON and a CTS change are all
  // events, and every event serves the driver, which then tries again.
  bool stalled = false;
  bool dtr = false;
  // A program has called the driver for this port. The UART model at the
  // port's address shares the line: until then the driver leaves the
  // caller's input to it.
  bool in_use = false;
};

class Driver final : public WaitClient {
 public:
  void Serve(int64_t now_us) override;
  int64_t NextDeadline() const override;
};

struct FossilState {
  std::array<FossilPort, 8> ports;
  Driver driver;
  uint16_t name_segment = 0;
  bool installed = false;
};
FossilState fossil;

// Tries the waiting flow byte on the line; true when none waits any more.
bool SendPendingFlow(FossilPort& port) {
  if (port.flow_pending && port.line->Write(&port.flow_pending, 1) == 1) port.flow_pending = 0;
  return port.flow_pending == 0;
}

// Tells the caller to stop or to go on. A flow byte is never lost: one the
// line cannot take now waits and goes ahead of the driver's buffered output.
// XON and XOFF alternate, so a new one while the other still waits means
// the caller never heard the first: both are dropped.
void SendFlow(FossilPort& port, uint8_t byte) {
  port.xoff_sent = byte == kXoff;
  port.flow_pending = port.flow_pending ? 0 : byte;
  SendPendingFlow(port);
}

// Moves what the line has received into the driver's input buffer. With
// flow control for input (RTS/CTS, or XON/XOFF sent by the driver) it takes
// only what fits and the rest waits in the line, which stops reading: the
// caller is held back and nothing is lost. Without, what does not fit is
// dropped, as a UART overruns.
void FetchFromLine(FossilPort& port) {
  uint8_t chunk[4096];
  for (;;) {
    size_t want = sizeof chunk;
    if (port.flow & (kFlowRtsCts | kFlowSendXoff)) want = std::min(want, port.in.Room());
    if (want == 0) break;
    port.line_errors |= port.line->TakeStatus();
    size_t got = port.line->Read(chunk, want);
    if (got == 0) break;
    size_t kept = 0;
    for (size_t i = 0; i < got; ++i) {
      uint8_t byte = chunk[i];
      if (port.flow & kFlowObeyXoff) {
        if (byte == kXoff) { port.output_held = true; continue; }
        if (byte == kXon) { port.output_held = false; continue; }
      }
      chunk[kept++] = byte;
    }
    if (port.in.Push(chunk, kept) < kept) port.overrun = true;
  }
  if ((port.flow & kFlowSendXoff) && !port.xoff_sent && port.in.Count() >= kFossilBufferSize * 3 / 4)
    SendFlow(port, kXoff);
}

// Every status call fetches: the test for nothing to do stays small.
inline void Fetch(FossilPort& port) {
  if (port.in.Count() >= kFetchBelow || port.line->Available() == 0) {
    // While output is held the caller's XON must be seen, however much
    // input the program has left unread.
    if (!port.output_held || port.line->Available() == 0) return;
  }
  FetchFromLine(port);
}

// Hands the output buffer to the line, as much as it takes.
void Flush(FossilPort& port) {
  port.flush_due_us = INT64_MAX;
  bool flow_sent = SendPendingFlow(port);
  port.stalled = !port.out.Empty() || !flow_sent;
  if (port.out.Empty() || !flow_sent || port.output_held) return;
  if ((port.flow & kFlowRtsCts) && !(port.line->ModemStatus() & kLineCts)) return;
  size_t room = port.line->OutputRoom();
  if (room == 0) return;
  uint8_t chunk[kFossilBufferSize];
  size_t n = port.out.Peek(chunk, std::min(sizeof chunk, room));
  port.out.Drop(port.line->Write(chunk, n));
  port.stalled = !port.out.Empty();
}

void AfterTake(FossilPort& port) {
  if (port.xoff_sent && port.in.Count() <= kFossilBufferSize / 4) SendFlow(port, kXon);
}

void Driver::Serve(int64_t now_us) {
  for (FossilPort& port : fossil.ports) {
    if (!port.line) continue;
    if (port.in_use) Fetch(port);
    // A stalled port goes again once the line has room for all it holds,
    // so that a fast sender still hands the line large pieces; a waiting
    // flow byte goes at the first room.
    size_t room = port.stalled ? port.line->OutputRoom() : 0;
    bool line_ready = port.stalled && (room >= port.out.Count() || (port.flow_pending && room > 0));
    if (now_us >= port.flush_due_us || line_ready || port.out.Full()) Flush(port);
  }
}

int64_t Driver::NextDeadline() const {
  int64_t next = INT64_MAX;
  for (const FossilPort& port : fossil.ports)
    if (port.line && !port.out.Empty() && port.line->OutputRoom() > 0 && !port.output_held)
      next = std::min(next, port.flush_due_us);
  return next;
}

void Queue(FossilPort& port, uint8_t byte) {
  port.out.Push(byte);
  if (port.flush_due_us == INT64_MAX) port.flush_due_us = PcMicros() + kFlushDelayUs;
  if (port.out.Full()) Flush(port);
}

uint16_t Status(FossilPort& port) {
  Fetch(port);
  if (port.out.Full()) Flush(port);
  uint8_t ah = 0;
  if (!port.in.Empty()) ah |= kFossilInputReady;
  if (port.overrun) ah |= kFossilInputOverrun;
  port.overrun = false;
  // The line's errors in the BIOS's line status places, told once.
  if (port.line_errors & kLineParityError) ah |= kFossilParityError;
  if (port.line_errors & kLineFramingError) ah |= kFossilFramingError;
  if (port.line_errors & kLineBreak) ah |= kFossilBreak;
  port.line_errors = 0;
  if (!port.out.Full()) ah |= kFossilOutputRoom;
  if (port.out.Empty() && port.line->OutputQueued() == 0) ah |= kFossilOutputEmpty;
  uint8_t al = kFossilAlwaysSet;
  if (port.line->Carrier()) al |= kFossilCarrier;
  return static_cast<uint16_t>(ah << 8 | al);
}

// Sleeps until the port has what `ready` asks for, the carrier is gone or
// the blocking limit passes. True when ready.
template <typename Ready>
bool Block(FossilPort& port, Ready ready) {
  if (ready()) return true;
  int64_t deadline = PcMicros() + kFossilBlockingWaitUs;
  for (;;) {
    Fetch(port);
    if (ready()) return true;
    if (!port.line->Carrier() || PcMicros() >= deadline) return false;
    Flush(port);
    WaitUntil(deadline, true);
  }
}

// Sleeps until `ready`, the carrier is gone, or the line has not moved
// for the blocking limit, for a wait that the line's progress ends. The
// line drains in real time whatever the PC's clock does, so the limit is
// counted in real time, from the line's last progress: at instant speed
// the clock jumps at every wait and would end it on a caller still reading.
template <typename Ready>
bool BlockOnLine(FossilPort& port, Ready ready) {
  using Steady = std::chrono::steady_clock;
  constexpr auto kLimit = std::chrono::microseconds(kFossilBlockingWaitUs);
  auto deadline = Steady::now() + kLimit;
  size_t unsent = SIZE_MAX;
  for (;;) {
    Fetch(port);
    Flush(port);
    if (ready()) return true;
    if (!port.line->Carrier()) return false;
    size_t left = port.out.Count() + port.line->OutputQueued();
    if (left < unsent) deadline = Steady::now() + kLimit;
    unsent = left;
    if (Steady::now() >= deadline) return false;
    WaitUntil(PcMicros() + kLineWaitUs, true);
  }
}

void SetParameters(FossilPort& port, uint8_t parameters) {
  port.parameters = parameters;
  LineFormat format;
  format.baud = kCodeSpeed[parameters >> 5];
  format.data_bits = static_cast<uint8_t>(5 + (parameters & 0x03));
  format.stop_bits = parameters & 0x04 ? 2 : 1;
  static constexpr char kParity[4] = {'N', 'O', 'N', 'E'};
  format.parity = kParity[(parameters >> 3) & 0x03];
  port.line->SetFormat(format);
}

void WriteInfo(FossilPort& port, Registers& regs) {
  uint8_t block[kInfoSize] = {};
  auto put16 = [&](size_t offset, uint16_t value) {
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
  };
  put16(0x00, kInfoSize);
  block[0x02] = kFossilRevision;
  block[0x03] = 1;  // the driver's own revision
  put16(0x04, 0);
  put16(0x06, fossil.name_segment);
  put16(0x08, kFossilBufferSize);
  put16(0x0A, static_cast<uint16_t>(port.in.Room()));
  put16(0x0C, kFossilBufferSize);
  put16(0x0E, static_cast<uint16_t>(port.out.Room()));
  block[0x10] = 80;
  block[0x11] = 25;
  block[0x12] = port.parameters & 0xE0;
  uint16_t n = std::min<uint16_t>(regs.cx, kInfoSize);
  std::span<uint8_t> target = MemSpan(regs.es, regs.di, n);
  std::memcpy(target.data(), block, target.size());
  regs.ax = static_cast<uint16_t>(target.size());
}

void Int14(Registers& regs) {
  if (regs.dx >= fossil.ports.size()) return;
  if (!fossil.ports[regs.dx].line) {
    if (regs.ah == 0x04 || regs.ah == 0x1C) SayNoLine(regs.dx + 1);
    return;
  }
  FossilPort& port = fossil.ports[regs.dx];
  port.in_use = true;
  Line& line = *port.line;
  line.MarkOpened();
  switch (regs.ah) {
    case 0x00:
      SetParameters(port, regs.al);
      regs.ax = Status(port);
      break;
    case 0x01: {
      uint8_t byte = regs.al;
      bool room = !port.out.Full() || BlockOnLine(port, [&] { return !port.out.Full(); });
      if (room) Queue(port, byte);
      regs.ax = Status(port);
      if (!room && line.Carrier()) regs.ah |= kFossilTimedOut;
      break;
    }
    case 0x02:
      if (Block(port, [&] { return !port.in.Empty(); })) {
        regs.ax = port.in.PopFront();
        AfterTake(port);
      } else {
        regs.ah = kFossilReceiveFailed;
      }
      break;
    case 0x03:
      regs.ax = Status(port);
      break;
    case 0x04:
      regs.ax = kFossilSignature;
      regs.bl = kHighestFunction;
      regs.bh = kFossilRevision;
      port.dtr = true;
      line.SetModemControl(true, true);
      break;
    case 0x05:
      Flush(port);
      break;
    case 0x06:
      port.dtr = regs.al & 1;
      line.SetModemControl(port.dtr, true);
      break;
    case 0x07:
      regs.al = 0x1C;
      regs.ah = 18;
      regs.dx = 55;
      break;
    case 0x08:
      BlockOnLine(port, [&] { return port.out.Empty() && line.OutputQueued() == 0; });
      break;
    case 0x09:
      // What the line still holds has not reached the caller either.
      port.out.Clear();
      line.DiscardOutput();
      port.flush_due_us = INT64_MAX;
      port.stalled = port.flow_pending != 0;
      break;
    case 0x0A:
      port.in.Clear();
      port.overrun = false;
      AfterTake(port);
      break;
    case 0x0B:
      if (port.out.Full()) Flush(port);
      if (port.out.Full()) {
        regs.ax = 0;
      } else {
        Queue(port, regs.al);
        regs.ax = 1;
      }
      break;
    case 0x0C:
      if (port.in.Empty()) Fetch(port);
      regs.ax = port.in.Empty() ? 0xFFFF : port.in.Front();
      break;
    case 0x0F:
      port.flow = regs.al & (kFlowObeyXoff | kFlowRtsCts | kFlowSendXoff);
      // The driver holds only its own buffer back; on a real serial line
      // the device's RTS and CTS must do the rest.
      line.SetHardwareFlow(port.flow & kFlowRtsCts);
      if (!(port.flow & kFlowObeyXoff)) port.output_held = false;
      // A caller told to stop would otherwise never hear that it may go on.
      if (!(port.flow & kFlowSendXoff) && port.xoff_sent) SendFlow(port, kXon);
      break;
    // 0Dh to 17h lie inside the range that 04h claims; the keyboard,
    // screen, watchdog, timer-chain and reboot services are not offered, and
    // each answers as a driver without it: no key (AX FFFFh for 0Dh and
    // 0Eh), no Ctrl-C or Ctrl-K seen (10h: AX 0), no tick function added
    // (16h: AX FFFFh). 11h to 15h and 17h have no results.
    case 0x0D:
    case 0x0E:
    case 0x16:
      regs.ax = 0xFFFF;
      break;
    case 0x10:
      regs.ax = 0;
      break;
    case 0x18: {  // read a block: ES:DI, CX bytes at most, without waiting
      if (port.in.Empty()) Fetch(port);
      std::span<uint8_t> target = MemSpan(regs.es, regs.di, regs.cx);
      regs.ax = static_cast<uint16_t>(port.in.Pop(target.data(), target.size()));
      AfterTake(port);
      break;
    }
    case 0x19: {  // write a block: ES:DI, CX bytes at most, without waiting
      if (port.out.Room() < regs.cx) Flush(port);
      std::span<uint8_t> source = MemSpan(regs.es, regs.di, regs.cx);
      size_t taken = port.out.Push(source.data(), source.size());
      if (taken && port.flush_due_us == INT64_MAX) port.flush_due_us = PcMicros() + kFlushDelayUs;
      if (port.out.Full()) Flush(port);
      regs.ax = static_cast<uint16_t>(taken);
      break;
    }
    case 0x1A:
      if (regs.al & 1) line.SendBreak();
      break;
    case 0x1B:
      WriteInfo(port, regs);
      break;
    default:
      break;
  }
}

// At program end the driver is still resident: what it holds keeps going
// out until it is gone, the caller hangs up, or the limit passes. Real time,
// since the PC's clock may be running instantly.
void DrainAtEnd() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFossilEndDrainMs);
  auto left_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  for (FossilPort& port : fossil.ports) {
    if (!port.line || !port.in_use) continue;
    for (;;) {
      // Nobody reads the input any more, but the caller's XON must get in.
      port.in.Clear();
      Fetch(port);
      Flush(port);
      if (port.out.Empty() || !port.line->Carrier() || left_ms() <= 0) break;
      if (port.output_held || ((port.flow & kFlowRtsCts) && !(port.line->ModemStatus() & kLineCts))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(10, left_ms())));
      } else {
        port.line->WaitOutput(0, left_ms());
      }
    }
    if (left_ms() > 0) port.line->WaitOutput(0, left_ms());
  }
}

}  // namespace

void FossilStartup() {
  if (fossil.installed) RemoveWaitClient(&fossil.driver);
  fossil.installed = false;
  for (int i = 0; i < 8; ++i) {
    fossil.ports[i] = FossilPort{};
    fossil.ports[i].line = LineForCom(i + 1);
    if (fossil.ports[i].line) {
      LineFormat format = fossil.ports[i].line->Format();
      uint8_t parity = format.parity == 'O' ? 1 : format.parity == 'E' ? 3 : 0;
      fossil.ports[i].parameters = static_cast<uint8_t>(
          SpeedCode(format.baud) << 5 | parity << 3 | (format.stop_bits == 2 ? 4 : 0) |
          (std::clamp<int>(format.data_bits, 5, 8) - 5));
    }
  }
  bool on = SettingChoice("VPC_FOSSIL", {"on", "off"}, "on") == "on";
  if (!on) return;
  // The driver's name lives in PC memory, where the information block's
  // far pointer can reach it.
  fossil.name_segment = DosAllocate((sizeof kDriverName + 15) / 16);
  if (fossil.name_segment) {
    std::span<uint8_t> name = MemSpan(fossil.name_segment, 0, sizeof kDriverName);
    std::memcpy(name.data(), kDriverName, name.size());
  }
  SetIntVec(0x14, Int14);
  AddWaitClient(&fossil.driver);
  fossil.installed = true;
  AtPcEnd(DrainAtEnd);
}

}  // namespace pc
