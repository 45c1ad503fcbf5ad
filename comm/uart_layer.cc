/*
 * Drives 8250-family serial ports through their I/O registers and supplies the functions of the
 * UartLayer device table. Received bytes travel from ServeEntry through ReceiveSteps into the
 * input ring, where UartGetChar takes them out. UartPutChar fills the output ring;
 * StartTransmitNow sends one byte and turns on the THR-empty interrupt, whose service sends the
 * next. Foreground and interrupt code share the PortRec, so the foreground masks interrupts around
 * changes to the ring counts of an open port. UartLayerStartup must run before the first open,
 * because it fills ComTable.
 */
#include "comm/uart_layer.h"

#include "comm/support.h"
#include "pc/bus/bus.h"
#include "pc/mem/mem.h"

namespace comm {

namespace {

// Register offsets from the base address.
constexpr uint16_t kData = 0;
// While DLAB is set in the line control register, offsets 0 and 1 reach the divisor's low and high
// byte instead of data and IER.
constexpr uint16_t kIer = 1;
// Offset 2 is two registers: a read gives the interrupt identification, a write goes to FIFO
// control.
constexpr uint16_t kIir = 2;
constexpr uint16_t kFcr = 2;
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScratch = 7;

// Register bits.
constexpr uint8_t kIerOff = 0x00;
constexpr uint8_t kIerNoTransmit = 0x0D;  // received data, line status, modem status
constexpr uint8_t kIerAll = 0x0F;         // and THR empty
constexpr uint8_t kIerReservedBits = 0xF0;
constexpr uint8_t kIirNoneBit = 0x01;
// The FIFO time-out cause 0x0C is reduced by this mask to 0x04, so ServeEntry treats it as
// received data.
constexpr uint8_t kIirCauseBits = 0x06;
constexpr uint8_t kIirCauseLineStatus = 0x06;
constexpr uint8_t kIirCauseReceived = 0x04;
constexpr uint8_t kIirCauseTransmit = 0x02;
constexpr uint8_t kIirReservedBits = 0x30;
constexpr uint8_t kIirFifoBits = 0xC0;
constexpr uint8_t kIirFifoPresentOnly = 0x80;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrTwoStop = 0x04;
constexpr uint8_t kLcrWordMask = 0x03;
constexpr uint8_t kLcrParityField = 0x38;
constexpr uint8_t kLcrParityOn = 0x08;
constexpr uint8_t kMcrReservedBits = 0xE0;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrunBit = 0x02;
constexpr uint8_t kLsrParityBit = 0x04;
constexpr uint8_t kLsrFramingBit = 0x08;
constexpr uint8_t kLsrErrorBits = kLsrOverrunBit | kLsrParityBit | kLsrFramingBit;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kMsrKeptDeltas = 0x0B;  // CTS, DSR and DCD changed

// FIFO control values.
constexpr uint8_t kFcrProbe = 0xC1;
constexpr uint8_t kFcrOn = 0x01;
constexpr uint8_t kFcrOff = 0x00;
constexpr uint8_t kFcrTrigger4 = 0x41;
constexpr uint8_t kFcrTrigger8 = 0x81;
constexpr uint8_t kFcrTrigger14 = 0xC1;

constexpr uint8_t kScratchProbe = 0xF0;

// The 8259s.
constexpr uint16_t kPic1Command = 0x20;
constexpr uint16_t kPic1Mask = 0x21;
constexpr uint16_t kPic2Command = 0xA0;
constexpr uint16_t kPic2Mask = 0xA1;
constexpr uint8_t kEoi = 0x20;
// IRQ 2 of the first controller carries the whole second one, so IRQs 8 to 15 need this bit
// unmasked too.
constexpr uint8_t kCascadeBit = 0x04;
constexpr uint8_t kHighestIrq = 15;

// The speed at divisor 1; the divisor for 9600 baud is 115200 / 9600 = 12.
constexpr uint32_t kUartClock = 115200;
// Bounds the wait in UartGetLine, which goes on after this many polls even if the transmitter is
// still busy.
constexpr int kTransmitterPolls = 30000;
constexpr uint16_t kMinRing = 10;
constexpr uint16_t kMaxRing = 65521;
constexpr uint8_t kComNumbers = 8;

// SetHardwareFlow options.
constexpr uint16_t kFlowInDtr = 0x01;
constexpr uint16_t kFlowInRts = 0x02;
constexpr uint16_t kFlowOutDsr = 0x04;
constexpr uint16_t kFlowOutCts = 0x08;
constexpr uint16_t kFlowDtrInverted = 0x10;
constexpr uint16_t kFlowRtsInverted = 0x20;
constexpr uint16_t kFlowDsrInverted = 0x40;
constexpr uint16_t kFlowCtsInverted = 0x80;
constexpr uint8_t kMsrCtsLine = 0x10;
constexpr uint8_t kMsrDsrLine = 0x20;

// SwFlow bits.
constexpr uint8_t kSwSendXoff = 0x01;
constexpr uint8_t kSwObeyXoff = 0x02;

// TxHold values.
constexpr uint8_t kHoldLines = 1;
// A TxHold of 0 means sending is not held; StartTransmitNow sets the reason or clears it.
constexpr uint8_t kHoldXoff = 2;

// The BIOS model byte.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kModelByte = 0xFFFE;
constexpr uint8_t kModelAt = 0xFC;
constexpr uint8_t kSystemConfig = 0xC0;
constexpr uint8_t kSubModelNoConfig = 0x80;

// The line-control bits of SetLine's codes.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t kStopBits2 = 0x04;

// Each row is base, IRQ and vector. For IRQs below 8 the vector is the IRQ plus 8, so IRQ 4 gives
// 0x0C. UartOpen may replace rows 2 and 3.
constexpr std::array<ComEntry, 8> kInitialComTable = {{{0x3F8, 4, 0x0C},
                                                       {0x2F8, 3, 0x0B},
                                                       {0x3E8, 4, 0x0C},
                                                       {0x2E8, 3, 0x0B},
                                                       {0x4220, 3, 0x0B},
                                                       {0x4228, 3, 0x0B},
                                                       {0x5220, 3, 0x0B},
                                                       {0x5228, 3, 0x0B}}};
constexpr ComEntry kPs2Com34[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr ComEntry kIsaCom34[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

uint8_t In(uint16_t base, uint16_t reg) { return pc::In8(static_cast<uint16_t>(base + reg)); }
void Out(uint16_t base, uint16_t reg, uint8_t value) { pc::Out8(static_cast<uint16_t>(base + reg), value); }

// Reads registers whose values are not wanted: what is pending is cleared.
void DrainRegisters(uint16_t base) {
  // Each read has its own effect: line status drops the error bits, modem status the change bits,
  // data the received byte, and IIR a pending THR-empty cause.
  In(base, kLsr);
  In(base, kMsr);
  In(base, kData);
  In(base, kIir);
}

// An address where nothing answers usually reads as 0xFF, which has these bits set and so fails
// here.
bool ReservedBitsClear(uint16_t base) {
  return (In(base, kIer) & kIerReservedBits) == 0 && (In(base, kIir) & kIirReservedBits) == 0 &&
         (In(base, kMcr) & kMcrReservedBits) == 0;
}

// A real IER reads back the 0 written to it. The old value is put back whether or not the test
// passes.
bool IerTestPasses(uint16_t base) {
  uint8_t saved = In(base, kIer);
  Out(base, kIer, 0);
  bool ok = In(base, kIer) == 0;
  Out(base, kIer, saved);
  return ok;
}

// The vector in force for the first ComTable entry with this base.
pc::InterruptHandler VectorForBase(uint16_t base) {
  for (const ComEntry& entry : ComTable)
    if (entry.Base == base) return pc::GetIntVec(entry.Vector);
  // No table entry has this base. While the table stays the same, WriteUartState finds no entry
  // for it either, so this null is not installed as a vector.
  return nullptr;
}

// The controller's mask port and bit of an IRQ; the IRQ is 0 to 15.
uint16_t MaskPort(uint8_t irq) { return irq < 8 ? kPic1Mask : kPic2Mask; }
// Both controllers number their bits from 0: IRQ 10 gives bit 2, value 0x04, in the second mask
// port.
uint8_t MaskBit(uint8_t irq) { return static_cast<uint8_t>(1u << (irq & 7)); }

// ---- Open, close and line control ----

void UartGetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_hardware);
void UartSetModemControl(PortRec* port, bool dtr, bool rts);
void UartGetModemControl(PortRec* port, bool& dtr, bool& rts);
void UartActivate(PortRec* port, bool install_vector);
void UartDeactivate(PortRec* port, bool restore_vector);
void UartSetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);

// Releases what an Open has allocated so far.
void ReleaseOpen(PortRec*& port) {
  if (port == nullptr) return;
  Release(port->InBuf, port->InSize);
  Release(port->OutBuf, port->OutSize);
  ReleasePortRec(port);
}

void UartClose(PortRec*& port);

// Opens in stages: check the arguments, allocate, test the chip, save its state, claim an
// interrupt entry, and only then fill the record and go live. A failure after the record is
// allocated goes through ReleaseOpen before the code is put in CommStatus.
void UartOpen(PortRec*& port, uint8_t com_num, uint16_t in_size, uint16_t out_size) {
  CommStatus = kCommOk;
  port = nullptr;
  if (com_num >= kComNumbers) {
    ReportError(nullptr, kBadArgument + kReported);
    return;
  }
  if (!InRange(in_size, kMinRing, kMaxRing) || !InRange(out_size, kMinRing, kMaxRing)) {
    CommStatus = kOutOfRange;
    return;
  }
  if (!AllocatePortRec(port)) {
    CommStatus = kNoMemory;
    return;
  }
  port->InSize = in_size;
  port->OutSize = out_size;
  if (!Allocate(port->InBuf, in_size) || !Allocate(port->OutBuf, out_size)) {
    ReleaseOpen(port);
    CommStatus = kNoMemory;
    return;
  }
  // Only these two ports differ between machine families. Index 2 takes row 0 of the chosen pair
  // and index 3 row 1; with mapping 3 the table is used as it stands.
  if (com_num == 2 || com_num == 3) {
    bool ps2 = Com34Mapping == 0 || (Com34Mapping == 2 && IsPs2Machine());
    if (Com34Mapping <= 2) ComTable[com_num] = ps2 ? kPs2Com34[com_num - 2] : kIsaCom34[com_num - 2];
  }
  port->BaseAddr = ComTable[com_num].Base;
  port->IntVector = ComTable[com_num].Vector;
  port->ComNum = com_num;
  if (!ReservedBitsClear(port->BaseAddr) || !IerTestPasses(port->BaseAddr)) {
    ReleaseOpen(port);
    CommStatus = kNoUart;
    return;
  }
  // Saved before the vector, the modem lines or the interrupt enables are changed, since UartClose
  // may have to put all of it back.
  SaveUartState(port->BaseAddr, port->SavedUart);

  // Entries count from 1, so 0 still standing after the loop means that none is free.
  uint8_t entry = 0;
  for (uint8_t k = 1; k <= kUartEntries && entry == 0; ++k)
    if (!UartEntryInUse[k]) entry = k;
  if (entry == 0 || !EnterInRegistry(port, kUartFirstEntry)) {
    ReleaseOpen(port);
    CommStatus = kNoFreeEntry;
    return;
  }
  UartEntryInUse[entry] = true;
  // ServeEntry<k> looks its port up in PortRegistry[k], so the registry slot and this entry number
  // have to agree.
  port->IsrIndex = entry;

  port->SwFlow = 0;
  port->TxStopped = port->XoffSent = false;
  port->HwInMask = port->HwOutMask = 0;
  port->InHeld = false;
  port->TxHold = 0;
  port->TxIntOn = false;
  port->StripClass = false;
  port->RxOverflows = 0;
  port->XonChar = 17;
  port->XoffChar = 19;
  port->TxIdle = true;
  port->OutBuffered = true;
  port->InCount = port->OutCount = 0;
  port->InHead = port->InTail = port->InBuf;
  port->InEnd = port->InBuf + in_size;
  port->OutHead = port->OutTail = port->OutBuf;
  port->OutEnd = port->OutBuf + out_size;
  port->Options = DefaultOptions;
  port->CloseProc = UartClose;
  port->ErrorHook = DoNothingHook;
  port->ErrorHookData = nullptr;
  port->AbortCheck = NeverAbort;
  // Only for an 8250B does ServeEntry skip rewriting the IER at its end.
  port->NoIerRearm = DetectUart(port->BaseAddr, false) == UartKind::k8250B;
  // The record's own fields are passed as the results, so the port starts with the speed and
  // format the chip already has.
  UartGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
  port->LcrShadow = 0;
  // Called for its side effect: it loads McrShadow, which UartDeactivate then edits and writes
  // out. The two flags are not used.
  bool dtr, rts;
  UartGetModemControl(port, dtr, rts);
  port->Irq = ComTable[com_num].Irq;
  // The port is silenced and its IRQ masked first; UartActivate then installs the new vector
  // before it unmasks the IRQ. Irq must be set by now, since the masking depends on it.
  UartDeactivate(port, false);
  UartActivate(port, true);
}

// Frees the interrupt entry and the rings, and takes the record out of the
// registry. The reference may be the registry entry itself (CloseAllPorts),
// so the record is held apart first.
void DismantlePort(PortRec*& port) {
  PortRec* record = port;
  port = nullptr;
  UartEntryInUse[record->IsrIndex] = false;
  Release(record->InBuf, record->InSize);
  Release(record->OutBuf, record->OutSize);
  ReleaseRegisteredPort(record);
}

// Opens with the default settings, then applies the caller's. If the line settings are refused,
// the open is undone and the old vector put back.
void UartOpenFull(PortRec*& port, uint8_t com_num, int32_t baud, uint8_t parity, uint8_t data_bits,
                  uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  UartOpen(port, com_num, in_size, out_size);
  if (CommStatus != kCommOk) return;
  UartSetLine(port, baud, parity, data_bits, stop_bits);
  if (CommStatus != kCommOk) {
    // Held apart so that the tear-down cannot replace the code the caller is to see.
    uint16_t code = CommStatus;
    UartDeactivate(port, true);
    DismantlePort(port);
    CommStatus = code;
    return;
  }
  // The second-controller bit comes from the IRQ, as UartActivate set it, and not from the caller.
  // ServeEntry relies on it to choose which controllers get an EOI.
  port->Options = static_cast<uint16_t>((options & ~kOptSecondPic) | (port->Options & kOptSecondPic));
  bool raise = options & kOptRaiseLines;
  UartSetModemControl(port, raise, raise);
}

// Closing a null port succeeds and does nothing. Otherwise interrupts are stopped before anything
// is restored or freed, because the interrupt service uses the rings and the record.
void UartClose(PortRec*& port) {
  CommStatus = kCommOk;
  if (port == nullptr) return;
  uint16_t base = port->BaseAddr;
  UartDeactivate(port, false);
  if (port->Options & kOptRestoreUart) {
    WriteUartState(base, port->SavedUart);
  } else {
    // Without a full restore only the vector goes back. Speed and format stay as last set, and DTR
    // and RTS keep their levels unless the option below drops them.
    pc::SetIntVec(port->IntVector, port->SavedUart.Vector);
    port->McrShadow &= ~kMcrOut2;
    Out(base, kMcr, port->McrShadow);
  }
  // Comes after the restore, so it wins over a saved MCR that had the lines raised.
  if (port->Options & kOptDropLinesOnClose) Out(base, kMcr, 0);
  DrainRegisters(base);
  DismantlePort(port);
}

// Sets format and, unless baud is 0, speed. All arguments for a step are checked before the chip
// is touched, so a refused call leaves the port as it was.
void UartSetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  CommStatus = kCommOk;
  uint16_t base = port->BaseAddr;
  if (parity > kParitySpace || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    ReportError(port, kBadArgument + kReported);
    return;
  }
  if (baud != 0) {
    if (baud < 10 || baud > static_cast<int32_t>(kUartClock)) {
      ReportError(port, kBadSpeed + kReported);
      return;
    }
    // The division rounds down: 50000 baud gives 2, which the chip runs at 57600, while Baud keeps
    // 50000. The lower limit of 10 baud gives 11520, well inside 16 bits.
    uint16_t divisor = static_cast<uint16_t>(kUartClock / static_cast<uint32_t>(baud));
    {
      // With DLAB set, an interrupt service reading offset 0 would get the divisor instead of a
      // received byte, so none may run until the latch is closed.
      pc::InterruptsMasked guard;
      Out(base, kLcr, kLcrDlab);
      Out(base, kData, static_cast<uint8_t>(divisor));
      Out(base, kIer, static_cast<uint8_t>(divisor >> 8));
      // The previous format closes the latch; the new one is written just below.
      Out(base, kLcr, port->LcrShadow);
    }
    port->Baud = baud;
  }
  // Even parity, 8 data bits and 2 stop bits give 0x18 | 0x03 | 0x04 = 0x1F.
  port->LcrShadow = static_cast<uint8_t>(kParityBits[parity] | (data_bits - 5) | (stop_bits == 2 ? kStopBits2 : 0));
  Out(base, kLcr, port->LcrShadow);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  // After a speed change, the waiting byte and old status are read away, and the shadows restart
  // from the present state.
  if (baud != 0) {
    port->LsrShadow = In(base, kLsr);
    port->MsrShadow = In(base, kMsr);
    In(base, kData);
    In(base, kIir);
  }
}

// Answers from the record, or decodes the chip's registers and brings the record into line with
// them.
void UartGetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_hardware) {
  CommStatus = kCommOk;
  if (!from_hardware) {
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
    return;
  }
  uint16_t base = port->BaseAddr;
  uint8_t lcr;
  uint16_t divisor;
  {
    pc::InterruptsMasked guard;
    // Lets the byte in the shift register leave before the line control register is disturbed.
    for (int poll = 0; poll < kTransmitterPolls && !(In(base, kLsr) & kLsrTransmitterEmpty); ++poll) {
    }
    lcr = In(base, kLcr);
    Out(base, kLcr, kLcrDlab);
    // At 9600 baud the low byte is 12 and the high byte 0, so the division below gives 9600 back.
    divisor = static_cast<uint16_t>(In(base, kData) | In(base, kIer) << 8);
    Out(base, kLcr, lcr);
  }
  // A divisor of 0 is reported as 115200, which also avoids dividing by zero.
  baud = divisor == 0 ? static_cast<int32_t>(kUartClock) : static_cast<int32_t>(kUartClock / divisor);
  data_bits = static_cast<uint8_t>((lcr & kLcrWordMask) + 5);
  stop_bits = lcr & kLcrTwoStop ? 2 : 1;
  // A pattern without the parity-on bit, such as 0x10, falls to the default and counts as no
  // parity.
  switch (lcr & kLcrParityField) {
    case 0x08: parity = kParityOdd; break;
    case 0x18: parity = kParityEven; break;
    case 0x28: parity = kParityMark; break;
    case 0x38: parity = kParitySpace; break;
    default: parity = kParityNone; break;
  }
  port->Baud = baud;
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
}

