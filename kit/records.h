// The door files as they lie on disk: the drop file of one call (DoorInfo),
// the configuration record of one node (BbsConfig), a conference record of
// CONFER.CFG (ConfRecord) and the call counter of BBS.DAT (BbsStats).
//
// Each record is its bytes and nothing else: fields are read and written at
// fixed offsets, little-endian, so every byte that no field names goes back
// to disk as it was read. The BBS writes these files; a length byte may say
// more than its string's room holds, so counted strings are read clamped to
// the room and the bytes on disk are left as they are.
//
// Every record also has a table of its fields (FieldDesc), by the names the
// BBS package gives them, for tools that read and write the files by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "pc/rt/str.h"

namespace kit {

enum class FieldKind : uint8_t {
  U8,       // 8-bit unsigned
  U16,      // 16-bit unsigned
  S16,      // 16-bit signed
  S32,      // 32-bit signed
  Boolean,  // one byte, true when not 0
  Counted,  // length byte and characters; room counts the length byte
  StrN,     // a StrN of room - 1 characters, length byte included in room
};

struct FieldDesc {
  std::string_view name;
  uint16_t offset;
  FieldKind kind;
  uint16_t room;  // bytes the field takes on disk
};

// Bytes a field of this kind takes; strings take their room.
uint16_t FieldWidth(const FieldDesc& field);
// The most characters a string field holds: its room less the length byte,
// at most 255.
uint16_t TextCapacity(const FieldDesc& field);
// The lowest and highest value a number field holds (a Boolean byte is a
// byte: 0 to 255).
int64_t FieldMin(const FieldDesc& field);
int64_t FieldMax(const FieldDesc& field);

// Reads and writes through a field's description. A number field is read as
// the value its kind gives (a Boolean byte as the byte itself); writing one
// stores the low bytes of the value. A string is read clamped to its
// capacity; writing one sets its length byte and characters, cut to the
// capacity, and leaves the bytes of the room after them alone.
int64_t ReadNumber(std::span<const uint8_t> bytes, const FieldDesc& field);
void WriteNumber(std::span<uint8_t> bytes, const FieldDesc& field, int64_t value);
pc::Str255 ReadText(std::span<const uint8_t> bytes, const FieldDesc& field);
void WriteText(std::span<uint8_t> bytes, const FieldDesc& field, std::string_view text);

// The field named `name` in `fields` (compared exactly), or null.
const FieldDesc* FindField(std::span<const FieldDesc> fields, std::string_view name);

// A record of N bytes.
template <std::size_t N>
struct Record {
  static constexpr std::size_t kSize = N;
  std::array<uint8_t, N> Bytes{};

