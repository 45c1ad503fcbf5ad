#include "kit/records.h"

#include <algorithm>

namespace kit {

namespace {

// "ComputerTypeNames[k]" for k = 0 to 42, built at compile time so that the
// table of fields can point into it.
struct EntryName {
  std::array<char, 24> text{};
  std::size_t size = 0;
};

constexpr std::array<EntryName, kComputerTypeCount> MakeEntryNames() {
  std::array<EntryName, kComputerTypeCount> names{};
  constexpr std::string_view stem = "ComputerTypeNames[";
  for (uint16_t k = 0; k < kComputerTypeCount; ++k) {
    EntryName& e = names[k];
    for (char c : stem) e.text[e.size++] = c;
    if (k >= 10) e.text[e.size++] = static_cast<char>('0' + k / 10);
    e.text[e.size++] = static_cast<char>('0' + k % 10);
    e.text[e.size++] = ']';
  }
  return names;
}

constexpr std::array<EntryName, kComputerTypeCount> kEntryNames = MakeEntryNames();

constexpr std::array<FieldDesc, kComputerTypeCount> MakeEntryFields() {
  std::array<FieldDesc, kComputerTypeCount> fields{};
  for (uint16_t k = 0; k < kComputerTypeCount; ++k) {
    fields[k] = FieldDesc{std::string_view(kEntryNames[k].text.data(), kEntryNames[k].size),
                          static_cast<uint16_t>(kComputerTypeNamesOffset + kComputerTypeNameRoom * k),
                          FieldKind::StrN, kComputerTypeNameRoom};
  }
  return fields;
}

constexpr std::array<FieldDesc, 14 + kComputerTypeCount> MakeBbsConfigFields() {
  namespace b = bbs_config_fields;
  std::array<FieldDesc, 14 + kComputerTypeCount> fields{};
  std::size_t i = 0;
  for (const FieldDesc& f : {b::BannerNumber, b::ModemSpeed, b::BoardName, b::SysopName}) fields[i++] = f;
  for (const FieldDesc& f : MakeEntryFields()) fields[i++] = f;
  for (const FieldDesc& f : {b::UserColor1, b::UserColor2, b::UserColor3, b::UserColor4, b::UserColor5,
                             b::UserColor6, b::PortIrq, b::PortBase, b::StatusFlag, b::BbsLocation}) {
    fields[i++] = f;
  }
  return fields;
}

}  // namespace

extern constexpr std::array<FieldDesc, kComputerTypeCount> ComputerTypeNameFields = MakeEntryFields();

extern constexpr std::array<FieldDesc, 6> UserColorFields = {
    bbs_config_fields::UserColor1, bbs_config_fields::UserColor2, bbs_config_fields::UserColor3,
    bbs_config_fields::UserColor4, bbs_config_fields::UserColor5, bbs_config_fields::UserColor6};

extern constexpr std::array<FieldDesc, 29> DoorInfoFields = [] {
  namespace d = door_info_fields;
  return std::array<FieldDesc, 29>{
      d::UserName, d::Location, d::PhoneNr, d::LastTime, d::LastDate, d::MsgsPosted,
      d::MsgsReceived, d::SecLevel, d::LastConf, d::Calls, d::Ups, d::Downs,
      d::Ratio, d::RatioType, d::ComputerType, d::TimeDay, d::DownBytesDay, d::UpKBytes,
      d::DownKBytes, d::TopUpCps, d::TopDownCps, d::ComPort, d::BaudRate, d::Conference,
      d::NodeNr, d::TimeLeft, d::AnsiCaller, d::LocalLogon, d::PortDriver};
}();

extern constexpr std::array<FieldDesc, 14 + kComputerTypeCount> BbsConfigFields = MakeBbsConfigFields();

extern constexpr std::array<FieldDesc, 3> ConfRecordFields = {
    conf_record_fields::ConfName, conf_record_fields::ConfPath, conf_record_fields::ConfHasMsgBase};

extern constexpr std::array<FieldDesc, 2> BbsStatsFields = {bbs_stats_fields::TotalCalls,
                                                            bbs_stats_fields::TodayCalls};

uint16_t FieldWidth(const FieldDesc& field) {
  switch (field.kind) {
    case FieldKind::U8:
    case FieldKind::Boolean:
      return 1;
    case FieldKind::U16:
    case FieldKind::S16:
      return 2;
    case FieldKind::S32:
      return 4;
    case FieldKind::Counted:
    case FieldKind::StrN:
      return field.room;
  }
  return field.room;
}

uint16_t TextCapacity(const FieldDesc& field) {
  return static_cast<uint16_t>(std::min<int>(field.room - 1, 255));
}

int64_t FieldMin(const FieldDesc& field) {
  switch (field.kind) {
    case FieldKind::S16: return INT16_MIN;
    case FieldKind::S32: return INT32_MIN;
    default: return 0;
  }
}

int64_t FieldMax(const FieldDesc& field) {
  switch (field.kind) {
    case FieldKind::U8:
    case FieldKind::Boolean: return UINT8_MAX;
    case FieldKind::U16: return UINT16_MAX;
    case FieldKind::S16: return INT16_MAX;
    case FieldKind::S32: return INT32_MAX;
    default: return 0;
  }
}

int64_t ReadNumber(std::span<const uint8_t> bytes, const FieldDesc& field) {
  const uint8_t* p = bytes.data() + field.offset;
  switch (field.kind) {
    case FieldKind::U8:
    case FieldKind::Boolean:
      return p[0];
    case FieldKind::U16:
      return static_cast<uint16_t>(p[0] | p[1] << 8);
    case FieldKind::S16:
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    case FieldKind::S32:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    default:
      return 0;
  }
}

void WriteNumber(std::span<uint8_t> bytes, const FieldDesc& field, int64_t value) {
  if (field.kind == FieldKind::Counted || field.kind == FieldKind::StrN) return;
  uint8_t* p = bytes.data() + field.offset;
  const auto v = static_cast<uint64_t>(value);
  for (uint16_t i = 0; i < FieldWidth(field); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

pc::Str255 ReadText(std::span<const uint8_t> bytes, const FieldDesc& field) {
  const uint8_t* p = bytes.data() + field.offset;
  const std::size_t n = std::min<std::size_t>(p[0], TextCapacity(field));
  return pc::Str255(std::string_view(reinterpret_cast<const char*>(p + 1), n));
}

void WriteText(std::span<uint8_t> bytes, const FieldDesc& field, std::string_view text) {
  uint8_t* p = bytes.data() + field.offset;
  const std::size_t n = std::min<std::size_t>(text.size(), TextCapacity(field));
  p[0] = static_cast<uint8_t>(n);
  std::copy_n(reinterpret_cast<const uint8_t*>(text.data()), n, p + 1);
}

const FieldDesc* FindField(std::span<const FieldDesc> fields, std::string_view name) {
  for (const FieldDesc& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

pc::Str255 BbsConfig::ComputerTypeName(uint16_t k) const {
  if (k >= kComputerTypeCount) return {};
  return Text(ComputerTypeNameFields[k]);
}

}  // namespace kit