// Writes the register whole: every bit other than OUT2, DTR and RTS becomes 0.
void UartSetModemControl(PortRec* port, bool dtr, bool rts) {
  CommStatus = kCommOk;
  // OUT2 is always on: it gates the UART's interrupt line.
  port->McrShadow = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(port->BaseAddr, kMcr, port->McrShadow);
}

// Reads the chip rather than the shadow, and refreshes the shadow so that later edits start from
// the true value.
void UartGetModemControl(PortRec* port, bool& dtr, bool& rts) {
  CommStatus = kCommOk;
  uint8_t mcr = In(port->BaseAddr, kMcr);
  dtr = mcr & kMcrDtr;
  rts = mcr & kMcrRts;
  port->McrShadow = mcr;
}

// Uses a zero byte as the timer for the break. The break bit is set once that byte has moved into
// the shift register and cleared when the transmitter runs empty, so the break lasts about one
// character time.
void UartSendBreak(PortRec* port) {
  CommStatus = kCommOk;
  uint16_t base = port->BaseAddr;
  uint8_t lcr = In(base, kLcr);
  pc::InterruptsMasked guard;
  while (!(In(base, kLsr) & kLsrThrEmpty)) {
  }
  Out(base, kData, 0);
  // THR empty again means that the zero byte has entered the shift register.
  while (!(In(base, kLsr) & kLsrThrEmpty)) {
  }
  Out(base, kLcr, lcr | kLcrBreak);
  while (!(In(base, kLsr) & kLsrTransmitterEmpty)) {
  }
  Out(base, kLcr, lcr);
}

