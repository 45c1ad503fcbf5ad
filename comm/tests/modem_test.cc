#include "comm/modem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comm/tests/pc_fixture.h"

namespace comm {
namespace {

std::string Text(const uint8_t* bytes, int n) { return std::string(reinterpret_cast<const char*>(bytes), n); }

// The counted label string that stands just before a table.
std::string LabelBefore(const uint8_t* table, int label_length) {
  const uint8_t* label = table - label_length - 1;
  EXPECT_EQ(label[0], label_length);
  return Text(label + 1, label_length);
}

TEST(HayesTables, CommandsByteByByte) {
  const struct {
    int number;
    const char* text;
    int flags;
  } expected[] = {
      {1, "A", 7},   {2, "A/", 0},  {3, "C", 3},   {4, "D", 15},  {5, "E", 3},  {6, "F", 3},  {7, "H", 3},
      {8, "M", 3},   {9, "O", 3},   {10, "Q", 3},  {11, "S", 3},  {12, "S", 3}, {13, "P", 3}, {14, "V", 3},
      {15, "X", 3},  {16, "Z", 3},  {17, "T", 3},  {19, "&C", 3}, {20, "&D", 3}, {21, "+++", 0},
  };
  EXPECT_EQ(LabelBefore(HayesCommands, 14), "hayes commands");
  int at = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.text);
    int n = static_cast<int>(std::string(e.text).size()) + 2;
    ASSERT_EQ(HayesCommands[at], n);
    EXPECT_EQ(HayesCommands[at + 1], e.flags);
    EXPECT_EQ(Text(HayesCommands + at + 2, n - 2), e.text);
    EXPECT_EQ(HayesCommands[at + n], e.number);
    at += 1 + n;
  }
  EXPECT_EQ(at, 85);
  for (; at < kHayesCommandsSize; ++at) EXPECT_EQ(HayesCommands[at], 0) << at;
}

TEST(HayesTables, ResponsesByteByByte) {
  const std::pair<const char*, int> expected[] = {
      {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
      {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
  };
  EXPECT_EQ(LabelBefore(HayesResponses, 15), "hayes responses");
  int at = 0;
  for (auto [word, number] : expected) {
    SCOPED_TRACE(word);
    int n = static_cast<int>(std::string(word).size()) + 1;
    ASSERT_EQ(HayesResponses[at], n);
    EXPECT_EQ(Text(HayesResponses + at + 1, n - 1), word);
    EXPECT_EQ(HayesResponses[at + n], number);
    at += 1 + n;
  }
  EXPECT_EQ(at, 80);
  for (; at < kHayesResponsesSize; ++at) EXPECT_EQ(HayesResponses[at], 0) << at;
}

TEST(HayesTables, CodesByteByByte) {
  const std::vector<uint8_t> expected = {
      0, 0, 0,  0, 1, 0, 2, 1, 2, 0, 0, 2, 3, 0, 0, 3, 4, 0, 0, 4,  5,  0, 8,  1,
      6, 0, 0,  6, 7, 0, 0, 7, 8, 0, 0, 8, 9, 0, 0, 99, 10, 0, 16, 1, 255, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(LabelBefore(HayesCodes, 11), "hayes codes");
  EXPECT_EQ(std::vector<uint8_t>(HayesCodes, HayesCodes + kHayesCodesSize), expected);
  int entries = 1;
  while (HayesCodes[(entries - 1) * 4] != 255) ++entries;
  EXPECT_EQ(entries, 12);
}

TEST(HayesTables, SRegisterLimits) {
  const SRegLimit expected[kSRegCount] = {{0, 255, 0}, {0, 255, 0}, {0, 127, 43}, {0, 127, 13}, {0, 127, 10},
                                          {0, 32, 8},  {0, 255, 2}, {1, 255, 30}, {0, 255, 2},  {1, 255, 6},
                                          {1, 255, 7}, {1, 255, 70}, {20, 255, 50}};
  EXPECT_THAT(SRegLimits, testing::ElementsAreArray(expected));
}

TEST_F(PcTest, NewModemFillsTheRecord) {
  PortRec port{};
  ModemRec* modem = reinterpret_cast<ModemRec*>(1);
  CommStatus = 99;
  NewModem(modem, &port);
  ASSERT_NE(modem, nullptr);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(modem->Port, &port);
  EXPECT_EQ(modem->CmdPrefix.view(), "AT");
  EXPECT_EQ(modem->CmdEnd, 13);
  EXPECT_EQ(modem->SRegs, SRegLimits);
  EXPECT_TRUE(modem->Text1.empty() && modem->Text2.empty() && modem->Text3.empty());
  const int bytes[] = {modem->Byte1, modem->Byte2, modem->Byte3, modem->Byte4, modem->Byte5};
  EXPECT_THAT(bytes, testing::ElementsAre(0, 1, 40, 1, 0));
  const int chars[] = {modem->Char1, modem->Char2, modem->Char3, modem->Char4};
  EXPECT_THAT(chars, testing::ElementsAre(13, 13, 10, '/'));
  EXPECT_EQ(modem->ShortTicks, 182);
  EXPECT_EQ(modem->LongTicks, 1092);
  EXPECT_EQ(modem->Count, 2);
  EXPECT_EQ(modem->Word1 | modem->Word2 | modem->Word3, 0);
  EXPECT_EQ(modem->CommandTable.Table, HayesCommands);
  EXPECT_EQ(modem->CommandTable.Size, 110);
  EXPECT_EQ(modem->ResponseTable.Table, HayesResponses);
  EXPECT_EQ(modem->ResponseTable.Size, 120);
  EXPECT_EQ(modem->CodeTable.Table, HayesCodes);
  EXPECT_EQ(modem->CodeTable.Size, 60);

  DisposeModem(modem);
  EXPECT_EQ(modem, nullptr);
  EXPECT_EQ(pc::HeapInUse(), 0u);
  DisposeModem(modem);  // nothing to do
}

struct HookLog {
  uint16_t code = 0;
};
void RecordCode(void* data, ErrInfo& info) { static_cast<HookLog*>(data)->code = info.Code; }

TEST_F(PcTest, NewModemWithoutMemoryReportsThroughTheTable) {
  setenv("VPC_HEAP", "64", 1);
  StartPc();
  unsetenv("VPC_HEAP");
  HookLog log;
  PortRec port{};
  port.ErrorHook = RecordCode;
  port.ErrorHookData = &log;
  ModemRec* modem = reinterpret_cast<ModemRec*>(1);
  NewModem(modem, &port);
  EXPECT_EQ(modem, nullptr);
  EXPECT_EQ(CommStatus, kNoMemory);
  EXPECT_EQ(log.code, kNoMemory);
  // Without a port (the call is local) the code is still left for the kit.
  NewModem(modem, nullptr);
  EXPECT_EQ(CommStatus, kNoMemory);
}

}  // namespace
}  // namespace comm
