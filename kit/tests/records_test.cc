#include "kit/records.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kit {
namespace {

template <std::size_t N>
void ExpectTableFitsRecord(std::span<const FieldDesc> fields) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(names.insert(f.name).second) << "name twice";
    EXPECT_LE(f.offset + FieldWidth(f), N);
    if (i + 1 < fields.size()) {
      EXPECT_LE(f.offset + FieldWidth(f), fields[i + 1].offset);
    }
  }
}

TEST(RecordsTest, FieldsLieInOrderWithoutOverlapInsideTheirRecord) {
  ExpectTableFitsRecord<DoorInfo::kSize>(DoorInfoFields);
  ExpectTableFitsRecord<BbsConfig::kSize>(BbsConfigFields);
  ExpectTableFitsRecord<ConfRecord::kSize>(ConfRecordFields);
  ExpectTableFitsRecord<BbsStats::kSize>(BbsStatsFields);
  EXPECT_EQ(sizeof(DoorInfo), 1704u);
  EXPECT_EQ(sizeof(BbsConfig), 15211u);
  EXPECT_EQ(sizeof(ConfRecord), 718u);
  EXPECT_EQ(sizeof(BbsStats), 131u);
  // The last computer type entry ends where the first colour begins.
  const FieldDesc& last = ComputerTypeNameFields.back();
  EXPECT_EQ(last.name, "ComputerTypeNames[42]");
  EXPECT_EQ(last.offset + last.room, bbs_config_fields::UserColor1.offset);
}

TEST(RecordsTest, NumbersAreLittleEndianAtTheirOffsets) {
  DoorInfo d;
  d.Bytes[1317] = 0xFB;  // TimeLeft -5
  d.Bytes[1318] = 0xFF;
  d.Bytes[1307] = 0x40;  // BaudRate 14400
  d.Bytes[1308] = 0x38;
  d.Bytes[1165] = 0xFF;  // DownBytesDay -1
  d.Bytes[1166] = 0xFF;
  d.Bytes[1167] = 0xFF;
  d.Bytes[1168] = 0xFF;
  d.Bytes[1260] = 0x72;  // TopUpCps 1650
  d.Bytes[1261] = 0x06;
  d.Bytes[1319] = 2;     // AnsiCaller: any byte but 0
  d.Bytes[1384] = 3;
  EXPECT_EQ(d.TimeLeft(), -5);
  EXPECT_EQ(d.BaudRate(), 14400);
  EXPECT_EQ(d.DownBytesDay(), -1);
  EXPECT_EQ(d.TopUpCps(), 1650);
  EXPECT_TRUE(d.AnsiCaller());
  EXPECT_FALSE(d.LocalLogon());
  EXPECT_EQ(d.PortDriver(), kPortDriverFossil);
  d.SetTimeLeft(300);
  EXPECT_EQ(d.Bytes[1317], 0x2C);
  EXPECT_EQ(d.Bytes[1318], 0x01);

  BbsConfig c;
  c.Bytes[5054] = 0xE8;  // PortBase 0x2E8
  c.Bytes[5055] = 0x02;
  c.Bytes[5269] = 2;
  EXPECT_EQ(c.PortBase(), 0x2E8);
  EXPECT_EQ(c.StatusFlag(), 2);  // the byte, not a truth value

  BbsStats s;
  s.Bytes[0] = 0x39;  // TotalCalls 12345
  s.Bytes[1] = 0x30;
  s.Bytes[17] = 7;
  EXPECT_EQ(s.TotalCalls(), 12345);
  EXPECT_EQ(s.TodayCalls(), 7);
}

TEST(RecordsTest, CountedStringsAreReadClampedAndTheBytesStay) {
  DoorInfo d;
  d.Bytes.fill('x');
  d.Bytes[0] = 200;  // UserName's room is 31: 30 characters
  const DoorInfo before = d;
  EXPECT_EQ(d.UserName().size(), 30u);
  EXPECT_EQ(d.Bytes, before.Bytes);
  d.Bytes[103] = 255;  // LastDate's room is 1036, but a counted string holds 255
  EXPECT_EQ(d.LastDate().size(), 255u);

  BbsConfig c;
  c.Bytes.fill('y');
  c.Bytes[1920] = 11;  // UserColor1 is a StrN 10
  EXPECT_EQ(c.UserColor(1).size(), 10u);
  c.Bytes[1232 + 16 * 42] = 99;
  EXPECT_EQ(c.ComputerTypeName(42).size(), 15u);
  EXPECT_TRUE(c.ComputerTypeName(43).empty());
  EXPECT_TRUE(c.ComputerTypeName(65535).empty());
}

TEST(RecordsTest, WritingAStringSetsOnlyItsLengthAndCharacters) {
  ConfRecord r;
  r.Bytes.fill(0xEE);
  r.SetText(conf_record_fields::ConfName, "MAIN BOARD");
  EXPECT_EQ(r.ConfName(), "MAIN BOARD");
  EXPECT_EQ(r.Bytes[11], 0xEE);  // the rest of the room is left alone
  EXPECT_EQ(r.Bytes[17], 0xEE);
  r.SetText(conf_record_fields::ConfName, "A NAME LONGER THAN SIXTEEN");
  EXPECT_EQ(r.ConfName(), "A NAME LONGER TH");
  EXPECT_EQ(r.Bytes[17], 0xEE);  // never past the room
}

// Length bytes within their rooms, so that reading a string gives it whole.
void FitLengths(std::span<uint8_t> bytes, std::span<const FieldDesc> fields) {
  for (const FieldDesc& f : fields) {
    if (f.kind == FieldKind::Counted || f.kind == FieldKind::StrN) {
      bytes[f.offset] = static_cast<uint8_t>(bytes[f.offset] % (TextCapacity(f) + 1));
    }
  }
}

// Every number field read and written back leaves the record as it was,
// whatever it holds; a string within its room does too.
TEST(RecordsTest, ReadingAndWritingBackEveryFieldKeepsTheBytes) {
  std::mt19937 rng(7);
  BbsConfig c;
  for (auto& b : c.Bytes) b = static_cast<uint8_t>(rng());
  DoorInfo d;
  for (auto& b : d.Bytes) b = static_cast<uint8_t>(rng());
  FitLengths(c.Bytes, BbsConfigFields);
  FitLengths(d.Bytes, DoorInfoFields);
  const BbsConfig c0 = c;
  const DoorInfo d0 = d;
  auto round_trip = [](auto& record, std::span<const FieldDesc> fields) {
    for (const FieldDesc& f : fields) {
      if (f.kind == FieldKind::Counted || f.kind == FieldKind::StrN) {
        record.SetText(f, record.Text(f).view());
      } else {
        const int64_t v = record.Number(f);
        EXPECT_GE(v, FieldMin(f)) << f.name;
        EXPECT_LE(v, FieldMax(f)) << f.name;
        record.SetNumber(f, v);
      }
    }
  };
  round_trip(c, BbsConfigFields);
  round_trip(d, DoorInfoFields);
  EXPECT_EQ(c.Bytes, c0.Bytes);
  EXPECT_EQ(d.Bytes, d0.Bytes);
  EXPECT_EQ(FindField(DoorInfoFields, "TimeLeft")->offset, 1317);
  EXPECT_EQ(FindField(BbsConfigFields, "ComputerTypeNames[7]")->offset, 1232 + 7 * 16);
  EXPECT_EQ(FindField(DoorInfoFields, "timeleft"), nullptr);
}

}  // namespace
}  // namespace kit