// Brings the port to life with interrupts masked throughout: enables and pending causes first,
// then vector and controller mask, and last OUT2, which lets the chip's interrupt through. The
// THR-empty interrupt stays off until there is something to send.
void UartActivate(PortRec* port, bool install_vector) {
  pc::InterruptsMasked guard;
  uint16_t base = port->BaseAddr;
  port->IerShadow = kIerNoTransmit;
  Out(base, kIer, kIerOff);
  Out(base, kIer, kIerNoTransmit);
  port->LsrShadow = In(base, kLsr);
  port->MsrShadow = In(base, kMsr);
  In(base, kData);
  In(base, kIir);
  // Read afresh from the table, and the option bit follows it.
  port->Irq = ComTable[port->ComNum].Irq;
  if (port->Irq < 8)
    port->Options &= ~kOptSecondPic;
  else
    port->Options |= kOptSecondPic;
  if (install_vector) pc::SetIntVec(port->IntVector, UartEntry[port->IsrIndex]);
  // A set mask bit blocks its IRQ, so it is cleared here: IRQ 4 clears 0x10 in port 0x21. A number
  // above 15 has no controller and is passed over.
  if (port->Irq <= kHighestIrq) {
    uint16_t mask_port = MaskPort(port->Irq);
    pc::Out8(mask_port, pc::In8(mask_port) & ~MaskBit(port->Irq));
    if (port->Irq >= 8) pc::Out8(kPic1Mask, pc::In8(kPic1Mask) & ~kCascadeBit);
  }
  port->McrShadow = In(base, kMcr) | kMcrOut2;
  Out(base, kMcr, port->McrShadow);
  // UartStartTransmit starts sending only when this is set, so the first byte depends on it.
  port->TxIdle = true;
  port->TxIntOn = false;
}