  int64_t Number(const FieldDesc& f) const { return ReadNumber(Bytes, f); }
  void SetNumber(const FieldDesc& f, int64_t v) { WriteNumber(Bytes, f, v); }
  pc::Str255 Text(const FieldDesc& f) const { return ReadText(Bytes, f); }
  void SetText(const FieldDesc& f, std::string_view t) { WriteText(Bytes, f, t); }
  uint8_t* data() { return Bytes.data(); }
  const uint8_t* data() const { return Bytes.data(); }
  friend bool operator==(const Record&, const Record&) = default;
};

// DoorInfo's fields. Rooms reach up to the next named field.
namespace door_info_fields {
inline constexpr FieldDesc UserName{"UserName", 0, FieldKind::Counted, 31};
inline constexpr FieldDesc Location{"Location", 31, FieldKind::Counted, 47};
inline constexpr FieldDesc PhoneNr{"PhoneNr", 78, FieldKind::Counted, 16};
inline constexpr FieldDesc LastTime{"LastTime", 94, FieldKind::Counted, 9};
inline constexpr FieldDesc LastDate{"LastDate", 103, FieldKind::Counted, 1036};
inline constexpr FieldDesc MsgsPosted{"MsgsPosted", 1139, FieldKind::U16, 2};
inline constexpr FieldDesc MsgsReceived{"MsgsReceived", 1141, FieldKind::U16, 2};
inline constexpr FieldDesc SecLevel{"SecLevel", 1143, FieldKind::U16, 2};
inline constexpr FieldDesc LastConf{"LastConf", 1145, FieldKind::U16, 2};
inline constexpr FieldDesc Calls{"Calls", 1147, FieldKind::U16, 2};
inline constexpr FieldDesc Ups{"Ups", 1149, FieldKind::U16, 2};
inline constexpr FieldDesc Downs{"Downs", 1151, FieldKind::U16, 2};
inline constexpr FieldDesc Ratio{"Ratio", 1153, FieldKind::U16, 2};
inline constexpr FieldDesc RatioType{"RatioType", 1155, FieldKind::U16, 2};
inline constexpr FieldDesc ComputerType{"ComputerType", 1159, FieldKind::U16, 2};
inline constexpr FieldDesc TimeDay{"TimeDay", 1161, FieldKind::U16, 2};
inline constexpr FieldDesc DownBytesDay{"DownBytesDay", 1165, FieldKind::S32, 4};
inline constexpr FieldDesc UpKBytes{"UpKBytes", 1173, FieldKind::S32, 4};
inline constexpr FieldDesc DownKBytes{"DownKBytes", 1177, FieldKind::S32, 4};
inline constexpr FieldDesc TopUpCps{"TopUpCps", 1260, FieldKind::U16, 2};
inline constexpr FieldDesc TopDownCps{"TopDownCps", 1262, FieldKind::U16, 2};
inline constexpr FieldDesc ComPort{"ComPort", 1306, FieldKind::U8, 1};
inline constexpr FieldDesc BaudRate{"BaudRate", 1307, FieldKind::S32, 4};
inline constexpr FieldDesc Conference{"Conference", 1315, FieldKind::U8, 1};
inline constexpr FieldDesc NodeNr{"NodeNr", 1316, FieldKind::U8, 1};
inline constexpr FieldDesc TimeLeft{"TimeLeft", 1317, FieldKind::S16, 2};
inline constexpr FieldDesc AnsiCaller{"AnsiCaller", 1319, FieldKind::Boolean, 1};
inline constexpr FieldDesc LocalLogon{"LocalLogon", 1383, FieldKind::Boolean, 1};
inline constexpr FieldDesc PortDriver{"PortDriver", 1384, FieldKind::U8, 1};
}  // namespace door_info_fields

inline constexpr uint8_t kPortDriverFossil = 3;

// The drop file's one record.
struct DoorInfo : Record<1704> {
  using F = FieldDesc;
  pc::Str255 UserName() const { return Text(door_info_fields::UserName); }
  pc::Str255 Location() const { return Text(door_info_fields::Location); }
  pc::Str255 PhoneNr() const { return Text(door_info_fields::PhoneNr); }
  pc::Str255 LastTime() const { return Text(door_info_fields::LastTime); }
  pc::Str255 LastDate() const { return Text(door_info_fields::LastDate); }
  uint16_t MsgsPosted() const { return U16(door_info_fields::MsgsPosted); }
  uint16_t MsgsReceived() const { return U16(door_info_fields::MsgsReceived); }
  uint16_t SecLevel() const { return U16(door_info_fields::SecLevel); }
  uint16_t LastConf() const { return U16(door_info_fields::LastConf); }
  uint16_t Calls() const { return U16(door_info_fields::Calls); }
  uint16_t Ups() const { return U16(door_info_fields::Ups); }
  uint16_t Downs() const { return U16(door_info_fields::Downs); }
  uint16_t Ratio() const { return U16(door_info_fields::Ratio); }
  uint16_t RatioType() const { return U16(door_info_fields::RatioType); }
  uint16_t ComputerType() const { return U16(door_info_fields::ComputerType); }
  uint16_t TimeDay() const { return U16(door_info_fields::TimeDay); }
  int32_t DownBytesDay() const { return S32(door_info_fields::DownBytesDay); }
  int32_t UpKBytes() const { return S32(door_info_fields::UpKBytes); }
  int32_t DownKBytes() const { return S32(door_info_fields::DownKBytes); }
  uint16_t TopUpCps() const { return U16(door_info_fields::TopUpCps); }
  uint16_t TopDownCps() const { return U16(door_info_fields::TopDownCps); }
  uint8_t ComPort() const { return U8(door_info_fields::ComPort); }
  int32_t BaudRate() const { return S32(door_info_fields::BaudRate); }
  uint8_t Conference() const { return U8(door_info_fields::Conference); }
  uint8_t NodeNr() const { return U8(door_info_fields::NodeNr); }
  int16_t TimeLeft() const { return static_cast<int16_t>(Number(door_info_fields::TimeLeft)); }
  void SetTimeLeft(int16_t minutes) { SetNumber(door_info_fields::TimeLeft, minutes); }
  bool AnsiCaller() const { return U8(door_info_fields::AnsiCaller) != 0; }
  bool LocalLogon() const { return U8(door_info_fields::LocalLogon) != 0; }
  uint8_t PortDriver() const { return U8(door_info_fields::PortDriver); }

