#include "kit/exit_handler.h"

#include <array>
#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "kit/console.h"
#include "kit/startup.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "pc/rt/files.h"
#include "pc/rt/rt.h"
#include "terminal/local_terminal.h"

namespace kit {

namespace {

using pc::Str255;

constexpr uint8_t kRuntimeFileMode = 2;  // read/write, compatibility sharing
constexpr uint16_t kDrainTicks = 10;

struct CodeText {
  uint8_t code;
  std::string_view text;
};

constexpr std::array<CodeText, 37> kErrorTexts = {{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
}};

// Writes `record` back as the first record of `name`, opened deny-all. The
// minutes left go into the drop file whether or not it opens, as the call's
// record says what the caller has left either way.
template <std::size_t N>
void WriteBack(const Str255& name, Record<N>& record, bool is_drop_file) {
  terminal::SetShareMode(/*others_may_read=*/false, /*others_may_write=*/false);
  pc::TypedFile file;
  pc::Assign(file, name.view());
  const bool open = OpenDoorFile(file, N, kDoorFileAttempts);
  if (is_drop_file && Kit.TimeLimitOn) Kit.DoorInfo.SetTimeLeft(MinutesLeft());
  if (!open) return;
  pc::Write(file, record.Bytes);
  pc::Close(file);
}

// The report, on both screens and, for the BBS's log, on standard error.
void WriteReport() {
  const std::string program = pc::ParamStr(0);
  const std::string rule_head = "  " + std::string(7, '\xC4') + "[ ERROR INFORMATION ]" + std::string(37, '\xC4');
  const std::string rule_foot = "  " + std::string(65, '\xC4');
  std::string log;
  auto line = [&](const Str255& text) {
    WriteLine(text);
    log.append(text.view()).append("\n");
  };
  SetColor(7, 0);
  ClearScreen();
  NewLine();
  line(Str255("  ") + KitName + " has intercepted a run-time error!");
  NewLine();
  line("  Exception: Your computer has attempted to execute an invalid");
  line("  instruction due to an error in one of your programs,");
  line(Str255("  namely: ") + program);
  NewLine();
  line(Str255("  This is NOT a ") + KitName + " error, but " + KitName + " is reporting the error so");
  line("  you will know what program caused the error and so you can take");
  line("  appropriate steps to prevent this same error from occuring again.");
  NewLine();
  line("  Please write down the information below and contact the publisher");
  line(Str255("  of ") + program + " so they may correct the problem. ");
  line("  It might also be a good idea to write down WHEN this error occures,");
  line("  it may be valuable information for the programmer.");
  NewLine();
  line(Str255(rule_head));
  line(ErrorInfoText(static_cast<uint8_t>(pc::ExitCode() & 0xFF)));
  line(Str255(rule_foot));
  NewLine();
  pc::CopyToLog(log);
}

}  // namespace

std::string_view ErrorClassText(uint8_t code) {
  if (code >= 1 && code <= 99) return "DOS ERROR";
  if (code >= 100 && code <= 149) return "I/O ERROR";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR";
  if (code >= 200 && code <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

std::string_view ErrorText(uint8_t code) {
  for (const CodeText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Unkown.";
}

Str255 ErrorInfoText(uint8_t code) {
  const pc::StrN<15> class_text(ErrorClassText(code));
  return Str255("  ") + class_text + ": " + ErrorText(code);
}

void WriteErrorInfo(uint8_t code) { WriteLine(ErrorInfoText(code)); }

void ReleaseKitPort() {
  comm::DeviceLayer.Close(Kit.KitPort);
  Kit.KitPort = nullptr;
  Kit.CarrierWatch = false;
}

void KitExitHandler() {
  pc::ExitProc = Kit.SavedExitProc;
  if (Kit.DropFileLoaded) WriteBack(DropFileName(), Kit.DoorInfo, true);
  if (Kit.ConfigLoaded) WriteBack(ConfigFileName(), Kit.BbsConfig, false);
  if (Kit.ReportRunErrors && pc::ErrorAddrSet()) {
    WriteReport();
    pc::SetExitCode(0);
    pc::ClearErrorAddr();
  }
  // A port that failed to open leaves nothing to shut down here.
  if (!Kit.LocalMode && Kit.KitPort) {
    if (comm::CarrierDetect(Kit.KitPort) && !comm::TransmitterEmpty(Kit.KitPort)) {
      comm::DrainOutput(Kit.KitPort, kDrainTicks);
    }
    comm::FlushInput(Kit.KitPort);
    ReleaseKitPort();
    comm::DisposeModem(Kit.KitModem);
  }
  pc::FileMode = kRuntimeFileMode;
  if (pc::LastMode() != Kit.SavedVideoMode) pc::TextMode(Kit.SavedVideoMode);
  pc::TextAttr = Kit.SavedTextAttr;
}

}  // namespace kit