// Closes the path from the chip outwards: OUT2, interrupt enables, pending causes, then the
// controller's mask bit. The cascade bit stays as it is, since other devices on the second
// controller need it.
void UartDeactivate(PortRec* port, bool restore_vector) {
  pc::InterruptsMasked guard;
  uint16_t base = port->BaseAddr;
  port->McrShadow &= ~kMcrOut2;
  Out(base, kMcr, port->McrShadow);
  Out(base, kIer, kIerOff);
  DrainRegisters(base);
  if (port->Irq <= kHighestIrq) {
    uint16_t mask_port = MaskPort(port->Irq);
    pc::Out8(mask_port, pc::In8(mask_port) | MaskBit(port->Irq));
  }
  if (restore_vector) pc::SetIntVec(port->IntVector, port->SavedUart.Vector);
}

void UartSaveUart(PortRec* port, UartState& state) { SaveUartState(port->BaseAddr, state); }

// The shadows are reloaded afterwards, because they still describe the registers from before the
// restore.
void UartRestoreUart(PortRec* port, const UartState& state) {
  uint16_t base = port->BaseAddr;
  WriteUartState(base, state);
  port->LsrShadow = In(base, kLsr);
  port->MsrShadow = In(base, kMsr);
  In(base, kData);
  In(base, kIir);
}

// Zero means "not given": a zero base is left alone, and of IRQ and vector either one can be
// derived from the other. With both zero, the entry keeps both.
void UartSetPortConfig(uint8_t com_num, uint16_t base, uint8_t irq, uint8_t vector) {
  CommStatus = kCommOk;
  if (com_num >= kComNumbers) {
    ReportError(nullptr, kBadArgument + kReported);
    return;
  }
  // The IRQ given or derived must have a controller; otherwise nothing of
  // the entry changes.
  int new_irq = irq;
  int new_vector = vector;
  // IRQ 5 gives vector 0x0D and IRQ 10 gives 0x72; the next line goes the other way, so vector
  // 0x0B gives IRQ 3.
  if (irq != 0 && vector == 0) new_vector = irq < 8 ? irq + 8 : irq + 0x68;
  if (vector != 0 && irq == 0) new_irq = vector <= 15 ? vector - 8 : vector - 0x68;
  // The signed values catch vectors outside both ranges: 5 would give IRQ -3, and 0x20 would give
  // -72.
  if ((irq != 0 || vector != 0) && (new_irq < 0 || new_irq > kHighestIrq)) {
    ReportError(nullptr, kBadArgument + kReported);
    return;
  }
  ComEntry& entry = ComTable[com_num];
  if (base != 0) entry.Base = base;
  if (irq != 0 || vector != 0) {
    entry.Irq = static_cast<uint8_t>(new_irq);
    entry.Vector = static_cast<uint8_t>(new_vector);
  }
  // Keeps UartOpen from overwriting the entry with a standard pair. This fixes both ports, even if
  // just one was configured.
  if (com_num == 2 || com_num == 3) Com34Mapping = 3;
}