 private:
  uint8_t U8(const F& f) const { return static_cast<uint8_t>(Number(f)); }
  uint16_t U16(const F& f) const { return static_cast<uint16_t>(Number(f)); }
  int32_t S32(const F& f) const { return static_cast<int32_t>(Number(f)); }
};

// BbsConfig's fields. ComputerTypeNames is a table of StrN 15 entries, 16
// bytes each from offset 1232; the colours begin at 1920, so 43 entries fit.
inline constexpr uint16_t kComputerTypeNamesOffset = 1232;
inline constexpr uint16_t kComputerTypeNameRoom = 16;
inline constexpr uint16_t kComputerTypeCount = 43;

namespace bbs_config_fields {
inline constexpr FieldDesc BannerNumber{"BannerNumber", 0, FieldKind::U8, 1};
inline constexpr FieldDesc ModemSpeed{"ModemSpeed", 3, FieldKind::U16, 2};
inline constexpr FieldDesc BoardName{"BoardName", 501, FieldKind::Counted, 31};
inline constexpr FieldDesc SysopName{"SysopName", 532, FieldKind::Counted, 700};
inline constexpr FieldDesc UserColor1{"UserColor1", 1920, FieldKind::StrN, 11};
inline constexpr FieldDesc UserColor2{"UserColor2", 1931, FieldKind::StrN, 11};
inline constexpr FieldDesc UserColor3{"UserColor3", 1942, FieldKind::StrN, 11};
inline constexpr FieldDesc UserColor4{"UserColor4", 1953, FieldKind::StrN, 11};
inline constexpr FieldDesc UserColor5{"UserColor5", 3662, FieldKind::StrN, 11};
inline constexpr FieldDesc UserColor6{"UserColor6", 3673, FieldKind::StrN, 11};
inline constexpr FieldDesc PortIrq{"PortIrq", 5053, FieldKind::U8, 1};
inline constexpr FieldDesc PortBase{"PortBase", 5054, FieldKind::U16, 2};
inline constexpr FieldDesc StatusFlag{"StatusFlag", 5269, FieldKind::Boolean, 1};
inline constexpr FieldDesc BbsLocation{"BbsLocation", 5271, FieldKind::Counted, 9940};
}  // namespace bbs_config_fields

// The six user colours in order, UserColor1 first.
extern const std::array<FieldDesc, 6> UserColorFields;
// Entry k of ComputerTypeNames, named "ComputerTypeNames[k]".
extern const std::array<FieldDesc, kComputerTypeCount> ComputerTypeNameFields;

// The node's configuration record.
struct BbsConfig : Record<15211> {
  uint8_t BannerNumber() const { return static_cast<uint8_t>(Number(bbs_config_fields::BannerNumber)); }
  uint16_t ModemSpeed() const { return static_cast<uint16_t>(Number(bbs_config_fields::ModemSpeed)); }
  pc::Str255 BoardName() const { return Text(bbs_config_fields::BoardName); }
  pc::Str255 SysopName() const { return Text(bbs_config_fields::SysopName); }
  // Entry k of the table; an index past the table is an empty text.
  pc::Str255 ComputerTypeName(uint16_t k) const;
  // n = 1 to 6.
  pc::Str255 UserColor(int n) const { return Text(UserColorFields[n - 1]); }
  void SetUserColor(int n, std::string_view text) { SetText(UserColorFields[n - 1], text); }
  uint8_t PortIrq() const { return static_cast<uint8_t>(Number(bbs_config_fields::PortIrq)); }
  uint16_t PortBase() const { return static_cast<uint16_t>(Number(bbs_config_fields::PortBase)); }
  // The byte itself: the logon shows "TRUE" only for exactly 1.
  uint8_t StatusFlag() const { return static_cast<uint8_t>(Number(bbs_config_fields::StatusFlag)); }
  pc::Str255 BbsLocation() const { return Text(bbs_config_fields::BbsLocation); }
};

namespace conf_record_fields {
inline constexpr FieldDesc ConfName{"ConfName", 0, FieldKind::Counted, 17};
inline constexpr FieldDesc ConfPath{"ConfPath", 17, FieldKind::Counted, 674};
inline constexpr FieldDesc ConfHasMsgBase{"ConfHasMsgBase", 691, FieldKind::U8, 1};
}  // namespace conf_record_fields

// One record of CONFER.CFG.
struct ConfRecord : Record<718> {
  pc::Str255 ConfName() const { return Text(conf_record_fields::ConfName); }
  pc::Str255 ConfPath() const { return Text(conf_record_fields::ConfPath); }
  uint8_t ConfHasMsgBase() const { return static_cast<uint8_t>(Number(conf_record_fields::ConfHasMsgBase)); }
};

namespace bbs_stats_fields {
inline constexpr FieldDesc TotalCalls{"TotalCalls", 0, FieldKind::S32, 4};
inline constexpr FieldDesc TodayCalls{"TodayCalls", 17, FieldKind::U16, 2};
}  // namespace bbs_stats_fields

// The first record of BBS.DAT.
struct BbsStats : Record<131> {
  int32_t TotalCalls() const { return static_cast<int32_t>(Number(bbs_stats_fields::TotalCalls)); }
  uint16_t TodayCalls() const { return static_cast<uint16_t>(Number(bbs_stats_fields::TodayCalls)); }
};

// Every named field of each record, in the order of their offsets.
extern const std::array<FieldDesc, 29> DoorInfoFields;
extern const std::array<FieldDesc, 14 + kComputerTypeCount> BbsConfigFields;
extern const std::array<FieldDesc, 3> ConfRecordFields;
extern const std::array<FieldDesc, 2> BbsStatsFields;

}  // namespace kit
