#include "comm/fossil_layer.h"

#include <algorithm>
#include <array>

#include "comm/support.h"
#include "pc/mem/mem.h"

namespace comm {

namespace {

constexpr uint8_t kFossilInt = 0x14;
constexpr uint8_t kComPorts = 8;

// Driver functions (AH).
constexpr uint8_t kFnSetLine = 0x00;
constexpr uint8_t kFnSendWait = 0x01;
constexpr uint8_t kFnReceiveWait = 0x02;
constexpr uint8_t kFnStatus = 0x03;
constexpr uint8_t kFnInit = 0x04;
constexpr uint8_t kFnDeinit = 0x05;
constexpr uint8_t kFnDtr = 0x06;
constexpr uint8_t kFnPurgeOutput = 0x09;
constexpr uint8_t kFnPurgeInput = 0x0A;
constexpr uint8_t kFnSendNoWait = 0x0B;
constexpr uint8_t kFnPeek = 0x0C;
constexpr uint8_t kFnFlowControl = 0x0F;
constexpr uint8_t kFnDriverInfo = 0x1B;

// A receive that failed sets all three low bits of AH.
constexpr uint8_t kAhReceiveFailed = 0x07;
constexpr uint8_t kAhNothingToPeek = 0xFF;

// Flow mask bits of function 0Fh.
constexpr uint8_t kFlowObeyXoff = 0x01;
constexpr uint8_t kFlowRtsCts = 0x02;
constexpr uint8_t kFlowSendXoff = 0x08;

// Port flow options that SetHardwareFlow needs for the driver's RTS/CTS.
constexpr uint16_t kHwFlowRtsIn = 0x02;
constexpr uint16_t kHwFlowCtsOut = 0x08;

// SwFlow bits.
constexpr uint8_t kSwSendXoff = 0x01;
constexpr uint8_t kSwObeyXoff = 0x02;

// The driver information block of function 1Bh, and the fields read from it.
constexpr uint16_t kInfoSize = 21;
constexpr uint16_t kInfoParagraphs = (kInfoSize + 15) / 16;
constexpr int kInfoInSize = 8;
constexpr int kInfoInFree = 10;
constexpr int kInfoOutSize = 12;
constexpr int kInfoOutFree = 14;
constexpr int kInfoSpeed = 18;
using FossilInfo = std::array<uint8_t, kInfoSize>;

constexpr uint16_t kNoRings = 65535;
constexpr uint16_t kPlentyOfRoom = 65535;
constexpr uint32_t kPlentyPercent = 90;

// Speeds by code, as function 00h and the info block's speed byte give them.
constexpr std::array<int32_t, 8> kCodeBaud = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

struct Module {
  pc::Registers regs;
  uint16_t info_segment;  // 0 when no PC memory could be had for the block
};
Module fossil;

void Call(PortRec* port, uint8_t function) {
  fossil.regs.ah = function;
  fossil.regs.dx = port->ComNum;
  FossilCall();
}

uint16_t Word(const FossilInfo& info, int offset) {
  return static_cast<uint16_t>(info[offset] | info[offset + 1] << 8);
}

// Function 1Bh into the block in PC memory, filled with FFh first so that a
// driver that writes less (or nothing) leaves FFh bytes.
FossilInfo DriverInfo(PortRec* port) {
  FossilInfo info;
  info.fill(0xFF);
  if (fossil.info_segment == 0) return info;
  auto block = pc::MemSpan(fossil.info_segment, 0, kInfoSize);
  std::fill(block.begin(), block.end(), uint8_t{0xFF});
  fossil.regs.es = fossil.info_segment;
  fossil.regs.di = 0;
  fossil.regs.cx = kInfoSize;
  Call(port, kFnDriverInfo);
  std::copy(block.begin(), block.end(), info.begin());
  return info;
}

void FlowControl(PortRec* port, uint8_t mask) {
  fossil.regs.al = mask;
  Call(port, kFnFlowControl);
}

uint8_t SoftwareFlowMask(uint8_t sw_flow) {
  uint8_t mask = 0;
  if (sw_flow & kSwObeyXoff) mask |= kFlowObeyXoff;
  if (sw_flow & kSwSendXoff) mask |= kFlowSendXoff;
  return mask;
}

// The reporting of this layer: with the do-nothing hook the full code stays,
// whatever StripClass says.
void FossilReportError(PortRec* port, uint16_t code) {
  CommStatus = code;
  if (port == nullptr || port->ErrorHook == nullptr || port->ErrorHook == DoNothingHook) return;
  ErrInfo info{code, port};
  port->ErrorHook(port->ErrorHookData, info);
  if (port->StripClass) CommStatus %= kReported;
}

void FossilGetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                   uint8_t& stop_bits, bool from_hardware) {
  if (!from_hardware) {
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
    return;
  }
  // The driver tells only its speed; the frame is taken as 8N1.
  FossilInfo info = DriverInfo(port);
  baud = CodeBaud(info[kInfoSpeed] >> 5);
  parity = kParityNone;
  data_bits = 8;
  stop_bits = 1;
}

// Tells the driver the port is no longer used, then frees the record.
void ReleasePort(PortRec*& port) {
  Call(port, kFnDeinit);
  ReleaseRegisteredPort(port);
}

void FossilClose(PortRec*& port) {
  CommStatus = kCommOk;
  if (port == nullptr) return;
  ReleasePort(port);
}

void FossilOpen(PortRec*& port, uint8_t com_num, uint16_t, uint16_t) {
  CommStatus = kCommOk;
  // Port numbers are 0 to 7 (COM1 to COM8); any other would reach a
  // driver's port that no table of this layer knows.
  if (com_num >= kComPorts) {
    port = nullptr;
    FossilReportError(nullptr, kBadArgument + kReported);
    return;
  }
  fossil.regs.ah = kFnInit;
  fossil.regs.bx = 0;
  fossil.regs.dx = com_num;
  FossilCall();
  if (fossil.regs.ax != kFossilSignature) {
    CommStatus = kNoFossilDriver;
    return;
  }
  if (!AllocatePortRec(port)) {
    CommStatus = kNoMemory;
    return;
  }
  if (!EnterInRegistry(port, kFossilFirstEntry)) {
    ReleasePortRec(port);
    CommStatus = kNoFreeEntry;
    return;
  }
  port->ComNum = com_num;
  // Function 04h raised DTR; SetRts writes DTR back from here.
  port->McrShadow = kMcrDtr;
  port->XonChar = 17;
  port->XoffChar = 19;
  port->Options = DefaultOptions | FossilOptions;
  port->TxIdle = true;
  port->OutBuffered = false;
  port->CloseProc = FossilClose;
  port->ErrorHook = DoNothingHook;
  port->ErrorHookData = nullptr;
  port->AbortCheck = NeverAbort;
  // The driver buffers: waits that watch OutCount end at once.
  port->InSize = kNoRings;
  port->OutSize = kNoRings;
  FossilGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
}

void FossilSetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits) {
  CommStatus = kCommOk;
  std::optional<uint8_t> code = BaudCode(baud == 0 ? port->Baud : baud);
  if (!code) {
    FossilReportError(port, kBadSpeed);
    return;
  }
  uint8_t parity_bits;
  switch (parity) {
    case kParityNone: parity_bits = 0b00; break;
    case kParityOdd: parity_bits = 0b01; break;
    case kParityEven: parity_bits = 0b11; break;
    default:
      FossilReportError(port, kBadParity);
      return;
  }
  uint8_t param = static_cast<uint8_t>((data_bits - 5) + (stop_bits - 1) * 4 + parity_bits * 8 +
                                       *code * 32);
  fossil.regs.al = param;
  fossil.regs.ah = kFnSetLine;
  uint16_t ax_before = fossil.regs.ax;
  Call(port, kFnSetLine);
  if (fossil.regs.ax == ax_before) {
    FossilReportError(port, kLineNotTaken);
    return;
  }
  if (baud != 0) port->Baud = baud;
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
}

