#include "pc/uart/uart.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/mem/mem.h"
#include "pc/pic/pic.h"
#include "pc/rt/rt.h"
#include "pc/settings/settings.h"

namespace pc {

namespace {

constexpr int64_t kNever = INT64_MAX;
constexpr size_t kFifoSize = 16;
constexpr uint8_t kTriggerLevels[4] = {1, 4, 8, 14};

// The line behind the UART plays the modem. Its output buffer is the
// modem's: CTS drops when the bytes waiting there pass the high mark and
// comes back below the low one, so a program that watches CTS never sends
// more than the line holds, and THR still empties at every character time.
constexpr size_t kCtsHighMark = 32 * 1024;
constexpr size_t kCtsLowMark = 8 * 1024;
// Bytes the shift register has sent wait here and go to the line in
// batches: one host write per batch rather than per byte.
constexpr size_t kSendBatch = 4096;
constexpr int64_t kSendDelayUs = 500;
// What the line could not take beyond this is lost, as a modem's buffer
// overflows when nothing watches CTS.
constexpr size_t kSendLimit = 64 * 1024;
// Received bytes are fetched from the line a chunk at a time.
constexpr size_t kFetchChunk = 4096;
// Without pace a read of RBR refills the FIFO at once, so an interrupt
// handler that empties the FIFO in one pass (as the serial layer's does)
// would never end while the caller kept sending: the program would not run
// again until the caller paused. On a real line the handler reads faster
// than bytes arrive. So while a hardware handler runs, the line hands over
// at most this many bytes; the rest arrive once it has returned. A handler
// whose program holds the caller back by RTS stops well before.
constexpr size_t kHandlerPassLimit = kFetchChunk;
// The 16550A's character time-out: data waiting, no read and no new byte
// for about four character times.
constexpr int kTimeoutChars = 4;
// How late a paced THR refill may come and still follow the last byte on
// the frame clock: a loaded host leaves a process unscheduled for some
// milliseconds. The bytes owed then go out at once, so over any stretch
// longer than this the speed is the frame's.
constexpr int64_t kCatchUpUs = 20000;
// At program end, what the UART still holds goes to the caller for at most
// this long.
constexpr int64_t kEndDrainMs = 2000;

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kBiosComTable = 0x0000;

class Uart final : public PortDevice, public WaitClient {
 public:
  Uart(int com, UartModel model, uint16_t base, int irq);
  ~Uart() override;

  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  void Serve(int64_t now_us) override;
  int64_t NextDeadline() const override;
  // Program end: everything sent so far goes to the line.
  void DrainAtEnd();

 private:
  Line* TheLine() const { return LineForCom(com_); }
  bool Fifo() const { return model_ == UartModel::k16550A && fifo_on_; }
  size_t RxCapacity() const { return Fifo() ? kFifoSize : 1; }
  size_t TxCapacity() const { return Fifo() ? kFifoSize : 1; }
  bool Loopback() const { return mcr_ & kMcrLoopBit; }
  // A divisor of 0 counts as 65536, the latch's wrap.
  uint32_t Divisor() const {
    uint32_t divisor = dll_ | dlm_ << 8;
    return divisor ? divisor : 0x10000;
  }
  double CharUs() const;
  // A frame in whole microseconds, rounded: the frame clock counts in them.
  int64_t FrameUs() const { return std::llround(CharUs()); }

  uint8_t Lsr() const {
    return (rx_count_ ? kLsrDataReady : 0) | lsr_errors_ | (tx_count_ == 0 ? kLsrThrEmpty : 0) |
           (tx_count_ == 0 && !tsr_busy_ ? kLsrTsrEmpty : 0);
  }
  // The one function that recomputes IIR and the interrupt line.
  void Update();
  void UpdateModemInputs();
  void Engage();
  void LineControlChanged(uint8_t old_lcr);
  void ModemControlChanged(uint8_t old_mcr);

  // Receive side.
  bool RxSourceReady();
  uint8_t RxTake();
  void Receive(uint8_t byte);
  void FillUnpaced();
  void ClearRx() { rx_count_ = 0, rx_head_ = 0, timeout_pending_ = false; }

  // Transmit side.
  void WriteThr(uint8_t value);
  void StartShift(int64_t start_us);
  void ShiftDone();
  void Emit(uint8_t byte);
  void SendBatch();

