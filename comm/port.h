// The serial layer's core: the result word, the port record, the one table
// of port operations that every device layer writes, the registry of open
// ports, and the port routines that work through the table on any layer.
#pragma once

#include <array>
#include <cstdint>

#include "comm/timer.h"
#include "pc/cpu/cpu.h"

namespace comm {

// The result of the last operation that can fail. 0 is success; 10000 + n
// is condition n reported through ReportError, so callers that look for a
// condition compare CommStatus % kReported.
extern uint16_t CommStatus;

inline constexpr uint16_t kReported = 10000;

inline constexpr uint16_t kCommOk = 0;
inline constexpr uint16_t kNoMemory = 8;
inline constexpr uint16_t kNoFreeEntry = 2900;
inline constexpr uint16_t kRxOverrun = 2901;
inline constexpr uint16_t kParityError = 2902;
inline constexpr uint16_t kFramingError = 2903;
inline constexpr uint16_t kBufferFull = 2921;
inline constexpr uint16_t kNoCharWaiting = 2922;
inline constexpr uint16_t kTimedOut = 2923;
inline constexpr uint16_t kAborted = 2926;
inline constexpr uint16_t kNoFossilDriver = 2950;
inline constexpr uint16_t kLineNotTaken = 8900;
inline constexpr uint16_t kOutOfRange = 8901;
inline constexpr uint16_t kBadSpeed = 8903;
inline constexpr uint16_t kBadArgument = 8904;
inline constexpr uint16_t kNoDeviceLayer = 8905;
inline constexpr uint16_t kNoUart = 8906;
inline constexpr uint16_t kBadParity = 8907;
inline constexpr uint16_t kNotOffered = 8911;

// Options bits of a port.
inline constexpr uint16_t kOptRestoreUart = 0x0010;   // UART Close restores SavedUart
inline constexpr uint16_t kOptDropLinesOnClose = 0x0020;  // UART Close writes MCR 0
inline constexpr uint16_t kOptRaiseLines = 0x0040;    // OpenFull raises DTR and RTS
inline constexpr uint16_t kOptSecondPic = 0x1000;     // UART: IRQ on the second 8259
inline constexpr uint16_t DefaultOptions = 0x0077;
inline constexpr uint16_t ProtectedOptions = kOptSecondPic;

// Register bits that the port routines read from the shadows.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;

// Parity codes of PortRec::Parity.
inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;

// The UART's state as found at open, written back at close.
struct UartState {
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t Fifo = 0;  // IIR as read; kept only for a 16550A
  pc::InterruptHandler Vector = nullptr;
};

struct PortRec;

// What an error hook is told: the code being reported and the port.
struct ErrInfo {
  uint16_t Code = 0;
  PortRec* Port = nullptr;
};

using ClosePortProc = void (*)(PortRec*& port);
using ErrorHookProc = void (*)(void* data, ErrInfo& info);
using AbortCheckFunc = bool (*)();

// One open port, shared by all device layers; each uses the fields it needs.
// Layers allocate it with AllocatePortRec, which starts every field at 0.
struct PortRec {
  uint16_t BaseAddr;
  uint16_t Options;
  uint16_t InSize;
  uint16_t InCount;
  uint16_t OutSize;
  uint16_t OutCount;
  uint16_t RxOverflows;
  uint16_t SwStopAt;
  uint16_t SwResumeAt;
  uint16_t HwStopAt;
  uint16_t HwResumeAt;
  int32_t Baud;
  uint8_t* InBuf;
  uint8_t* InHead;
  uint8_t* InTail;
  uint8_t* InEnd;
  uint8_t* OutBuf;
  uint8_t* OutHead;
  uint8_t* OutTail;
  uint8_t* OutEnd;
  uint8_t ComNum;
  uint8_t IntVector;
  uint8_t Irq;
  uint8_t IerShadow;
  uint8_t Slot;
  uint8_t IsrIndex;
  uint8_t MsrShadow;
  uint8_t McrShadow;
  uint8_t LsrShadow;
  uint8_t LcrShadow;
  uint8_t SwFlow;  // 1 = send XOFF/XON for input, 2 = obey XOFF/XON received
  bool TxStopped;
  bool XoffSent;
  uint8_t XonChar;
  uint8_t XoffChar;
  bool TxIdle;
  bool OutBuffered;
  bool TxIntOn;
  bool NoIerRearm;
  uint8_t Parity;
  uint8_t DataBits;
  uint8_t StopBits;
  uint8_t TxHold;  // 0 not held, 1 modem lines, 2 XOFF
  uint8_t HwOutLevel;
  uint8_t HwOutMask;
  uint8_t HwInLevel;
  uint8_t HwInMask;
  bool InHeld;
  bool StripClass;
  ClosePortProc CloseProc;
  ErrorHookProc ErrorHook;
  void* ErrorHookData;
  AbortCheckFunc AbortCheck;
  UartState SavedUart;
};

// The table of port operations, in slot order. A device layer writes its
// operations into DeviceLayer; every caller reaches a port through it.
struct DeviceLayerTable {
  void (*OpenFull)(PortRec*& port, uint8_t com_num, int32_t baud, uint8_t parity,
                   uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                   uint16_t options);                                              // 1
  void (*Open)(PortRec*& port, uint8_t com_num, uint16_t in_size, uint16_t out_size);  // 2
  void (*Close)(PortRec*& port);                                                   // 3
  void (*SetLine)(PortRec* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                  uint8_t stop_bits);                                              // 4
  void (*GetLine)(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                  uint8_t& stop_bits, bool from_hardware);                         // 5
  void (*SetModemControl)(PortRec* port, bool dtr, bool rts);                      // 6
  void (*GetModemControl)(PortRec* port, bool& dtr, bool& rts);                    // 7
  void (*GetChar)(PortRec* port, uint8_t& ch);                                     // 8
  void (*PeekChar)(PortRec* port, uint8_t& ch, uint16_t index);                    // 9
  void (*PutChar)(PortRec* port, uint8_t ch);                                      // 10
  void (*StartTransmit)(PortRec* port);                                            // 11
  bool (*CharReady)(PortRec* port);                                                // 12
  bool (*CanPut)(PortRec* port);                                                   // 13
  void (*SendBreak)(PortRec* port);                                                // 14
  void (*Activate)(PortRec* port, bool install_vector);                            // 15
  void (*Deactivate)(PortRec* port, bool restore_vector);                          // 16
  void (*SaveUart)(PortRec* port, UartState& state);                               // 17
  void (*RestoreUart)(PortRec* port, const UartState& state);                      // 18
  void (*ReportError)(PortRec* port, uint16_t code);                               // 19
  uint8_t (*GetLineStatus)(PortRec* port);                                         // 20
  uint8_t (*GetModemStatus)(PortRec* port);                                        // 21
  void (*SetHardwareFlow)(PortRec* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                          uint16_t options);                                       // 22
  uint8_t (*HardwareFlowState)(PortRec* port);                                     // 23
  void (*SetSoftwareFlow)(PortRec* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                          uint8_t options);                                        // 24
  uint8_t (*SoftwareFlowState)(PortRec* port);                                     // 25
  void (*SetFlowChars)(PortRec* port, uint8_t xon_char, uint8_t xoff_char, bool resume);  // 26
  void (*BufferInfo)(PortRec* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                     uint16_t& out_used);                                          // 27
  void (*Flush)(PortRec* port, bool input, bool output);                           // 28
  void (*SetPortConfig)(uint8_t com_num, uint16_t base, uint8_t irq, uint8_t vector);  // 29
};

// The table in force: the layer that wrote it last.
extern DeviceLayerTable DeviceLayer;

// Every operation but ReportError sets CommStatus to kNoDeviceLayer and does
// nothing else; the queries answer false or 0. Its ReportError slot is empty.
extern const DeviceLayerTable DefaultLayer;

// Writes DefaultLayer into every slot but ReportError, which keeps what it
// holds.
void InstallDefaultLayer();

// The open ports. Entries are numbered 1 to 36 as PortRec::Slot holds them;
// element 0 is never used.
inline constexpr uint8_t kRegistryEntries = 36;
inline constexpr uint8_t kUartFirstEntry = 1;
inline constexpr uint8_t kFossilFirstEntry = 9;
extern std::array<PortRec*, kRegistryEntries + 1> PortRegistry;

// The initial per-port procedures.
void DoNothingHook(void* data, ErrInfo& info);
bool NeverAbort();

// For the layers' Open and Close. AllocatePortRec gives a record with every
// field 0, or false with the pointer null when the heap cannot give one.
bool AllocatePortRec(PortRec*& port);
void ReleasePortRec(PortRec*& port);
// Stores the port in the lowest null entry from `first_entry` up and sets
// its Slot; false when every such entry is taken.
bool EnterInRegistry(PortRec* port, uint8_t first_entry);
// Nulls the port's registry entry, if it holds this port.
void RemoveFromRegistry(const PortRec* port);
// Takes the port out of the registry, frees the record and nulls the
// reference, which may be the registry entry itself (CloseAllPorts).
void ReleaseRegisteredPort(PortRec*& port);

// Reports `code` for `port`: CommStatus := code, the port's hook (unless it
// is the do-nothing hook) is told, and with StripClass only code % 10000
// stays. A null port only sets CommStatus: SetPortConfig has no port, and a
// report may come before any port is open.
void ReportError(PortRec* port, uint16_t code);

// The port routines, on whatever layer is in force.
bool CheckWait(PortRec* port, const Timer& timer);
void DrainOutput(PortRec* port, uint16_t ticks);
void FlushInput(PortRec* port);
void EnableHardwareFlow(PortRec* port, uint16_t stop_at, uint16_t resume_at, uint16_t flow_options);
void SetDtr(PortRec* port, bool on);
void SetRts(PortRec* port, bool on);
uint8_t ModemStatus(PortRec* port, uint8_t keep_mask);
bool CarrierDetect(PortRec* port);
bool TransmitterEmpty(PortRec* port);
void SetOptions(PortRec* port, uint16_t bits);
void ClearOptions(PortRec* port, uint16_t bits);
bool HasOptions(const PortRec* port, uint16_t bits);
void SetCommStatus(uint16_t code);

// The registry module's exit handler: puts back the handler it found, then
// closes every registered port with the layer that opened it.
void CloseAllPorts();

// Start-up of the registry module: the default layer in the table, every
// registry entry null, CloseAllPorts chained in front of the exit handler in
// force.
void RegistryStartup();

}  // namespace comm