void FossilOpenFull(PortRec*& port, uint8_t com_num, int32_t baud, uint8_t parity,
                    uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                    uint16_t options) {
  FossilOpen(port, com_num, in_size, out_size);
  if (CommStatus != kCommOk) return;
  FossilSetLine(port, baud, parity, data_bits, stop_bits);
  if (CommStatus != kCommOk) {
    ReleasePort(port);
    return;
  }
  port->Options = static_cast<uint16_t>((options & ~kOptSecondPic) | (port->Options & kOptSecondPic));
}

void FossilSetModemControl(PortRec* port, bool dtr, bool rts) {
  fossil.regs.al = dtr ? 1 : 0;
  Call(port, kFnDtr);
  // The driver has no RTS call: RTS is only recorded.
  port->McrShadow = static_cast<uint8_t>((port->McrShadow & ~(kMcrDtr | kMcrRts)) |
                                         (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
}

void FossilGetModemControl(PortRec* port, bool& dtr, bool& rts) {
  FossilReportError(port, kNotOffered + kReported);
  dtr = true;
  rts = true;
}

bool FossilCharReady(PortRec* port) {
  FossilStatus(port);
  return (port->LsrShadow & kFossilAhCharWaiting) != 0;
}

bool FossilCanPut(PortRec* port) {
  FossilStatus(port);
  return (port->LsrShadow & kFossilAhRoomForOutput) != 0;
}

void FossilGetChar(PortRec* port, uint8_t& ch) {
  CommStatus = kCommOk;
  if (!FossilCharReady(port)) {
    FossilReportError(port, kNoCharWaiting + kReported);
    return;
  }
  Call(port, kFnReceiveWait);
  if ((fossil.regs.ah & kAhReceiveFailed) == kAhReceiveFailed) {
    ch = 255;
    FossilReportError(port, kTimedOut + kReported);
    return;
  }
  ch = fossil.regs.al;
  port->LsrShadow = fossil.regs.ah;
}

void FossilPeekChar(PortRec* port, uint8_t& ch, uint16_t index) {
  CommStatus = kCommOk;
  if (index != 1) {
    ch = 255;
    FossilReportError(port, kBadArgument + kReported);
    return;
  }
  Call(port, kFnPeek);
  if (fossil.regs.ah == kAhNothingToPeek) {
    FossilReportError(port, kNoCharWaiting + kReported);
    return;
  }
  CommStatus = kCommOk;
  port->LsrShadow = fossil.regs.ah;
  ch = fossil.regs.al;
}

void FossilPutChar(PortRec* port, uint8_t ch) {
  CommStatus = kCommOk;
  fossil.regs.al = ch;
  if (HasOptions(port, kOptFossilWaitForRoom)) {
    Call(port, kFnSendWait);
    port->MsrShadow = fossil.regs.al;
    port->LsrShadow = fossil.regs.ah;
    // A driver that gave up waiting for room did not send the byte: said
    // plainly, or the loss goes unnoticed.
    if (fossil.regs.ah & kFossilAhTimedOut) FossilReportError(port, kTimedOut + kReported);
    return;
  }
  Call(port, kFnSendNoWait);
  if (fossil.regs.ax == 0) FossilReportError(port, kBufferFull + kReported);
}

void FossilNotOffered(PortRec* port) { FossilReportError(port, kNotOffered + kReported); }

void FossilActivate(PortRec*, bool) {}
void FossilDeactivate(PortRec*, bool) {}
void FossilSaveUart(PortRec*, UartState&) {}
void FossilRestoreUart(PortRec*, const UartState&) {}

uint8_t FossilGetLineStatus(PortRec* port) {
  FossilStatus(port);
  return port->LsrShadow;
}

uint8_t FossilGetModemStatus(PortRec* port) {
  FossilStatus(port);
  return port->MsrShadow;
}

void FossilSetHardwareFlow(PortRec* port, bool enable, uint16_t, uint16_t, uint16_t options) {
  CommStatus = kCommOk;
  // The driver keeps its own marks.
  if (enable) {
    if ((options & (kHwFlowRtsIn | kHwFlowCtsOut)) != (kHwFlowRtsIn | kHwFlowCtsOut)) {
      FossilReportError(port, kBadArgument);
      return;
    }
    FlowControl(port, kFlowRtsCts | SoftwareFlowMask(port->SwFlow));
    port->HwInMask = 1;
  } else {
    FlowControl(port, SoftwareFlowMask(port->SwFlow));
    port->HwInMask = 0;
  }
}

uint8_t FossilHardwareFlowState(PortRec* port) { return port->HwInMask == 1 ? 1 : 0; }

void FossilSetSoftwareFlow(PortRec* port, bool enable, uint16_t, uint16_t, uint8_t options) {
  CommStatus = kCommOk;
  uint8_t hardware = port->HwInMask == 1 ? kFlowRtsCts : 0;
  if (enable) {
    FlowControl(port, SoftwareFlowMask(options) | hardware);
    port->SwFlow = options;
  } else {
    FlowControl(port, hardware);
    port->SwFlow = 0;
  }
}

uint8_t FossilSoftwareFlowState(PortRec* port) { return port->SwFlow != 0 ? 1 : 0; }

void FossilSetFlowChars(PortRec* port, uint8_t, uint8_t, bool) { FossilNotOffered(port); }

void FossilBufferInfo(PortRec* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                      uint16_t& out_used) {
  FossilInfo info = DriverInfo(port);
  uint16_t in_size = Word(info, kInfoInSize);
  uint16_t in_left = Word(info, kInfoInFree);
  uint16_t out_size = Word(info, kInfoOutSize);
  uint16_t out_left = Word(info, kInfoOutFree);
  bool free_fix = HasOptions(port, kOptFossilFreeFix);
  in_free = in_left;
  if (HasOptions(port, kOptFossilExactFree)) {
    out_free = out_left;
    if (free_fix && out_left == static_cast<uint16_t>(out_size - 1)) out_free = out_size;
  } else {
    out_free = 0;
    if (out_size != 0 && uint32_t{out_left} * 100 / out_size > kPlentyPercent) out_free = kPlentyOfRoom;
  }
  in_used = static_cast<uint16_t>(in_size - in_left);
  out_used = static_cast<uint16_t>(out_size - out_left);
  if (free_fix && out_used == 1) out_used = 0;
}

void FossilFlush(PortRec* port, bool input, bool output) {
  if (input) Call(port, kFnPurgeInput);
  if (output) Call(port, kFnPurgeOutput);
}

void FossilSetPortConfig(uint8_t, uint16_t, uint8_t, uint8_t) { FossilNotOffered(nullptr); }

}  // namespace

constinit const DeviceLayerTable FossilLayer = {
    .OpenFull = FossilOpenFull,
    .Open = FossilOpen,
    .Close = FossilClose,
    .SetLine = FossilSetLine,
    .GetLine = FossilGetLine,
    .SetModemControl = FossilSetModemControl,
    .GetModemControl = FossilGetModemControl,
    .GetChar = FossilGetChar,
    .PeekChar = FossilPeekChar,
    .PutChar = FossilPutChar,
    .StartTransmit = nullptr,
    .CharReady = FossilCharReady,
    .CanPut = FossilCanPut,
    .SendBreak = FossilNotOffered,
    .Activate = FossilActivate,
    .Deactivate = FossilDeactivate,
    .SaveUart = FossilSaveUart,
    .RestoreUart = FossilRestoreUart,
    .ReportError = FossilReportError,
    .GetLineStatus = FossilGetLineStatus,
    .GetModemStatus = FossilGetModemStatus,
    .SetHardwareFlow = FossilSetHardwareFlow,
    .HardwareFlowState = FossilHardwareFlowState,
    .SetSoftwareFlow = FossilSetSoftwareFlow,
    .SoftwareFlowState = FossilSoftwareFlowState,
    .SetFlowChars = FossilSetFlowChars,
    .BufferInfo = FossilBufferInfo,
    .Flush = FossilFlush,
    .SetPortConfig = FossilSetPortConfig,
};

void InstallFossilLayer() {
  auto start_transmit = DeviceLayer.StartTransmit;
  DeviceLayer = FossilLayer;
  DeviceLayer.StartTransmit = start_transmit;
}

void FossilCall() { pc::Intr(kFossilInt, fossil.regs); }

void FossilStatus(PortRec* port) {
  Call(port, kFnStatus);
  port->MsrShadow = fossil.regs.al;
  port->LsrShadow = fossil.regs.ah;
}

std::optional<uint8_t> BaudCode(int32_t baud) {
  for (uint8_t code = 0; code < kCodeBaud.size(); ++code) {
    if (baud / 10 == kCodeBaud[code] / 10) return code;
  }
  return std::nullopt;
}

int32_t CodeBaud(uint8_t code) { return kCodeBaud[code & 7]; }

void FossilLayerStartup() {
  fossil.regs = pc::Registers{};
  fossil.info_segment = pc::DosAllocate(kInfoParagraphs);
  InstallFossilLayer();
}

}  // namespace comm