  const int com_;
  const UartModel model_;
  const int irq_;
  const bool pace_;
  const bool tty_;  // the device's own modem lines
  PortClaim claim_;

  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
  uint8_t iir_ = kIirNoInterrupt;
  uint8_t lsr_errors_ = 0;
  uint8_t rbr_last_ = 0;
  uint8_t last_lsr_ = 0;
  bool fifo_on_ = false;
  uint8_t trigger_ = 1;
  bool irq_up_ = false;
  bool engaged_ = false;

  std::array<uint8_t, kFifoSize> rx_{};
  size_t rx_head_ = 0, rx_count_ = 0;
  bool timeout_pending_ = false;
  bool rx_touched_ = false;
  int64_t rx_activity_us_ = 0;
  int64_t rx_next_us_ = kNever;  // paced: when the next byte has arrived
  std::array<uint8_t, kFetchChunk> fetched_{};
  size_t fetched_pos_ = 0, fetched_len_ = 0;
  size_t handler_pass_taken_ = 0;  // unpaced bytes given while a handler ran

  std::array<uint8_t, kFifoSize> tx_{};
  size_t tx_head_ = 0, tx_count_ = 0;
  bool thre_pending_ = false;
  bool tsr_busy_ = false;
  uint8_t tsr_byte_ = 0;
  bool tsr_sent_ = false;  // already handed to the line, ahead of a break
  int64_t tsr_done_us_ = 0;
  std::vector<uint8_t> sent_;
  size_t sent_pos_ = 0;
  int64_t send_due_us_ = kNever;
  bool cts_room_ = true;
};

Uart::Uart(int com, UartModel model, uint16_t base, int irq)
    : com_(com), model_(model), irq_(irq), pace_(LineForCom(com)->Settings().pace),
      tty_(LineForCom(com)->Settings().transport == Transport::kTty),
      claim_(base, kUartPorts, this) {
  Line* line = TheLine();
  LineFormat format = line->Format();
  uint32_t divisor = std::clamp<uint32_t>(kUartClock / std::max<uint32_t>(format.baud, 1), 1, 0xFFFF);
  dll_ = static_cast<uint8_t>(divisor);
  dlm_ = static_cast<uint8_t>(divisor >> 8);
  lcr_ = 0x03;  // 8N1
  mcr_ = kMcrDtrBit | kMcrRtsBit | kMcrOut2Bit;
  sent_.reserve(kSendBatch * 2);
  UpdateModemInputs();
  msr_ &= ~(kMsrDeltaCts | kMsrDeltaDsr | kMsrRiEnded | kMsrDeltaDcd);
  AddWaitClient(this);
  Update();
}

Uart::~Uart() {
  RemoveWaitClient(this);
  if (irq_up_) SetIrqLine(irq_, false);
}

double Uart::CharUs() const {
  int data_bits = 5 + (lcr_ & kLcrWordLengthMask);
  double stop_bits = !(lcr_ & kLcrTwoStopBits) ? 1 : data_bits == 5 ? 1.5 : 2;
  double bits = 1 + data_bits + (lcr_ & kLcrParityOn ? 1 : 0) + stop_bits;
  return bits * 1e6 * Divisor() / kUartClock;
}

void Uart::Update() {
  uint8_t cause = kIirNoInterrupt;
  if ((ier_ & kIerLineStatus) && lsr_errors_) {
    cause = kIirLineStatus;
  } else if ((ier_ & kIerReceived) && rx_count_ >= (Fifo() ? trigger_ : 1)) {
    cause = kIirReceived;
  } else if ((ier_ & kIerReceived) && timeout_pending_) {
    cause = kIirTimeout;
  } else if ((ier_ & kIerTransmitEmpty) && thre_pending_) {
    cause = kIirTransmitEmpty;
  } else if ((ier_ & kIerModemStatus) && (msr_ & 0x0F)) {
    cause = kIirModemStatus;
  }
  uint8_t fifo_bits = 0;
  if (fifo_on_ && model_ == UartModel::k16550A) fifo_bits = kIirFifoPresent | kIirFifoUsable;
  if (fifo_on_ && model_ == UartModel::k16550) fifo_bits = kIirFifoPresent;
  iir_ = cause | fifo_bits;
  // On a PC, OUT2 gates the UART's interrupt output onto the bus.
  bool up = cause != kIirNoInterrupt && (mcr_ & kMcrOut2Bit);
  if (up != irq_up_) {
    irq_up_ = up;
    SetIrqLine(irq_, up);
  }
}

void Uart::UpdateModemInputs() {
  uint8_t lines;
  if (Loopback()) {
    lines = (mcr_ & kMcrRtsBit ? kMsrCtsBit : 0) | (mcr_ & kMcrDtrBit ? kMsrDsrBit : 0) |
            (mcr_ & kMcrOut1Bit ? kMsrRiBit : 0) | (mcr_ & kMcrOut2Bit ? kMsrDcdBit : 0);
  } else if (Line* line = TheLine()) {
    size_t queued = line->OutputQueued() + (sent_.size() - sent_pos_);
    if (queued >= kCtsHighMark) cts_room_ = false;
    if (queued <= kCtsLowMark) cts_room_ = true;
    if (tty_) {
      lines = line->ModemStatus() & (kLineDcd | kLineDsr | kLineRi | kLineCts);
      if (!cts_room_) lines &= ~kLineCts;
    } else {
      lines = (line->Carrier() ? kLineDcd : 0) | kLineDsr | (cts_room_ ? kLineCts : 0);
    }
  } else {
    lines = 0;
  }
  uint8_t old = msr_;
  uint8_t deltas = old & 0x0F;
  if ((old ^ lines) & kMsrCtsBit) deltas |= kMsrDeltaCts;
  if ((old ^ lines) & kMsrDsrBit) deltas |= kMsrDeltaDsr;
  if ((old & kMsrRiBit) && !(lines & kMsrRiBit)) deltas |= kMsrRiEnded;
  if ((old ^ lines) & kMsrDcdBit) deltas |= kMsrDeltaDcd;
  msr_ = lines | deltas;
}

// The line is shared with the FOSSIL driver: the UART takes its input and
// drives its DTR and RTS only once a program talks to the UART.
void Uart::Engage() {
  engaged_ = true;
  if (Line* line = TheLine(); line && !Loopback()) {
    line->SetModemControl(mcr_ & kMcrDtrBit, mcr_ & kMcrRtsBit);
    line->SetInputStopped(!(mcr_ & kMcrRtsBit));
  }
}

uint8_t Uart::Read(uint16_t offset) {
  if (!engaged_) Engage();
  // Only reads that clear a cause recompute the interrupt state: a status
  // poll is the commonest access there is.
  switch (offset) {
    case kUartData: {
      if (lcr_ & kLcrDlab) return dll_;
      if (rx_count_ > 0) {
        rbr_last_ = rx_[rx_head_];
        rx_head_ = (rx_head_ + 1) % kFifoSize;
        --rx_count_;
      }
      timeout_pending_ = false;
      rx_touched_ = true;
      if (!pace_) FillUnpaced();
      Update();
      return rbr_last_;
    }
    case kUartIer:
      return lcr_ & kLcrDlab ? dlm_ : ier_;
    case kUartIir: {
      uint8_t value = iir_;
      // Reading IIR acknowledges a THR-empty interrupt that it reports.
      if ((value & kIirCauseMask) == kIirTransmitEmpty) {
        thre_pending_ = false;
        Update();
      }
      return value;
    }
    case kUartLcr:
      return lcr_;
    case kUartMcr:
      return mcr_;
    case kUartLsr: {
      uint8_t value = Lsr();
      // With pace, a poll that sees the transmitter still busy a second time
      // waits for the shift register's end, as a poll of the BIOS tick
      // count waits for the next tick: the host sleeps instead of spinning,
      // and at instant speed the PC's clock moves on, so no wait for THR
      // or the transmitter to empty can hang.
      if (pace_ && tsr_busy_ && value == last_lsr_) {
        WaitUntil(tsr_done_us_);
        value = Lsr();
      }
      last_lsr_ = value;
      if (lsr_errors_) {
        lsr_errors_ = 0;
        Update();
      }
      return value;
    }
    case kUartMsr: {
      UpdateModemInputs();
      uint8_t value = msr_;
      msr_ &= 0xF0;
      Update();
      return value;
    }
    default:
      // The 8250B has no scratch register: the read floats.
      return model_ == UartModel::k8250B ? 0xFF : scr_;
  }
}

void Uart::Write(uint16_t offset, uint8_t value) {
  if (!engaged_) Engage();
  switch (offset) {
    case kUartData:
      if (lcr_ & kLcrDlab) {
        uint8_t old = lcr_;
        dll_ = value;
        LineControlChanged(old);
      } else {
        WriteThr(value);
      }
      break;
    case kUartIer:
      if (lcr_ & kLcrDlab) {
        uint8_t old = lcr_;
        dlm_ = value;
        LineControlChanged(old);
        break;
      }
      ier_ = value & 0x0F;
      // Every write that enables the THR-empty interrupt while THR is empty
      // raises it again.
      if ((ier_ & kIerTransmitEmpty) && tx_count_ == 0) thre_pending_ = true;
      break;
    case kUartFcr:
      if (model_ != UartModel::k16550 && model_ != UartModel::k16550A) break;
      if (bool on = value & kFcrEnable; on != fifo_on_) {
        fifo_on_ = on;
        ClearRx();
        tx_count_ = tx_head_ = 0;
      }
      if (value & kFcrClearReceive) ClearRx();
      if (value & kFcrClearTransmit) tx_count_ = tx_head_ = 0;
      trigger_ = kTriggerLevels[(value & kFcrTriggerMask) >> 6];
      break;
    case kUartLcr: {
      uint8_t old = lcr_;
      lcr_ = value;
      LineControlChanged(old);
      break;
    }
    case kUartMcr: {
      uint8_t old = mcr_;
      mcr_ = value & 0x1F;
      ModemControlChanged(old);
      break;
    }
    case kUartScratch:
      scr_ = value;
      break;
    default:
      break;  // LSR and MSR are read-only
  }
  Update();
}

void Uart::LineControlChanged(uint8_t old_lcr) {
  Line* line = TheLine();
  if (!line) return;
  if ((lcr_ & kLcrBreak) && !(old_lcr & kLcrBreak) && !Loopback()) {
    // The byte in the shift register goes ahead of the break, in order,
    // while the register keeps its character time.
    if (tsr_busy_ && !tsr_sent_) {
      Emit(tsr_byte_);
      tsr_sent_ = true;
    }
    SendBatch();
    line->SendBreak();
  }
  static constexpr char kParity[] = {'O', 'E', 'M', 'S'};
  LineFormat format;
  format.baud = kUartClock / Divisor();
  if (format.baud == 0) format.baud = 1;
  format.data_bits = static_cast<uint8_t>(5 + (lcr_ & kLcrWordLengthMask));
  format.parity = lcr_ & kLcrParityOn ? kParity[(lcr_ >> 4) & 3] : 'N';
  format.stop_bits = lcr_ & kLcrTwoStopBits ? 2 : 1;
  LineFormat now = line->Format();
  if (now.baud != format.baud || now.data_bits != format.data_bits || now.parity != format.parity ||
      now.stop_bits != format.stop_bits)
    line->SetFormat(format);
}

void Uart::ModemControlChanged(uint8_t old_mcr) {
  Line* line = TheLine();
  constexpr uint8_t kLines = kMcrDtrBit | kMcrRtsBit | kMcrLoopBit;
  if (line && (old_mcr ^ mcr_) & kLines && !Loopback()) {
    // RTS low: the modem stops passing the caller's bytes on, and the line
    // stops taking them from the host, so the caller's side waits.
    line->SetModemControl(mcr_ & kMcrDtrBit, mcr_ & kMcrRtsBit);
    line->SetInputStopped(!(mcr_ & kMcrRtsBit));
  }
  UpdateModemInputs();
  if (!pace_) FillUnpaced();
}

bool Uart::RxSourceReady() {
  if (Loopback() || !(mcr_ & kMcrRtsBit)) return false;
  if (fetched_pos_ < fetched_len_) return true;
  Line* line = TheLine();
  if (!line || line->Available() == 0) return false;
  fetched_len_ = line->Read(fetched_.data(), fetched_.size());
  fetched_pos_ = 0;
  return fetched_len_ > 0;
}

uint8_t Uart::RxTake() { return fetched_[fetched_pos_++]; }

void Uart::Receive(uint8_t byte) {
  rx_touched_ = true;
  timeout_pending_ = false;
  if (rx_count_ < RxCapacity()) {
    rx_[(rx_head_ + rx_count_) % kFifoSize] = byte;
    ++rx_count_;
    return;
  }
  // Overrun: without a FIFO the new byte takes RBR's place and the unread
  // one is lost; with a FIFO the byte in the shift register is.
  lsr_errors_ |= kLsrOverrun;
  if (!Fifo()) rx_[rx_head_] = byte;
}

// Without pace a byte arrives as soon as there is room for it: the line is
// as fast as the program reads.
void Uart::FillUnpaced() {
  if (!engaged_) return;
  bool in_handler = interrupt_pins.delivering;
  if (!in_handler) handler_pass_taken_ = 0;
  while (rx_count_ < RxCapacity() && (!in_handler || handler_pass_taken_ < kHandlerPassLimit) &&
         RxSourceReady()) {
    Receive(RxTake());
    if (in_handler) ++handler_pass_taken_;
  }
}

void Uart::WriteThr(uint8_t value) {
  thre_pending_ = false;
  if (tx_count_ < TxCapacity()) {
    tx_[(tx_head_ + tx_count_) % kFifoSize] = value;
    ++tx_count_;
  } else {
    // Writing a full holding register replaces its last byte.
    tx_[(tx_head_ + tx_count_ - 1) % kFifoSize] = value;
  }
  if (tsr_busy_) return;
  if (!pace_) {
    StartShift(0);
    return;
  }
  // The program refills THR at the contact after the shift register took
  // the last byte, which may come late on a busy host: a byte written soon
  // after the last one's end (two character times, and at least the
  // catch-up time) follows it on the frame clock, so the speed holds over
  // any second; only a longer gap restarts the clock.
  int64_t now = PcMicros();
  StartShift(now - tsr_done_us_ < std::max<int64_t>(2 * FrameUs(), kCatchUpUs) ? tsr_done_us_ : now);
}

// THR (or the FIFO's oldest byte) moves into the shift register.
void Uart::StartShift(int64_t start_us) {
  while (tx_count_ > 0 && !tsr_busy_) {
    tsr_byte_ = tx_[tx_head_];
    tx_head_ = (tx_head_ + 1) % kFifoSize;
    --tx_count_;
    if (tx_count_ == 0) thre_pending_ = true;
    if (!pace_) {
      Emit(tsr_byte_);
      continue;
    }
    tsr_busy_ = true;
    tsr_done_us_ = start_us + FrameUs();
  }
}

void Uart::ShiftDone() {
  tsr_busy_ = false;
  if (!tsr_sent_) Emit(tsr_byte_);
  tsr_sent_ = false;
  StartShift(tsr_done_us_);
}

void Uart::Emit(uint8_t byte) {
  if (Loopback()) {
    Receive(byte);
    return;
  }
  if (sent_.size() - sent_pos_ >= kSendLimit) return;
  sent_.push_back(byte);
  if (send_due_us_ == kNever) send_due_us_ = PcMicros() + kSendDelayUs;
  if (sent_.size() - sent_pos_ >= kSendBatch) SendBatch();
}

void Uart::SendBatch() {
  Line* line = TheLine();
  if (line && sent_pos_ < sent_.size())
    sent_pos_ += line->Write(sent_.data() + sent_pos_, sent_.size() - sent_pos_);
  if (sent_pos_ == sent_.size()) {
    sent_.clear();
    sent_pos_ = 0;
    send_due_us_ = kNever;
  } else if (sent_pos_ > kSendBatch) {
    sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(sent_pos_));
    sent_pos_ = 0;
  }
}

void Uart::Serve(int64_t now_us) {
  if (!engaged_) return;
  if (rx_touched_) {
    rx_touched_ = false;
    rx_activity_us_ = now_us;
  }
  while (tsr_busy_ && tsr_done_us_ <= now_us) ShiftDone();
  // What the line would not take waits for its next progress (an event,
  // which serves this) that leaves it room.
  bool line_ready = send_due_us_ == kNever && sent_pos_ < sent_.size() && TheLine() && TheLine()->OutputRoom() > 0;
  if (sent_pos_ < sent_.size() && (now_us >= send_due_us_ || line_ready)) {
    SendBatch();
    if (sent_pos_ < sent_.size()) send_due_us_ = kNever;
  }
  if (!pace_) {
    FillUnpaced();
  } else {
    int64_t frame_us = FrameUs();
    if (rx_next_us_ == kNever && RxSourceReady()) rx_next_us_ = now_us + frame_us;
    bool arrived = false;
    // Serving this late means the PC did not run meanwhile (the host did not
    // schedule the program, or it made no contact): the bytes owed arrive
    // as far as there is room, and the rest wait, since no program could
    // have read them. Served on time, a byte that finds no room overruns.
    bool late = rx_next_us_ != kNever && now_us - rx_next_us_ > 2 * frame_us;
    while (rx_next_us_ <= now_us) {
      if (!RxSourceReady()) {
        rx_next_us_ = kNever;
        break;
      }
      if (late && rx_count_ >= RxCapacity()) {
        rx_next_us_ = now_us + frame_us;
        break;
      }
      Receive(RxTake());
      arrived = true;
      rx_activity_us_ = now_us;
      rx_next_us_ += frame_us;
    }
    // A paced byte arrives at its time, not with news from the line: a wait
    // that waits for news must hear of it too.
    if (arrived) NotifyEvent();
  }
  if (Fifo() && rx_count_ > 0 && !timeout_pending_ &&
      now_us - rx_activity_us_ >= static_cast<int64_t>(kTimeoutChars * CharUs()))
    timeout_pending_ = true;
  UpdateModemInputs();
  Update();
}

int64_t Uart::NextDeadline() const {
  if (!engaged_) return kNever;
  int64_t next = send_due_us_;
  if (tsr_busy_) next = std::min(next, tsr_done_us_);
  next = std::min(next, rx_next_us_);
  if (Fifo() && rx_count_ > 0 && !timeout_pending_)
    next = std::min(next, rx_activity_us_ + static_cast<int64_t>(kTimeoutChars * CharUs()));
  return next;
}

void Uart::DrainAtEnd() {
  if (!engaged_) return;
  while (tsr_busy_) ShiftDone();
  Line* line = TheLine();
  if (!line) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndDrainMs);
  while (sent_pos_ < sent_.size() && line->Carrier() && std::chrono::steady_clock::now() < deadline) {
    SendBatch();
    if (sent_pos_ < sent_.size()) line->WaitOutput(kCtsLowMark, 50);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() > 0) line->WaitOutput(0, left.count());
}