// ---- Interrupt service, rings and flow control ----

void ReceiveSteps(PortRec* port, uint8_t iir) {
  uint16_t base = port->BaseAddr;
  for (;;) {
    uint8_t byte = In(base, kData);
    bool flow_byte = false;
    // XON and XOFF are acted on here and do not enter the ring, so the reader does not see them.
    if (port->SwFlow & kSwObeyXoff) {
      if (byte == port->XoffChar) {
        port->TxStopped = true;
        flow_byte = true;
      } else if (byte == port->XonChar) {
        port->TxStopped = false;
        // Stopped output gets no THR-empty interrupt to carry it on, so XON itself has to restart
        // it.
        if (port->OutCount > 0) StartTransmitNow(port);
        flow_byte = true;
      }
    }
    if (!flow_byte) {
      // Tested before the byte is stored: with SwStopAt at 100, the byte that arrives when 100 are
      // waiting triggers the XOFF. XoffSent keeps it to one until the reader has caught up.
      if ((port->SwFlow & kSwSendXoff) && port->InCount >= port->SwStopAt && !port->XoffSent) {
        port->XoffSent = true;
        SendByteDirect(port, port->XoffChar);
      }
      if ((port->HwInMask & (kMcrDtr | kMcrRts)) && port->InCount >= port->HwStopAt && !port->InHeld) {
        // The XOR flips the chosen lines to "stop", and a second one in UartGetChar flips them
        // back. InHeld keeps the two paired; an extra flip would reverse the meaning.
        port->McrShadow ^= port->HwInMask;
        port->InHeld = true;
        Out(base, kMcr, port->McrShadow);
      }
      if (port->InCount < port->InSize) {
        *port->InHead = byte;
        ++port->InCount;
        if (++port->InHead == port->InEnd) port->InHead = port->InBuf;
      } else {
        // The byte is lost but counted, and UartGetChar reports it later. Any rest in the FIFO
        // waits for a further received-data cause.
        ++port->RxOverflows;
        return;
      }
    }
    // Without a FIFO there is one byte per interrupt. With one, the loop goes on until the chip
    // has no more data ready.
    if (!(iir & kIirFifoBits)) return;
    uint8_t lsr = In(base, kLsr);
    // Reading the register clears its error bits, so they are gathered here for UartGetChar.
    port->LsrShadow |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

// Sends the next byte, or turns the THR-empty interrupt off when the ring is empty or output is
// held. TxIdle then stays true, which lets UartStartTransmit begin again.
void TransmitEmptySteps(PortRec* port) {
  port->TxIdle = true;
  port->LsrShadow |= In(port->BaseAddr, kLsr);
  if (port->OutCount > 0 && port->TxHold == 0) {
    StartTransmitNow(port);
  } else {
    Out(port->BaseAddr, kIer, kIerNoTransmit);
    port->TxIntOn = false;
  }
}

// Interrupt entry k. It runs with interrupts disabled from start to end.
template <int k>
void ServeEntry(pc::Registers&) {
  PortRec* port = PortRegistry[k];
  // No port is registered here, so there is no record to tell the IRQ; only the first controller
  // is answered.
  if (port == nullptr) {
    pc::Out8(kPic1Command, kEoi);
    return;
  }
  uint16_t base = port->BaseAddr;
  // Causes are served until none is left. On an edge-triggered controller, a cause left pending
  // would keep the line high, and no new interrupt would come.
  for (uint8_t iir = In(base, kIir); !(iir & kIirNoneBit); iir = In(base, kIir)) {
    switch (iir & kIirCauseBits) {
      case kIirCauseLineStatus:
        port->LsrShadow |= In(base, kLsr);
        break;
      case kIirCauseReceived:
        ReceiveSteps(port, iir);
        break;
      case kIirCauseTransmit:
        TransmitEmptySteps(port);
        break;
      default:
        // The read clears the change bits, so those already gathered are carried over into the new
        // value.
        port->MsrShadow = static_cast<uint8_t>(In(base, kMsr) | (port->MsrShadow & kMsrKeptDeltas));
        // A change of CTS or DSR may have lifted a hold. StartTransmitNow tests the lines again
        // and holds once more if it has not.
        if (port->OutCount > 0) StartTransmitNow(port);
        break;
    }
  }
  // An IRQ from 8 to 15 passes through both controllers, and each needs its own EOI.
  if (port->Options & kOptSecondPic) pc::Out8(kPic2Command, kEoi);
  pc::Out8(kPic1Command, kEoi);
  // Turning the enables off and on makes a cause that is still pending raise the line anew, giving
  // the controller a fresh edge.
  if (!port->NoIerRearm) {
    uint8_t ier = In(base, kIer);
    Out(base, kIer, 0);
    Out(base, kIer, ier);
  }
}

// When a byte is already on its way, its THR-empty interrupt fetches the next, so nothing needs
// starting.
void UartStartTransmit(PortRec* port) {
  pc::InterruptsMasked guard;
  if (port->TxIdle) StartTransmitNow(port);
}

// In buffered mode the byte joins the ring, and sending starts if the transmitter is idle. In
// unbuffered mode it goes straight to the chip. Neither mode waits: a full ring or a busy THR is
// reported and the byte dropped.
void UartPutChar(PortRec* port, uint8_t ch) {
  CommStatus = kCommOk;
  if (port->OutBuffered) {
    if (port->OutCount < port->OutSize) {
      pc::InterruptsMasked guard;
      *port->OutHead = ch;
      ++port->OutCount;
      if (++port->OutHead == port->OutEnd) port->OutHead = port->OutBuf;
      UartStartTransmit(port);
    } else {
      ReportError(port, kBufferFull + kReported);
    }
    return;
  }
  if (In(port->BaseAddr, kLsr) & kLsrThrEmpty)
    Out(port->BaseAddr, kData, ch);
  else
    ReportError(port, kBufferFull + kReported);
}

// Takes the oldest byte and then reports errors gathered since the last report, so an error may
// belong to a later byte than the one returned. An empty ring gives 255 with kNoCharWaiting.
void UartGetChar(PortRec* port, uint8_t& ch) {
  CommStatus = kCommOk;
  if (port->InCount == 0) {
    ch = 255;
    ReportError(port, kNoCharWaiting + kReported);
    // Set again after the report, so that the caller finds the plain code.
    CommStatus = kNoCharWaiting;
    return;
  }
  ch = *port->InTail;
  if (++port->InTail == port->InEnd) port->InTail = port->InBuf;
  {
    // The interrupt service raises this count, so the decrement must not be interrupted. InTail
    // needs no guard, as the service does not use it. The count drops only after the byte is
    // copied, so its slot cannot be refilled too early.
    pc::InterruptsMasked guard;
    --port->InCount;
  }
  {
    pc::InterruptsMasked guard;
    uint8_t lsr = port->LsrShadow;
    if (lsr & kLsrOverrunBit)
      CommStatus = kRxOverrun;
    else if (lsr & kLsrParityBit)
      CommStatus = kParityError;
    else if (lsr & kLsrFramingBit)
      CommStatus = kFramingError;
    // One error is named, in the order overrun, parity, framing, but all three bits are cleared. A
    // ring overflow is reported only when there is no line error, and otherwise waits for a later
    // call.
    if (CommStatus != kCommOk) port->LsrShadow &= ~kLsrErrorBits;
    if (CommStatus == kCommOk && port->RxOverflows > 0) {
      CommStatus = kBufferFull;
      port->RxOverflows = 0;
    }
  }
  if (CommStatus != kCommOk) ReportError(port, CommStatus + kReported);
  // Resuming below a lower mark than the stopping one keeps the lines from toggling at every byte.
  if (port->HwInMask != 0 && port->InHeld && port->InCount < port->HwResumeAt) {
    pc::InterruptsMasked guard;
    port->McrShadow ^= port->HwInMask;
    Out(port->BaseAddr, kMcr, port->McrShadow);
    port->InHeld = false;
  }
  if (port->SwFlow != 0 && port->XoffSent && port->InCount < port->SwResumeAt) {
    pc::InterruptsMasked guard;
    port->XoffSent = false;
    SendByteDirect(port, port->XonChar);
  }
}

// Looks ahead without removing anything; index 1 is the byte UartGetChar would return next.
void UartPeekChar(PortRec* port, uint8_t& ch, uint16_t index) {
  CommStatus = kCommOk;
  // Index 0 is outside the contract: it is answered as "nothing there".
  if (index == 0 || port->InCount < index) {
    ch = 255;
    ReportError(port, kNoCharWaiting + kReported);
    CommStatus = kNoCharWaiting;
    return;
  }
  size_t offset = static_cast<size_t>(port->InTail - port->InBuf) + (index - 1u);
  // With a ring of 100, the tail at 98 and index 5, offset 102 wraps to 2. One subtraction is
  // enough, because index cannot exceed InCount.
  if (offset >= port->InSize) offset -= port->InSize;
  ch = port->InBuf[offset];
}

bool UartCharReady(PortRec* port) { return port->InCount > 0; }

// Tests the same conditions on which UartPutChar accepts a byte.
bool UartCanPut(PortRec* port) {
  if (port->OutBuffered) return port->OutCount < port->OutSize;
  return In(port->BaseAddr, kLsr) & kLsrThrEmpty;
}

void UartBufferInfo(PortRec* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                    uint16_t& out_used) {
  in_free = static_cast<uint16_t>(port->InSize - port->InCount);
  out_free = static_cast<uint16_t>(port->OutSize - port->OutCount);
  in_used = port->InCount;
  out_used = port->OutCount;
}

void UartFlush(PortRec* port, bool input, bool output) {
  if (input) {
    {
      pc::InterruptsMasked guard;
      port->InTail = port->InHead;
      port->InCount = 0;
    }
    // The sender must be released here: UartGetChar returns early on an empty ring and would not
    // reach its own release.
    if (port->InHeld) {
      port->InHeld = false;
      // HwInLevel holds the "go" level of each line. Each call passes the other line's present
      // state from the shadow, so that line is not disturbed.
      if (port->HwInMask & kMcrDtr)
        UartSetModemControl(port, port->HwInLevel & kMcrDtr, port->McrShadow & kMcrRts);
      if (port->HwInMask & kMcrRts)
        UartSetModemControl(port, port->McrShadow & kMcrDtr, port->HwInLevel & kMcrRts);
    }
    if (port->SwFlow != 0 && port->XoffSent) {
      port->XoffSent = false;
      UartPutChar(port, port->XonChar);
    }
  }
  // Only the ring is emptied; a byte already handed to the chip still goes out.
  if (output) {
    pc::InterruptsMasked guard;
    port->OutTail = port->OutHead;
    port->OutCount = 0;
  }
}

// The fresh reading replaces the gathered bits, so UartGetChar afterwards judges errors from this
// value on.
uint8_t UartGetLineStatus(PortRec* port) {
  port->LsrShadow = In(port->BaseAddr, kLsr);
  return port->LsrShadow;
}

// Answers from the shadow that the modem-status interrupt keeps up; reading the register here
// would clear its change bits.
uint8_t UartGetModemStatus(PortRec* port) { return port->MsrShadow; }

// Turns the option bits into masks and levels. The masks say which lines take part, the levels
// which state means "go"; an inverted option leaves its level bit at 0.
void UartSetHardwareFlow(PortRec* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                         uint16_t options) {
  CommStatus = kCommOk;
  if (!enable) {
    port->HwInMask = 0;
    port->HwOutMask = 0;
    return;
  }
  if (options == 0) {
    ReportError(port, kBadArgument + kReported);
    return;
  }
  // The marks matter only when this side holds the sender back, so output-only flow control
  // accepts any values.
  if ((options & (kFlowInDtr | kFlowInRts)) &&
      (!InRange(stop_at, kMinRing, port->InSize) || !InRange(resume_at, kMinRing, stop_at))) {
    ReportError(port, kOutOfRange + kReported);
    return;
  }
  port->HwOutMask = 0;
  port->HwOutLevel = 0;
  if (options & kFlowOutDsr) {
    port->HwOutMask = kMsrDsrLine;
    if (!(options & kFlowDsrInverted)) port->HwOutLevel |= kMsrDsrLine;
  }
  // Plain CTS gives mask 0x10 and level 0x10. If CTS drops, StartTransmitNow finds a difference
  // under the mask and holds.
  if (options & kFlowOutCts) {
    port->HwOutMask |= kMsrCtsLine;
    if (!(options & kFlowCtsInverted)) port->HwOutLevel |= kMsrCtsLine;
  }
  port->HwInMask = 0;
  port->HwInLevel = 0;
  if (options & kFlowInDtr) {
    port->HwInMask = kMcrDtr;
    if (!(options & kFlowDtrInverted)) port->HwInLevel |= kMcrDtr;
  }
  if (options & kFlowInRts) {
    port->HwInMask |= kMcrRts;
    if (!(options & kFlowRtsInverted)) port->HwInLevel |= kMcrRts;
  }
  port->HwStopAt = stop_at;
  port->HwResumeAt = resume_at;
}

// Answers 0 for off, 1 for flowing both ways, 2 for output held, 3 for input held and 4 for both.
uint8_t UartHardwareFlowState(PortRec* port) {
  if (port->HwInMask == 0 && port->HwOutMask == 0) return 0;
  if (port->InHeld && port->TxHold == kHoldLines) return 4;
  if (port->TxHold == kHoldLines) return 2;
  if (port->InHeld) return 3;
  return 1;
}

// Enabling starts afresh, with neither side stopped. Disabling clears SwFlow alone, which is
// enough for StartTransmitNow to ignore TxStopped.
void UartSetSoftwareFlow(PortRec* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                         uint8_t options) {
  CommStatus = kCommOk;
  if (!enable) {
    port->SwFlow = 0;
    return;
  }
  if ((options & kSwSendXoff) &&
      (!InRange(stop_at, kMinRing, port->InSize) || !InRange(resume_at, kMinRing, stop_at))) {
    ReportError(port, kOutOfRange + kReported);
    return;
  }
  port->SwFlow = options;
  port->SwStopAt = stop_at;
  port->SwResumeAt = resume_at;
  port->TxStopped = false;
  port->XoffSent = false;
}

// Uses the same codes as UartHardwareFlowState, with XOFF received as the output hold and XOFF
// sent as the input hold.
uint8_t UartSoftwareFlowState(PortRec* port) {
  if (port->SwFlow == 0) return 0;
  if (port->XoffSent && port->TxStopped) return 4;
  if (port->XoffSent) return 3;
  if (port->TxStopped) return 2;
  return 1;
}

// With resume, lifts a stop the other side set by XOFF. Equal characters are ignored without an
// error, since ReceiveSteps could not tell them apart, but the resume still takes place.
void UartSetFlowChars(PortRec* port, uint8_t xon_char, uint8_t xoff_char, bool resume) {
  if (resume && port->TxStopped) {
    port->TxStopped = false;
    if (port->OutCount > 0) UartStartTransmit(port);
  }
  if (xon_char != xoff_char) {
    port->XonChar = xon_char;
    port->XoffChar = xoff_char;
  }
}

}  // namespace

const std::array<const char*, 5> UartKindLabel = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
const std::array<const char*, 5> ParityLabel = {"None", "Odd", "Even", "Mark", "Space"};
std::array<ComEntry, 8> ComTable;
// How UartOpen fills ports 2 and 3: 0 takes the PS/2 pair, 1 the ISA pair, 2 decides by the
// machine, and 3 keeps the table.
uint8_t Com34Mapping;
std::array<bool, kUartEntries + 1> UartEntryInUse;

// A handler is not told which port interrupted, so each entry is its own instance with its
// registry index built in. Entry 0 is not handed out.
const std::array<pc::InterruptHandler, kUartEntries + 1> UartEntry = {
    nullptr,        ServeEntry<1>, ServeEntry<2>, ServeEntry<3>, ServeEntry<4>,
    ServeEntry<5>, ServeEntry<6>, ServeEntry<7>, ServeEntry<8>};

// Tells the kinds apart by trial: no working scratch register means 8250B, and the FIFO bits that
// appear after an enable attempt separate the rest. Without full_test it does not answer kNone, so
// the caller must already know that a UART is there.
UartKind DetectUart(uint16_t base, bool full_test) {
  if (full_test && (!ReservedBitsClear(base) || !IerTestPasses(base))) return UartKind::kNone;
  uint8_t saved = In(base, kScratch);
  Out(base, kScratch, kScratchProbe);
  if (In(base, kScratch) != kScratchProbe) return UartKind::k8250B;
  Out(base, kScratch, saved);
  uint8_t before = In(base, kIir);
  Out(base, kFcr, kFcrProbe);
  uint8_t after = In(base, kIir);
  // If the FIFO was not on before the probe, it is turned off again.
  if ((before & kIirFifoBits) != kIirFifoBits) {
    Out(base, kFcr, kFcrOn);
    Out(base, kFcr, kFcrOff);
  }
  switch (after & kIirFifoBits) {
    case kIirFifoBits: return UartKind::k16550A;
    case kIirFifoPresentOnly: return UartKind::k16550;
    // 00, and 01, which no chip of the family shows: a UART whose FIFO
    // cannot be trusted is used without one.
    default: return UartKind::k16450;
  }
}

bool FifoEnabled(uint16_t base) { return (In(base, kIir) & kIirFifoBits) == kIirFifoBits; }

// The trigger is rounded down to a level the chip has: 10 becomes 8, and 3 becomes 1. Changing the
// enable bit empties the FIFOs, so bytes waiting in them are lost.
void SetFifo(uint16_t base, bool enable, uint8_t trigger) {
  Out(base, kFcr, kFcrOn);
  if (!enable) {
    Out(base, kFcr, kFcrOff);
    return;
  }
  Out(base, kFcr, trigger < 4 ? kFcrOn : trigger < 8 ? kFcrTrigger4 : trigger < 14 ? kFcrTrigger8 : kFcrTrigger14);
}

// Rules out machines by the ROM model byte first, then asks the BIOS for its configuration table
// and reads the model at offset 2 and the sub-model at offset 3.
bool IsPs2Machine() {
  if (pc::ReadMem8(kRomSegment, kModelByte) > kModelAt) return false;
  pc::Registers regs;
  regs.ah = kSystemConfig;
  pc::Intr(0x15, regs);
  // Carry or a null table address means that the BIOS has no such table.
  if ((regs.flags & pc::kFlagCarry) || (regs.es == 0 && regs.bx == 0)) return false;
  uint8_t model = pc::ReadMem8(regs.es, static_cast<uint16_t>(regs.bx + 2));
  uint8_t sub_model = pc::ReadMem8(regs.es, static_cast<uint16_t>(regs.bx + 3));
  if (sub_model & kSubModelNoConfig) return false;
  // Model 0xFC is shared by both families: sub-model 1 gives false and 4 gives true. A lower model
  // such as 0xF8 gives true.
  return model < kModelAt || (model == kModelAt && sub_model > 3);
}

// IER is read before DLAB is set, because the same offset then gives the divisor. Fifo is filled
// in only for a 16550A, the one kind for which WriteUartState uses it.
void SaveUartState(uint16_t base, UartState& state) {
  state.Ier = In(base, kIer);
  state.Mcr = In(base, kMcr);
  state.Lcr = In(base, kLcr);
  {
    pc::InterruptsMasked guard;
    Out(base, kLcr, state.Lcr | kLcrDlab);
    state.DivisorLow = In(base, kData);
    state.DivisorHigh = In(base, kIer);
    Out(base, kLcr, state.Lcr);
  }
  if (DetectUart(base, false) == UartKind::k16550A) state.Fifo = In(base, kIir);
  state.Vector = VectorForBase(base);
}

void WriteUartState(uint16_t base, const UartState& state) {
  Out(base, kIer, state.Ier);
  Out(base, kMcr, state.Mcr);
  {
    pc::InterruptsMasked guard;
    Out(base, kLcr, state.Lcr | kLcrDlab);
    Out(base, kData, state.DivisorLow);
    Out(base, kIer, state.DivisorHigh);
    // DLAB is left clear even if it was set in the saved value, so that offsets 0 and 1 are data
    // and IER again.
    Out(base, kLcr, state.Lcr & ~kLcrDlab);
  }
  // FIFO control cannot be read back, so the earlier trigger level is unknown and 8 is used.
  if (DetectUart(base, false) == UartKind::k16550A)
    SetFifo(base, (state.Fifo & kIirFifoBits) == kIirFifoBits, 8);
  // Several entries may share a base, and each one's vector is set.
  for (const ComEntry& entry : ComTable)
    if (entry.Base == base) pc::SetIntVec(entry.Vector, state.Vector);
}

// Sends the oldest byte of the output ring unless flow control forbids it, in which case TxHold
// records why and the byte stays. The ring must not be empty, as that is not tested here, and
// interrupts must be off, since the service changes the same fields.
void StartTransmitNow(PortRec* port) {
  if ((port->MsrShadow ^ port->HwOutLevel) & port->HwOutMask) {
    port->TxHold = kHoldLines;
    return;
  }
  if ((port->SwFlow & kSwObeyXoff) && port->TxStopped) {
    port->TxHold = kHoldXoff;
    return;
  }
  Out(port->BaseAddr, kIer, kIerAll);
  // Must be set before SendByteDirect, which marks the transmitter busy only when this is on.
  port->TxIntOn = true;
  SendByteDirect(port, *port->OutTail);
  port->TxHold = 0;
  --port->OutCount;
  if (++port->OutTail == port->OutEnd) port->OutTail = port->OutBuf;
}

// Bypasses the ring and the flow-control holds, so XON and XOFF get out even while output is
// stopped. TxIdle is cleared only if the THR-empty interrupt is on, because only that interrupt
// sets it again; otherwise sending would stay blocked.
void SendByteDirect(PortRec* port, uint8_t byte) {
  if (port->TxIntOn) port->TxIdle = false;
  while (!(In(port->BaseAddr, kLsr) & kLsrThrEmpty)) {
  }
  Out(port->BaseAddr, kData, byte);
}

constinit const DeviceLayerTable UartLayer = {
    .OpenFull = UartOpenFull,
    .Open = UartOpen,
    .Close = UartClose,
    .SetLine = UartSetLine,
    .GetLine = UartGetLine,
    .SetModemControl = UartSetModemControl,
    .GetModemControl = UartGetModemControl,
    .GetChar = UartGetChar,
    .PeekChar = UartPeekChar,
    .PutChar = UartPutChar,
    .StartTransmit = UartStartTransmit,
    .CharReady = UartCharReady,
    .CanPut = UartCanPut,
    .SendBreak = UartSendBreak,
    .Activate = UartActivate,
    .Deactivate = UartDeactivate,
    .SaveUart = UartSaveUart,
    .RestoreUart = UartRestoreUart,
    .ReportError = ReportError,
    .GetLineStatus = UartGetLineStatus,
    .GetModemStatus = UartGetModemStatus,
    .SetHardwareFlow = UartSetHardwareFlow,
    .HardwareFlowState = UartHardwareFlowState,
    .SetSoftwareFlow = UartSetSoftwareFlow,
    .SoftwareFlowState = UartSoftwareFlowState,
    .SetFlowChars = UartSetFlowChars,
    .BufferInfo = UartBufferInfo,
    .Flush = UartFlush,
    .SetPortConfig = UartSetPortConfig,
};

void InstallUartLayer() { DeviceLayer = UartLayer; }

// Must run before any port is opened: a later call would mark the entries of open ports as free
// and discard changes made to the table.
void UartLayerStartup() {
  ComTable = kInitialComTable;
  Com34Mapping = 2;
  InstallUartLayer();
  UartEntryInUse.fill(false);
}

}  // namespace comm
