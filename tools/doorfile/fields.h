// The door files as text, by the names of their fields: what `doorfile
// dump` prints and `doorfile make` reads.
//
//   # DoorInfo, record 1
//   UserName = "ANN SMITH"
//   SecLevel = 100
//   # 0 reserved bytes are not zero
//
// Strings are UTF-8 between double quotes, stored as CP437; \e is ESC, \xHH
// any byte, \\ and \" themselves. A file of several records has a "[k]"
// line before the fields of record k (counted from 1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/records.h"

namespace doorfile {

struct RecordKind {
  std::string_view name;  // the record's name: DoorInfo, BbsConfig, ConfRecord, BbsStats
  std::size_t size;
  std::span<const kit::FieldDesc> fields;
};

// A decimal integer, an optional "-" and at most `max_digits` digits; false
// for anything else.
bool ParseDecimal(std::string_view text, std::size_t max_digits, int64_t& value);

// By name, in any case.
const RecordKind* FindKind(std::string_view name);
// By a file's size: 1704, 15211, 131, or a multiple of 718.
const RecordKind* KindOfSize(std::size_t size);
// "DoorInfo, BbsConfig, ConfRecord or BbsStats", for messages.
std::string KindNames();

// The file's records as text; `bytes` holds a whole number of records.
std::string Dump(const RecordKind& kind, std::span<const uint8_t> bytes);

// The bytes that `source` describes, on top of `base` (whole records; empty
// for zero). On a bad line, nothing and `error` names the line:
// "NAME: line N: what is wrong".
std::optional<std::vector<uint8_t>> Make(const RecordKind& kind, std::string_view source,
                                         std::string_view source_name,
                                         std::span<const uint8_t> base, std::string* error);

}  // namespace doorfile