// Where no line is wired there is no UART and the bus floats (FFh), but a
// program that reaches for the port is told which setting would wire it.
class NoUart final : public PortDevice {
 public:
  NoUart(int com, uint16_t base) : com_(com), claim_(base, 8, this) {}
  uint8_t Read(uint16_t) override {
    SayNoLine(com_);
    return 0xFF;
  }
  void Write(uint16_t, uint8_t) override { SayNoLine(com_); }

 private:
  const int com_;
  PortClaim claim_;
};

struct UartModule {
  std::array<std::unique_ptr<Uart>, 8> uarts;
  std::array<std::unique_ptr<NoUart>, 8> absent;
};
UartModule uart_module;

void DrainUartsAtEnd() {
  for (auto& uart : uart_module.uarts)
    if (uart) uart->DrainAtEnd();
}

}  // namespace

ComAddress ComPortAddress(int n) {
  static constexpr ComAddress kIsa[8] = {{0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
                                         {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3}};
  static constexpr ComAddress kPs2Com34[2] = {{0x3220, 3}, {0x3228, 3}};
  if (n < 1 || n > 8) return {0, -1};
  if ((n == 3 || n == 4) && PcMachine() == Machine::kPs2) return kPs2Com34[n - 3];
  return kIsa[n - 1];
}

void UartStartup() {
  for (auto& uart : uart_module.uarts) uart.reset();
  for (auto& absent : uart_module.absent) absent.reset();
  for (int n = 1; n <= 8; ++n) {
    Line* line = LineForCom(n);
    ComAddress address = ComPortAddress(n);
    if (line) {
      uart_module.uarts[n - 1] = std::make_unique<Uart>(n, line->Settings().uart, address.base, address.irq);
    } else {
      uart_module.absent[n - 1] = std::make_unique<NoUart>(n, address.base);
    }
    if (n <= 4)
      WriteMem16(kBiosDataSegment, static_cast<uint16_t>(kBiosComTable + 2 * (n - 1)), line ? address.base : 0);
  }
  AtPcEnd(DrainUartsAtEnd);
}

}  // namespace pc
