/*
 * Keeps the table of port operations that a device layer fills, the registry of open ports, and
 * port routines that work on any layer. Callers go through DeviceLayer, so a routine here combines
 * table calls with the shadows and counts in PortRec and leaves its result in CommStatus.
 * RegistryStartup has to run first: it makes the table callable, empties the registry and chains
 * CloseAllPorts into program exit. A layer then takes a record from AllocatePortRec, enters it in
 * the registry, and gives both back through ReleaseRegisteredPort.
 */
#include "comm/port.h"

#include <new>

#include "comm/support.h"
#include "pc/rt/rt.h"

namespace comm {

uint16_t CommStatus;
DeviceLayerTable DeviceLayer;
std::array<PortRec*, kRegistryEntries + 1> PortRegistry;

namespace {

// One stub per slot type: it ignores its arguments, says no device layer is
// installed, and answers false or 0 where a result is due.
template <typename F>
struct Stub;
// Matching on the slot's function pointer type gives each stub the exact signature of its slot, so
// a changed slot type needs no change here.
template <typename R, typename... Args>
struct Stub<R (*)(Args...)> {
  static R Call(Args...) {
    CommStatus = kNoDeviceLayer;
    // R() is false or 0 for a query and is also valid when R is void, so one body serves every
    // slot type.
    return R();
  }
};

// The exit handler that was in force when the registry module started.
pc::ExitProcedure saved_exit_proc;

}  // namespace

constinit const DeviceLayerTable DefaultLayer = {
    .OpenFull = Stub<decltype(DeviceLayerTable::OpenFull)>::Call,
    .Open = Stub<decltype(DeviceLayerTable::Open)>::Call,
    .Close = Stub<decltype(DeviceLayerTable::Close)>::Call,
    .SetLine = Stub<decltype(DeviceLayerTable::SetLine)>::Call,
    .GetLine = Stub<decltype(DeviceLayerTable::GetLine)>::Call,
    .SetModemControl = Stub<decltype(DeviceLayerTable::SetModemControl)>::Call,
    .GetModemControl = Stub<decltype(DeviceLayerTable::GetModemControl)>::Call,
    .GetChar = Stub<decltype(DeviceLayerTable::GetChar)>::Call,
    .PeekChar = Stub<decltype(DeviceLayerTable::PeekChar)>::Call,
    .PutChar = Stub<decltype(DeviceLayerTable::PutChar)>::Call,
    .StartTransmit = Stub<decltype(DeviceLayerTable::StartTransmit)>::Call,
    .CharReady = Stub<decltype(DeviceLayerTable::CharReady)>::Call,
    .CanPut = Stub<decltype(DeviceLayerTable::CanPut)>::Call,
    .SendBreak = Stub<decltype(DeviceLayerTable::SendBreak)>::Call,
    .Activate = Stub<decltype(DeviceLayerTable::Activate)>::Call,
    .Deactivate = Stub<decltype(DeviceLayerTable::Deactivate)>::Call,
    .SaveUart = Stub<decltype(DeviceLayerTable::SaveUart)>::Call,
    .RestoreUart = Stub<decltype(DeviceLayerTable::RestoreUart)>::Call,
    .ReportError = nullptr,
    .GetLineStatus = Stub<decltype(DeviceLayerTable::GetLineStatus)>::Call,
    .GetModemStatus = Stub<decltype(DeviceLayerTable::GetModemStatus)>::Call,
    .SetHardwareFlow = Stub<decltype(DeviceLayerTable::SetHardwareFlow)>::Call,
    .HardwareFlowState = Stub<decltype(DeviceLayerTable::HardwareFlowState)>::Call,
    .SetSoftwareFlow = Stub<decltype(DeviceLayerTable::SetSoftwareFlow)>::Call,
    .SoftwareFlowState = Stub<decltype(DeviceLayerTable::SoftwareFlowState)>::Call,
    .SetFlowChars = Stub<decltype(DeviceLayerTable::SetFlowChars)>::Call,
    .BufferInfo = Stub<decltype(DeviceLayerTable::BufferInfo)>::Call,
    .Flush = Stub<decltype(DeviceLayerTable::Flush)>::Call,
    .SetPortConfig = Stub<decltype(DeviceLayerTable::SetPortConfig)>::Call,
};

void InstallDefaultLayer() {
  // DefaultLayer holds null in this slot, and DrainOutput calls it without a test, so the old
  // pointer is carried across the whole-table copy.
  auto report_error = DeviceLayer.ReportError;
  DeviceLayer = DefaultLayer;
  DeviceLayer.ReportError = report_error;
}

void DoNothingHook(void*, ErrInfo&) {}

bool NeverAbort() { return false; }

bool AllocatePortRec(PortRec*& port) {
  if (!Allocate(port, sizeof(PortRec))) return false;
  // Every field starts at 0, so no layer leaves one it does not use unset.
  port = new (port) PortRec{};
  return true;
}

void ReleasePortRec(PortRec*& port) { Release(port, sizeof(PortRec)); }

// On failure Slot is left alone, so a fresh record keeps 0, which RemoveFromRegistry takes as not
// registered. Starting at 9, the search covers entries 9 to 36.
bool EnterInRegistry(PortRec* port, uint8_t first_entry) {
  for (uint8_t entry = first_entry; entry <= kRegistryEntries; ++entry) {
    if (PortRegistry[entry] == nullptr) {
      PortRegistry[entry] = port;
      port->Slot = entry;
      return true;
    }
  }
  return false;
}

void RemoveFromRegistry(const PortRec* port) {
  // The range test keeps Slot 0 or a bad value from indexing the table; the pointer comparison
  // keeps an entry that now holds another port.
  if (port->Slot >= 1 && port->Slot <= kRegistryEntries && PortRegistry[port->Slot] == port) {
    PortRegistry[port->Slot] = nullptr;
  }
}

void ReleaseRegisteredPort(PortRec*& port) {
  // The pointer is copied first because nulling `port` may clear the registry entry itself. In
  // that case RemoveFromRegistry finds no match and changes nothing.
  PortRec* record = port;
  port = nullptr;
  RemoveFromRegistry(record);
  ReleasePortRec(record);
}

void ReportError(PortRec* port, uint16_t code) {
  CommStatus = code;
  if (port == nullptr) return;
  if (port->ErrorHook != nullptr && port->ErrorHook != DoNothingHook) {
    ErrInfo info{code, port};
    port->ErrorHook(port->ErrorHookData, info);
  }
  // The hook runs before this, so it is told the full code: 12923 reaches it whole, and CommStatus
  // then becomes 2923.
  if (port->StripClass) CommStatus %= kReported;
}

// Expiry is tested before the abort check, so it wins when both hold. The code set is the bare
// condition, without 10000; when the wait may go on, CommStatus is untouched.
bool CheckWait(PortRec* port, const Timer& timer) {
  if (TimerExpired(timer)) {
    CommStatus = kTimedOut;
    return true;
  }
  if (port->AbortCheck != nullptr && port->AbortCheck()) {
    CommStatus = kAborted;
    return true;
  }
  return false;
}

void DrainOutput(PortRec* port, uint16_t ticks) {
  CommStatus = kCommOk;
  Timer timer;
  SetTimer(timer, ticks);
  // Each look at the tick count is a contact with the PC, where the
  // interrupt service runs and OutCount moves.
  while (CommStatus == kCommOk && port->OutCount != 0 && !CheckWait(port, timer)) {
  }
  // CheckWait leaves 2923 or 2926 here, which is reported as 12923 or 12926. An output buffer that
  // empties in time leaves 0 and reports nothing.
  uint16_t condition = CommStatus % kReported;
  if (condition == kTimedOut || condition == kAborted) {
    DeviceLayer.ReportError(port, condition + kReported);
  }
}

void FlushInput(PortRec* port) { DeviceLayer.Flush(port, true, false); }

void EnableHardwareFlow(PortRec* port, uint16_t stop_at, uint16_t resume_at, uint16_t flow_options) {
  DeviceLayer.SetHardwareFlow(port, true, stop_at, resume_at, flow_options);
}

void SetDtr(PortRec* port, bool on) {
  // The operation sets both lines at once, so RTS is passed as McrShadow last recorded it; SetRts
  // does the same for DTR.
  DeviceLayer.SetModemControl(port, on, (port->McrShadow & kMcrRts) != 0);
}

void SetRts(PortRec* port, bool on) {
  DeviceLayer.SetModemControl(port, (port->McrShadow & kMcrDtr) != 0, on);
}

uint8_t ModemStatus(PortRec* port, uint8_t keep_mask) {
  // The interrupt service ORs fresh modem status into MsrShadow.
  uint8_t status;
  {
    // Masking keeps the interrupt service from changing MsrShadow between the read and the store.
    pc::InterruptsMasked masked;
    port->MsrShadow = DeviceLayer.GetModemStatus(port);
    status = port->MsrShadow;
  }
  {
    pc::InterruptsMasked masked;
    // The result was taken before this, so the caller still sees bits that the mask clears from
    // the shadow. With 0xF0 the low four bits are returned once and then dropped; 0xFF drops none.
    port->MsrShadow &= keep_mask;
  }
  return status;
}

bool CarrierDetect(PortRec* port) { return (ModemStatus(port, 0xFF) & kMsrDcd) != 0; }

bool TransmitterEmpty(PortRec* port) {
  port->LsrShadow = DeviceLayer.GetLineStatus(port);
  return (port->LsrShadow & kLsrTransmitterEmpty) != 0;
}

void SetOptions(PortRec* port, uint16_t bits) {
  // Protected bits are filtered out of the request: 0x1040 sets only 0x0040.
  port->Options |= static_cast<uint16_t>(bits & ~ProtectedOptions);
}

void ClearOptions(PortRec* port, uint16_t bits) {
  port->Options &= static_cast<uint16_t>(~(bits & ~ProtectedOptions));
}

// True only when all the requested bits are set; a request of 0 is therefore true.
bool HasOptions(const PortRec* port, uint16_t bits) { return (port->Options & bits) == bits; }

void SetCommStatus(uint16_t code) { CommStatus = code; }

void CloseAllPorts() {
  // The earlier handler goes back first, so this one is no longer installed while the ports are
  // closing.
  pc::ExitProc = saved_exit_proc;
  for (uint8_t entry = 1; entry <= kRegistryEntries; ++entry) {
    // The entry itself is the reference, so the layer's Close nulls it.
    if (PortRegistry[entry] != nullptr) PortRegistry[entry]->CloseProc(PortRegistry[entry]);
  }
}

void RegistryStartup() {
  // The default layer has no ReportError of its own; the plain one keeps the
  // slot callable until a device layer writes its own.
  DeviceLayer.ReportError = ReportError;
  InstallDefaultLayer();
  PortRegistry.fill(nullptr);
  CommStatus = kCommOk;
  // Meant to run once: a second run would save CloseAllPorts as its own predecessor.
  saved_exit_proc = pc::ExitProc;
  pc::ExitProc = CloseAllPorts;
}

}  // namespace comm
