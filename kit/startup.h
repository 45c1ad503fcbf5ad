// The kit's start-up: the command line in two passes, the BBS home
// directory from "CORVANE", the node's two door files, and the caller's
// port. It also holds the kit's flags and values for the whole call.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/modem.h"
#include "comm/port.h"
#include "kit/records.h"
#include "pc/rt/files.h"
#include "pc/rt/rt.h"
#include "pc/rt/str.h"

namespace kit {

inline constexpr std::string_view KitName = "Ravlin";
inline constexpr std::string_view KitVersion = "2.66";
// The closing line of the switch help names who made the kit; 29 characters
// with its brackets.
inline constexpr std::string_view MakersNotice = "[ Hollow Reed Software Crew ]";

inline constexpr uint16_t PortInSize = 5000;
inline constexpr uint16_t PortOutSize = 5000;
// Door files are opened this many times in a row before the kit gives up;
// another node may have one open for a moment.
inline constexpr int kDoorFileAttempts = 21;

// The kit's flags and values, as KitStartup leaves them for the call.
struct KitState {
  uint8_t NodeNumber = 0;
  pc::StrN<79> BbsHomeDir;
  bool AnsiEnabled = false;
  bool LocalMode = true;
  bool CarrierWatch = true;
  bool QuietMode = false;
  bool TimeLimitOn = true;
  bool PipeCodesOn = true;
  bool MacrosOn = true;
  bool AtCodesOn = true;
  bool DropFileLoaded = false;
  bool ConfigLoaded = false;
  bool ReportRunErrors = true;
  int16_t TimeLimit = 0;
  uint16_t StartHour = 0;
  uint16_t StartMinute = 0;
  comm::PortRec* KitPort = nullptr;
  bool UseUart = false;
  comm::ModemRec* KitModem = nullptr;
  uint8_t SavedTextAttr = 0;
  uint8_t SavedVideoMode = 0;
  uint8_t LastOpenResult = 0;
  pc::ExitProcedure SavedExitProc = nullptr;
  kit::DoorInfo DoorInfo;
  kit::BbsConfig BbsConfig;
  kit::ConfRecord ConfRecord;
  pc::StrN<79> ConfMsgBaseDir;
};

extern KitState Kit;

// The names of the node's door files in BbsHomeDir.
pc::Str255 DropFileName();
pc::Str255 ConfigFileName();

// Opens `file` (already assigned) for reading and writing with the open mode
// in force, up to `attempts` times in a row; LastOpenResult keeps the last
// attempt's I/O result. True when it is open.
bool OpenDoorFile(pc::TypedFile& file, uint16_t record_size, int attempts);

void KitStartup();
void LoadCallSetup();
void ReadNodeSwitch(const pc::Str255& arg);
void LoadDropFile();
void LoadBbsConfig();
void OpenKitPort();
// The six user colours' defaults, for a node without its configuration.
void SetDefaultUserColors();

[[noreturn]] void ArgError(uint8_t code, const pc::Str255& detail);
[[noreturn]] void FatalPortError(uint8_t code, const pc::Str255& message);
[[noreturn]] void ShowSwitchHelp();

// Start-up of the module: every value to its starting value.
void KitStateStartup();

}  // namespace kit
