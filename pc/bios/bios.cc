#include "pc/bios/bios.h"

#include "pc/bios/video.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/mem/mem.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

constexpr uint8_t kVideoCursorType = 0x01;
constexpr uint8_t kVideoGetMode = 0x0F;
constexpr uint16_t kSystemReleaseSlice = 0x1000;
constexpr uint16_t kMultiplexReleaseSlice = 0x1680;
constexpr uint8_t kSystemConfiguration = 0xC0;
constexpr uint8_t kUnsupportedFunction = 0x86;

// Where the ROM keeps the model byte and its configuration table.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kModelByteOffset = 0xFFFE;
constexpr uint16_t kConfigTableOffset = 0xE6F5;

// Feature byte 1 of the configuration table.
constexpr uint8_t kFeatureMicroChannel = 0x02;
constexpr uint8_t kFeatureExtendedDataArea = 0x04;
constexpr uint8_t kFeatureKeyboardIntercept = 0x10;
constexpr uint8_t kFeatureRealTimeClock = 0x20;
constexpr uint8_t kFeatureSecondPic = 0x40;
constexpr uint8_t kFeatureDma3ForDisk = 0x80;

// Model and sub-model as the machines' own ROMs give them: an AT (FCh/01h),
// a PS/2 Model 50 (FCh/04h), and an XT (FEh), whose BIOS has no
// configuration service.
struct MachineRom {
  uint8_t model;
  uint8_t sub_model;
  uint8_t features;
  bool has_config_table;
};
constexpr MachineRom kAtRom = {0xFC, 0x01,
                               kFeatureSecondPic | kFeatureRealTimeClock | kFeatureKeyboardIntercept, true};
constexpr MachineRom kPs2Rom = {0xFC, 0x04,
                                kFeatureDma3ForDisk | kFeatureSecondPic | kFeatureRealTimeClock |
                                    kFeatureKeyboardIntercept | kFeatureExtendedDataArea |
                                    kFeatureMicroChannel,
                                true};
constexpr MachineRom kXtRom = {0xFE, 0x00, 0, false};

Machine machine = Machine::kAt;

const MachineRom& Rom() {
  switch (machine) {
    case Machine::kPs2: return kPs2Rom;
    case Machine::kXt: return kXtRom;
    default: return kAtRom;
  }
}

void WriteRom() {
  const MachineRom& rom = Rom();
  WriteMem8(kRomSegment, kModelByteOffset, rom.model);
  // Length word, model, sub-model, BIOS revision, five feature bytes.
  const uint8_t table[] = {8, 0, rom.model, rom.sub_model, 0, rom.features, 0, 0, 0, 0};
  for (uint16_t i = 0; i < sizeof table; ++i)
    WriteMem8(kRomSegment, static_cast<uint16_t>(kConfigTableOffset + i), rom.has_config_table ? table[i] : 0);
}


void Int10(Registers& regs) {
  if (VideoService(regs)) return;
  switch (regs.ah) {
    case kVideoCursorType:
      SetCursorType(regs.ch, regs.cl);
      break;
    case kVideoGetMode:
      regs.al = LastMode();
      regs.ah = ScreenCols();
      regs.bh = 0;  // the one display page
      break;
    default:
      break;
  }
}

void Int15(Registers& regs) {
  if (regs.ax == kSystemReleaseSlice) {
    GiveTimeSlice();
  } else if (regs.ah == kSystemConfiguration) {
    if (Rom().has_config_table) {
      regs.es = kRomSegment;
      regs.bx = kConfigTableOffset;
      regs.ah = 0;
      regs.flags &= ~kFlagCarry;
    } else {
      regs.ah = kUnsupportedFunction;
      regs.flags |= kFlagCarry;
    }
  }
}

void Int2F(Registers& regs) {
  if (regs.ax == kMultiplexReleaseSlice) {
    GiveTimeSlice();
    regs.al = 0;  // supported: the slice was given away
  }
}

}  // namespace

Machine PcMachine() { return machine; }

void BiosStartup() {
  std::string name = SettingChoice("VPC_MACHINE", {"at", "ps2", "xt"}, "at");
  machine = name == "ps2" ? Machine::kPs2 : name == "xt" ? Machine::kXt : Machine::kAt;
  WriteRom();
  VideoStartup();
  SetIntVec(0x10, Int10);
  SetIntVec(0x15, Int15);
  SetIntVec(0x2F, Int2F);
}

}  // namespace pc
