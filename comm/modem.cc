#include "comm/modem.h"

#include <new>
#include <string_view>

#include "comm/support.h"

namespace comm {

constinit const std::array<SRegLimit, kSRegCount> SRegLimits = {{
    {0, 255, 0},    // S0 rings before answering
    {0, 255, 0},    // S1 ring count
    {0, 127, 43},   // S2 escape character
    {0, 127, 13},   // S3 carriage return
    {0, 127, 10},   // S4 line feed
    {0, 32, 8},     // S5 backspace
    {0, 255, 2},    // S6 wait for dial tone, seconds
    {1, 255, 30},   // S7 wait for carrier, seconds
    {0, 255, 2},    // S8 comma pause, seconds
    {1, 255, 6},    // S9 carrier detect time, tenths
    {1, 255, 7},    // S10 carrier loss before hang-up, tenths
    {1, 255, 70},   // S11 touch-tone duration, ms
    {20, 255, 50},  // S12 escape guard time, fiftieths
}};

namespace {

struct CommandEntry {
  uint8_t number;
  std::string_view text;
  uint8_t flags;
};
struct ResponseEntry {
  std::string_view word;
  uint8_t number;
};
struct CodeEntry {
  uint8_t code;
  uint8_t speed;
  uint8_t number;
};

// Flags 0: sent without the "AT" prefix.
constexpr CommandEntry kCommands[] = {
    {1, "A", 7},  {2, "A/", 0}, {3, "C", 3},  {4, "D", 15}, {5, "E", 3},   {6, "F", 3},  {7, "H", 3},
    {8, "M", 3},  {9, "O", 3},  {10, "Q", 3}, {11, "S", 3}, {12, "S", 3},  {13, "P", 3}, {14, "V", 3},
    {15, "X", 3}, {16, "Z", 3}, {17, "T", 3}, {19, "&C", 3}, {20, "&D", 3}, {21, "+++", 0},
};
constexpr ResponseEntry kResponses[] = {
    {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
    {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
};
// Codes 1, 5 and 10 are CONNECT at 300, 1200 and 2400.
constexpr CodeEntry kCodes[] = {
    {0, 0, 0}, {1, 2, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4},  {5, 8, 1},
    {6, 0, 6}, {7, 0, 7}, {8, 0, 8}, {9, 0, 99}, {10, 16, 1},
};
constexpr uint8_t kCodesEnd = 255;

// A table in the module's data: its label as a counted string, then the
// table's bytes.
template <std::size_t LabelSize, std::size_t TableSize>
struct LabelledTable {
  std::array<uint8_t, 1 + LabelSize + TableSize> bytes{};
  std::size_t at = 0;

  constexpr explicit LabelledTable(std::string_view label) {
    Put(static_cast<uint8_t>(label.size()));
    Put(label);
  }
  constexpr void Put(uint8_t b) { bytes[at++] = b; }
  constexpr void Put(std::string_view text) {
    for (char c : text) Put(static_cast<uint8_t>(c));
  }
  constexpr const uint8_t* Table() const { return bytes.data() + 1 + LabelSize; }
};

constexpr auto MakeCommands() {
  LabelledTable<14, kHayesCommandsSize> t("hayes commands");
  for (const auto& e : kCommands) {
    t.Put(static_cast<uint8_t>(e.text.size() + 2));
    t.Put(e.flags);
    t.Put(e.text);
    t.Put(e.number);
  }
  return t;
}

constexpr auto MakeResponses() {
  LabelledTable<15, kHayesResponsesSize> t("hayes responses");
  for (const auto& e : kResponses) {
    t.Put(static_cast<uint8_t>(e.word.size() + 1));
    t.Put(e.word);
    t.Put(e.number);
  }
  return t;
}

constexpr auto MakeCodes() {
  LabelledTable<11, kHayesCodesSize> t("hayes codes");
  for (const auto& e : kCodes) {
    t.Put(e.code);
    t.Put(0);
    t.Put(e.speed);
    t.Put(e.number);
  }
  t.Put(kCodesEnd);
  return t;
}

constexpr auto kCommandsData = MakeCommands();
constexpr auto kResponsesData = MakeResponses();
constexpr auto kCodesData = MakeCodes();

// Module settings, kept in this order; NewModem copies them into the record.
struct ModemSettings {
  uint16_t long_ticks;  // about a minute of ticks
  uint8_t count;
  uint8_t separator;
  uint16_t short_ticks;  // about ten seconds of ticks
};
constexpr ModemSettings kSettings = {1092, 2, '/', 182};

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

}  // namespace

constinit const uint8_t* const HayesCommands = kCommandsData.Table();
constinit const uint8_t* const HayesResponses = kResponsesData.Table();
constinit const uint8_t* const HayesCodes = kCodesData.Table();

void NewModem(ModemRec*& modem, PortRec* port) {
  CommStatus = kCommOk;
  modem = nullptr;
  ModemRec* rec = nullptr;
  if (!Allocate(rec, sizeof(ModemRec))) {
    DeviceLayer.ReportError(port, kNoMemory);
    return;
  }
  // Default-initialised, so the work area keeps whatever the heap gave.
  rec = new (rec) ModemRec;
  rec->Port = port;
  rec->Text1 = "";
  rec->Byte1 = 0;
  rec->SRegs = SRegLimits;
  rec->Byte2 = 1;
  rec->Byte3 = 40;
  rec->Byte4 = 1;
  rec->Char1 = kCr;
  rec->Char2 = kCr;
  rec->Char3 = kLf;
  rec->Char4 = kSettings.separator;
  rec->ShortTicks = kSettings.short_ticks;
  rec->LongTicks = kSettings.long_ticks;
  rec->Count = kSettings.count;
  rec->Text2 = "";
  rec->CmdPrefix = "AT";
  rec->CmdEnd = kCr;
  rec->Word1 = 0;
  rec->Text3 = "";
  rec->Byte5 = 0;
  rec->CommandTable = {HayesCommands, kHayesCommandsSize};
  rec->ResponseTable = {HayesResponses, kHayesResponsesSize};
  rec->CodeTable = {HayesCodes, kHayesCodesSize};
  rec->Word2 = 0;
  rec->Word3 = 0;
  modem = rec;
}

void DisposeModem(ModemRec*& modem) { Release(modem, sizeof(ModemRec)); }

}  // namespace comm
