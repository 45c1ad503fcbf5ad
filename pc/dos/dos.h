// DOS services: the command line, the environment, date and time, DOS file
// names on the host, files with access and sharing modes, attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/clock/clock.h"

namespace pc {

// DOS error codes, as DOS returns them and the run time reports them.
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosInvalidFunction = 1;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyOpenFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosNotEnoughMemory = 8;
inline constexpr uint16_t kDosInvalidAccessCode = 12;
inline constexpr uint16_t kDosInvalidDrive = 15;

// Open modes (function 3Dh): access in bits 0-2, sharing in bits 4-6.
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kShareCompatibility = 0x00;
inline constexpr uint8_t kShareDenyAll = 0x10;
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;

// File attributes (function 43h).
inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrHidden = 0x02;
inline constexpr uint16_t kAttrSystem = 0x04;
inline constexpr uint16_t kAttrVolumeLabel = 0x08;
inline constexpr uint16_t kAttrDirectory = 0x10;
inline constexpr uint16_t kAttrArchive = 0x20;

// A DOS result: a value, or a DOS error code.
template <typename T>
struct DosResult {
  T value{};
  uint16_t error = kDosOk;
  bool ok() const { return error == kDosOk; }
};

// The command line: ParamCount arguments, ParamStr(0) the program's own
// full path (as a DOS name on the drive that holds it when one is mapped,
// else the host path).
int ParamCount();
std::string ParamStr(int index);

// The environment, as DOS passes it to the program.
std::optional<std::string> GetEnv(std::string_view name);

// Date and time (functions 2Ah and 2Ch), from the PC clock.
void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday);
void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);

// A DOS name on the host: drive letters through VPC_DRIVE_x, "\" and "/" as
// separators, doubled separators as one, each component without its
// trailing dots and spaces, cut to 8.3 and looked up without regard to
// case. A name without a drive is on the current drive: the one that holds
// the host's current directory, else the first mapped drive (at its root).
// The result never leaves its drive; only with no drive mapped is a name a
// host path, taken as it is. For a name that does not exist yet, the last
// component keeps the case it was given. NUL, CON, PRN, AUX, COM1-COM4 and
// LPT1-LPT3 (any extension, in any directory) are devices: NUL is the null
// device, the others are refused with error 5; none has a host path.
DosResult<std::string> HostPath(std::string_view dos_name);

// Attributes of a name (function 43h); error 2 or 3 when it is missing.
DosResult<uint16_t> GetFileAttr(std::string_view dos_name);

// Files by handle (functions 3Ch, 3Dh, 3Eh, 3Fh, 40h, 42h). Sharing follows
// the open mode's sharing bits between every process on the machine (and
// within this one), unless VPC_SHARE=off.
DosResult<int> DosOpen(std::string_view dos_name, uint8_t open_mode);
DosResult<int> DosCreate(std::string_view dos_name, uint16_t attributes = 0);
DosResult<uint32_t> DosRead(int handle, std::span<uint8_t> buffer);
DosResult<uint32_t> DosWrite(int handle, std::span<const uint8_t> buffer);
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };
DosResult<uint32_t> DosSeek(int handle, int32_t offset, SeekFrom from);
uint16_t DosClose(int handle);
// Why the last open or create failed, in the host's words ("the file is
// read-only ...", "No such file or directory"), for a message beside the
// program's own, which has only the DOS code; empty after one that worked.
std::string DosOpenFailure();

// For tests of programs that retry an open (a door file another node
// holds): asked at each DosOpen with the DOS name, before anything else; an
// answer other than 0 fails the open with that DOS error. Null: none.
using DosOpenHook = uint16_t (*)(std::string_view dos_name);
void SetDosOpenHook(DosOpenHook hook);

// Start-up: keeps argc/argv, reads VPC_DRIVE_x and VPC_SHARE.
void DosStartup(int argc, char** argv);

}  // namespace pc
