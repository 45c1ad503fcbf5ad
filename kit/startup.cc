#include "kit/startup.h"

#include "comm/comm.h"
#include "comm/uart_layer.h"
#include "kit/exit_handler.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "terminal/local_terminal.h"

namespace kit {

KitState Kit;

namespace {

using pc::Str255;
using terminal::NumberText;

constexpr uint8_t kOpenModeDenyWrite = 34;  // read/write, others may only read

// Door files' names end in the node's digit.
Str255 NodeFileName(std::string_view stem) {
  return Kit.BbsHomeDir + stem + NumberText(Kit.NodeNumber, 0);
}

char SwitchLetter(const Str255& arg) {
  uint8_t c = arg[2];
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Reads the first record of a door file into `record`. A file that is not
// there, that stays locked, or that is shorter than one record gives false
// and leaves `record` as it was: a short file read in part and then written
// back whole at exit would come back to the BBS changed.
template <std::size_t N>
bool LoadDoorFile(const Str255& name, Record<N>& record) {
  if (!terminal::FileExists(name)) return false;
  terminal::SetShareMode(/*others_may_read=*/true, /*others_may_write=*/false);
  pc::TypedFile file;
  pc::Assign(file, name.view());
  if (!OpenDoorFile(file, N, kDoorFileAttempts)) return false;
  Record<N> read;
  pc::Read(file, read.Bytes, pc::IoCheck::Off);
  const bool whole = pc::IoResult() == 0;
  pc::Close(file, pc::IoCheck::Off);
  pc::IoResult();
  if (whole) record = read;
  return whole;
}

// The vector of IRQ line `irq`, or 0 for a line the two controllers lack.
uint8_t IrqVector(uint8_t irq) {
  if (irq >= 2 && irq <= 7) return static_cast<uint8_t>(0x08 + irq);
  if (irq >= 8 && irq <= 15) return static_cast<uint8_t>(0x70 + irq - 8);
  return 0;
}

}  // namespace

Str255 DropFileName() { return NodeFileName("CRVDOOR.DA"); }
Str255 ConfigFileName() { return NodeFileName("CORVANE.CF"); }

bool OpenDoorFile(pc::TypedFile& file, uint16_t record_size, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    pc::Reset(file, record_size, pc::IoCheck::Off);
    Kit.LastOpenResult = static_cast<uint8_t>(pc::IoResult());
    if (Kit.LastOpenResult == 0) return true;
  }
  return false;
}

void KitStartup() {
  Kit.SavedExitProc = pc::ExitProc;
  pc::ExitProc = KitExitHandler;
  Kit.SavedTextAttr = pc::TextAttr;
  Kit.SavedVideoMode = pc::LastMode();
  LoadCallSetup();
  if (!Kit.DropFileLoaded || !Kit.ConfigLoaded) {
    Kit.LocalMode = true;
    Kit.CarrierWatch = false;
  }
  if (Kit.LocalMode) {
    Kit.CarrierWatch = false;
  } else {
    OpenKitPort();
  }
  if (!Kit.ConfigLoaded) SetDefaultUserColors();
}

void LoadCallSetup() {
  const int count = pc::ParamCount();
  for (int i = 1; i <= count; ++i) {
    const Str255 arg(pc::ParamStr(i));
    if (arg.size() < 2 || (arg[1] != '/' && arg[1] != '-')) ArgError(1, "");
    switch (SwitchLetter(arg)) {
      case '?': ShowSwitchHelp();
      case 'D': pc::DirectVideo = false; break;
      case 'N': ReadNodeSwitch(arg); break;
      case 'Q': Kit.QuietMode = true; break;
      default: break;
    }
  }

  Str255 home(pc::GetEnv("CORVANE").value_or(""));
  if (!home.empty() && home[home.size()] != '\\') home += '\\';
  Kit.BbsHomeDir = home.view();

  LoadDropFile();
  LoadBbsConfig();

  for (int i = 1; i <= count; ++i) {
    switch (SwitchLetter(Str255(pc::ParamStr(i)))) {
      case 'A': Kit.AnsiEnabled = false; break;
      case 'C': Kit.CarrierWatch = false; break;
      case 'L': Kit.LocalMode = true; break;
      case 'T': Kit.TimeLimitOn = false; break;
      default: break;
    }
  }
}

void ReadNodeSwitch(const Str255& arg) {
  if (arg.size() > 3) ArgError(2, "");
  Str255 digit;
  if (arg.size() == 3) digit += static_cast<char>(arg[3]);
  Kit.NodeNumber = static_cast<uint8_t>(terminal::TextToNumber(digit));
}

void LoadDropFile() {
  if (!LoadDoorFile(DropFileName(), Kit.DoorInfo)) return;
  Kit.AnsiEnabled = Kit.DoorInfo.AnsiCaller();
  Kit.LocalMode = Kit.DoorInfo.LocalLogon();
  Kit.TimeLimit = Kit.DoorInfo.TimeLeft();
  Kit.TimeLimitOn = true;
  uint8_t hour, minute, second, hundredths;
  pc::GetTime(hour, minute, second, hundredths);
  Kit.StartHour = hour;
  Kit.StartMinute = minute;
  Kit.DropFileLoaded = true;
}

void LoadBbsConfig() {
  if (LoadDoorFile(ConfigFileName(), Kit.BbsConfig)) Kit.ConfigLoaded = true;
}

void OpenKitPort() {
  Kit.KitPort = nullptr;
  if (Kit.DoorInfo.PortDriver() == kPortDriverFossil) {
    comm::InstallFossilLayer();
    Kit.UseUart = false;
  } else {
    comm::InstallUartLayer();
    Kit.UseUart = true;
  }
  const auto index = static_cast<uint8_t>(Kit.DoorInfo.ComPort() - 1);
  if (Kit.UseUart && Kit.BbsConfig.PortIrq() != 0 && Kit.BbsConfig.PortBase() != 0) {
    // A line the controllers lack has no vector: 0 for both keeps the
    // port's standard IRQ and vector instead of hooking a vector no line
    // ever raises.
    const uint8_t vector = IrqVector(Kit.BbsConfig.PortIrq());
    comm::DeviceLayer.SetPortConfig(index, Kit.BbsConfig.PortBase(), vector ? Kit.BbsConfig.PortIrq() : 0,
                                    vector);
  }
  if (Kit.UseUart && index < comm::ComTable.size()) {
    // Only for what it leaves in the UART; the kit does not use its answer.
    const uint16_t base = comm::ComTable[index].Base;
    comm::DetectUart(base, /*full_test=*/false);
    if (!comm::FifoEnabled(base)) comm::SetFifo(base, true, 8);
  }
  comm::DeviceLayer.Open(Kit.KitPort, index, PortInSize, PortOutSize);
  if (comm::CommStatus != 0) {
    FatalPortError(static_cast<uint8_t>(comm::CommStatus & 0xFF), "Failed to open port...");
  }
  if (Kit.CarrierWatch && !comm::CarrierDetect(Kit.KitPort)) FatalPortError(99, "No carrier...");
  if (!Kit.UseUart) comm::SetOptions(Kit.KitPort, comm::FossilOptions);
  comm::SetDtr(Kit.KitPort, true);
  comm::SetRts(Kit.KitPort, true);
  comm::EnableHardwareFlow(Kit.KitPort, 4000, 500, 10);
  comm::NewModem(Kit.KitModem, Kit.KitPort);
  if (comm::HasOptions(Kit.KitPort, comm::kOptDropLinesOnClose)) {
    comm::ClearOptions(Kit.KitPort, comm::kOptDropLinesOnClose);
  }
}

void SetDefaultUserColors() {
  constexpr uint8_t kDefaults[6] = {7, 9, 15, 1, 14, 11};
  for (int n = 1; n <= 6; ++n) {
    Kit.BbsConfig.SetUserColor(n, (terminal::ColourText(kDefaults[n - 1]) + "m").view());
  }
}

void ArgError(uint8_t code, const Str255& detail) {
  pc::OutLn();
  pc::OutLn(Str255(KitName) + " " + KitVersion + ": Abnormal termination.");
  pc::Out(Str255("ERROR #") + NumberText(code, 0) + " ");
  if (!detail.empty()) pc::OutLn(detail);
  switch (code) {
    case 1: pc::OutLn("Unknown or incorrect argument on command line."); break;
    case 2: pc::OutLn("Invalid or missing value in -N:x. \"x\" should be 0..9"); break;
    case 3: pc::OutLn("Invalid or missing value in -N:x. \"x\" should be 1..9"); break;
    default: pc::OutLn(); break;
  }
  pc::OutLn();
  pc::OutLn("Use /? or -? for help with command line switches...");
  pc::OutLn();
  pc::Halt(code);
}

void FatalPortError(uint8_t code, const Str255& message) {
  pc::OutLn();
  pc::OutLn(message + "\a");
  pc::OutLn(Str255("Error code: ") + NumberText(code, 0));
  pc::Halt(code);
}

void ShowSwitchHelp() {
  pc::OutLn();
  pc::OutLn(Str255(" Valid command line switches for all doors written with ") + KitName + " Version " +
            KitVersion);
  pc::OutLn();
  pc::OutLn(" -A  Force no ANSI color switch");
  pc::OutLn(" -C  Force no carrier checking switch");
  pc::OutLn(" -D  Force no direct screen writes switch");
  pc::OutLn(" -L  Force local mode switch");
  pc::OutLn(" -N  Node number switch");
  pc::OutLn(" -T  Time limit override switch");
  pc::OutLn(" -Q  Local quiet mode switch");
  pc::OutLn(" -?  This help screen switch");
  pc::OutLn();
  const std::string rule(25, '\xC4');
  pc::OutLn(" " + rule + std::string(MakersNotice) + rule);
  pc::Halt(0);
}

void KitStateStartup() { Kit = KitState{}; }

}  // namespace kit
