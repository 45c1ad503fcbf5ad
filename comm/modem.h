// The modem record of a port: what a Hayes-command dialogue with the modem
// on that port needs, with the module's command, response and result-code
// tables.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "pc/rt/str.h"

namespace comm {

// One S-register's limits: lowest, highest and default value.
struct SRegLimit {
  uint8_t Low;
  uint8_t High;
  uint8_t Default;
  friend bool operator==(const SRegLimit&, const SRegLimit&) = default;
};
inline constexpr int kSRegCount = 13;  // S0 to S12
extern const std::array<SRegLimit, kSRegCount> SRegLimits;

// The Hayes tables, byte for byte. Each follows its label string (a counted
// string) in the module's data.
//  HayesCommands: entries of length n, flags, n - 2 text bytes, number.
//  HayesResponses: entries of length n, n - 1 text bytes, number.
//  HayesCodes: 4-byte entries of result code, 0, speed value, response
//  number, up to one whose first byte is 255.
// A length byte of 0 (or a code of 255) ends a table; the rest is 0.
inline constexpr uint16_t kHayesCommandsSize = 110;
inline constexpr uint16_t kHayesResponsesSize = 120;
inline constexpr uint16_t kHayesCodesSize = 60;
extern const uint8_t* const HayesCommands;
extern const uint8_t* const HayesResponses;
extern const uint8_t* const HayesCodes;

struct TableRef {
  const uint8_t* Table;
  uint16_t Size;
};

// Nothing in the system reads the record after creation; the fields that
// have no name keep the values they are made with, so that a dialogue built
// on the record later finds them as the system defines them.
struct ModemRec {
  PortRec* Port;
  pc::Str255 Text1;           // empty
  uint8_t Byte1;              // 0
  std::array<SRegLimit, kSRegCount> SRegs;
  uint8_t Byte2;              // 1
  uint8_t Byte3;              // 40
  uint8_t Byte4;              // 1
  uint8_t Char1;              // CR
  uint8_t Char2;              // CR
  uint8_t Char3;              // LF
  uint8_t Char4;              // '/'
  uint16_t ShortTicks;        // 182, about ten seconds
  uint16_t LongTicks;         // 1092, about a minute
  uint16_t Count;             // 2
  pc::StrN<30> Text2;         // empty
  pc::StrN<10> CmdPrefix;     // "AT"
  uint8_t CmdEnd;             // CR
  uint8_t Area[262];          // not set
  uint16_t Word1;             // 0
  pc::StrN<10> Text3;         // empty
  uint8_t Byte5;              // 0
  TableRef CommandTable;
  TableRef ResponseTable;
  TableRef CodeTable;
  uint16_t Word2;             // 0
  uint16_t Word3;             // 0
};

// Makes the record for `port`. CommStatus := 0 and `modem` := null first;
// without memory, code 8 is reported through the table's ReportError for the
// port and `modem` stays null.
void NewModem(ModemRec*& modem, PortRec* port);
// Releases the record; a null pointer does nothing.
void DisposeModem(ModemRec*& modem);

}  // namespace comm
