/*
 * Turns packed door-file records into lines of "Name = value" and back, guided by the field tables
 * in kKinds rather than by code for each record. FindKind or KindOfSize picks a table; Dump walks
 * it and prints each field, while Make reads lines, looks each name up in it and writes into a
 * byte buffer that starts as the base or as zeros. QuoteCp437 and ParseText are the two directions
 * of one string format, so an escape that the first writes has to be one the second reads. The
 * only shared data is the constant table, and pointers into it are what callers hold as a kind.
 */
#include "tools/doorfile/fields.h"

#include <algorithm>
#include <cctype>

#include "pc/crt/cp437.h"

namespace doorfile {
namespace {

// The order counts when sizes are compared, since KindOfSize returns the first match. KindNames
// spells the same names out by hand and KindOfSize looks up "ConfRecord" by name, so a change here
// has to be carried to both.
const RecordKind kKinds[] = {
    {"DoorInfo", kit::DoorInfo::kSize, kit::DoorInfoFields},
    {"BbsConfig", kit::BbsConfig::kSize, kit::BbsConfigFields},
    {"ConfRecord", kit::ConfRecord::kSize, kit::ConfRecordFields},
    {"BbsStats", kit::BbsStats::kSize, kit::BbsStatsFields},
};

// Dump and Make split on this: a field of either string kind goes through ReadText and WriteText,
// and any other is handled as a number.
bool IsText(const kit::FieldDesc& field) {
  return field.kind == kit::FieldKind::Counted || field.kind == kit::FieldKind::StrN;
}

// The mask keeps the low four bits, so a caller can pass a whole byte to get its second digit.
char HexDigit(int v) { return "0123456789ABCDEF"[v & 15]; }

// Takes one UTF-8 character from `text` at `i`; false when the bytes are
// not UTF-8.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& cp) {
  // The lead byte tells how many bytes follow, with 4 standing for a byte that can't start a
  // character. C0, C1 and F5 upward fall there, as do the continuation bytes 80 to BF.
  auto byte = static_cast<uint8_t>(text[i]);
  size_t follow = byte < 0x80 ? 0 : byte >= 0xC2 && byte <= 0xDF ? 1 : byte >= 0xE0 && byte <= 0xEF ? 2
                  : byte >= 0xF0 && byte <= 0xF4 ? 3 : 4;
  // The last byte needed is at i + follow, which has to lie inside the text before the loop reads
  // it.
  if (follow == 4 || (follow > 0 && i + follow >= text.size())) return false;
  // The shift leaves the payload bits of the lead byte: 1F, 0F or 07 for one, two or three bytes
  // to follow. For C3 A9 that gives 3, and the loop makes it 3 << 6 | 29 hex, which is E9, é.
  cp = follow == 0 ? byte : byte & (0x3F >> follow);
  for (size_t k = 1; k <= follow; ++k) {
    auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    cp = cp << 6 | (next & 0x3F);
  }
  // Moved only on success, so after a failure i still points at the lead byte.
  i += follow + 1;
  return true;
}

// Takes either case and gives -1 for anything else, which ParseText tests before it combines two
// digits. The cast to unsigned char is needed because toupper is undefined for negative values,
// which bytes from 80 up can be as char.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string value: UTF-8 with escapes, to CP437.
bool ParseText(std::string_view text, std::string& cp437, std::string* error) {
  cp437.clear();
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      // A backslash at the very end reads as '\0', which matches no escape and so ends in the
      // error below.
      char what = i + 1 < text.size() ? text[i + 1] : '\0';
      if (what == 'e') {
        cp437 += '\x1b';
        i += 2;
      } else if (what == '\\' || what == '"') {
        cp437 += what;
        i += 2;
      } else if (what == 'x' && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 &&
                 HexValue(text[i + 3]) >= 0) {
        // The byte goes in as it is, with no conversion: \x82 stores 82 hex, which is é in code
        // page 437, just as a typed é does.
        cp437 += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
        i += 4;
      } else {
        *error = "'\\" + std::string(text.substr(i + 1, what == 'x' ? 3 : 1)) +
                 "' is not an escape (\\e, \\xHH, \\\\ or \\\")";
        return false;
      }
      continue;
    }
    size_t at = i;
    char32_t cp;
    if (!NextCodePoint(text, i, cp)) {
      *error = "the text is not UTF-8";
      return false;
    }
    // ASCII passes straight through, control characters included. The rest is looked up, and a
    // negative result means that the code page has no such character.
    int code = cp < 0x80 ? static_cast<int>(cp) : pc::UnicodeToCp437(cp);
    if (code < 0) {
      *error = "'" + std::string(text.substr(at, i - at)) + "' is not in code page 437";
      return false;
    }
    cp437 += static_cast<char>(code);
  }
  return true;
}

}  // namespace

// The sign does not count towards max_digits; a lone "-", an empty text and a leading "+" are
// refused. Up to 18 digits fit an int64_t, so a caller must not allow more than that. The value
// means something only when the result is true, as a bad character may be met after some digits
// have been stored.
bool ParseDecimal(std::string_view text, std::size_t max_digits, int64_t& value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > max_digits) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  return true;
}

namespace {

// Numbers of a source line: at most 12 digits, so any field value fits.
bool ParseNumber(std::string_view text, int64_t& value) { return ParseDecimal(text, 12, value); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // '\r' is dropped at the end so that a source with CRLF line ends reads the same. Spaces within
  // a quoted string survive, because the quotes shield them.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Counts the bytes that belong to no field and are not zero. Dump reports the number because its
// text can't carry those bytes: making the file again without a base would lose them.
size_t ReservedNonZero(const RecordKind& kind, std::span<const uint8_t> record) {
  std::vector<bool> named(kind.size, false);
  // Marks each byte that some field covers; a field must end within kind.size, or this would write
  // past the vector.
  for (const kit::FieldDesc& field : kind.fields)
    for (size_t i = 0; i < kit::FieldWidth(field); ++i) named[field.offset + i] = true;
  size_t count = 0;
  for (size_t i = 0; i < kind.size; ++i)
    if (!named[i] && record[i] != 0) ++count;
  return count;
}

// A string as the source format writes it.
std::string QuoteCp437(std::string_view cp437) {
  std::string out = "\"";
  for (char c : cp437) {
    auto code = static_cast<uint8_t>(c);
    if (code == '\\' || code == '"') {
      out += '\\';
      out += c;
    } else if (code == 0x1B) {
      // Control characters have to be escaped, a newline above all, since Make splits its source
      // at each '\n' before it looks at quotes. A 07 byte comes out as \x07.
      out += "\\e";
    } else if (code < 0x20 || code == 0x7F) {
      out += "\\x";
      out += HexDigit(code >> 4);
      out += HexDigit(code);
    } else if (code < 0x80) {
      out += c;
    } else {
      pc::AppendCp437AsUtf8(out, code);
    }
  }
  return out + "\"";
}

}  // namespace

// Ignores case, so "bbsstats" finds BbsStats. The form of std::equal with both ends also compares
// lengths, which keeps a mere prefix from matching.
const RecordKind* FindKind(std::string_view name) {
  for (const RecordKind& kind : kKinds)
    if (std::equal(name.begin(), name.end(), kind.name.begin(), kind.name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return &kind;
  return nullptr;
}

const RecordKind* KindOfSize(std::size_t size) {
  for (const RecordKind& kind : kKinds)
    if (kind.size == size) return &kind;
  // Reached only when no kind has exactly this size, so a single-record file is not taken for a
  // list of ConfRecords. Zero is shut out because it is a multiple of everything.
  if (size > 0 && size % kit::ConfRecord::kSize == 0) return FindKind("ConfRecord");
  return nullptr;
}

std::string KindNames() { return "DoorInfo, BbsConfig, ConfRecord or BbsStats"; }

// The result is itself a source for Make: the remarks start with # and are skipped there. The
// division drops a partial record at the end, so the caller checks the size first.
std::string Dump(const RecordKind& kind, std::span<const uint8_t> bytes) {
  std::string out;
  size_t records = bytes.size() / kind.size;
  for (size_t r = 0; r < records; ++r) {
    auto record = bytes.subspan(r * kind.size, kind.size);
    out += "# " + std::string(kind.name) + ", record " + std::to_string(r + 1) + " of " +
           std::to_string(records) + "\n";
    // With one record the line is left out, as Make starts at record 1 anyway.
    if (records > 1) out += "[" + std::to_string(r + 1) + "]\n";
    for (const kit::FieldDesc& field : kind.fields) {
      out += std::string(field.name) + " = ";
      if (IsText(field)) {
        out += QuoteCp437(kit::ReadText(record, field).view());
      } else {
        out += std::to_string(kit::ReadNumber(record, field));
      }
      out += '\n';
    }
    size_t reserved = ReservedNonZero(kind, record);
    out += "# " + std::to_string(reserved) + (reserved == 1 ? " reserved byte is" : " reserved bytes are") +
           " not zero\n";
  }
  return out;
}

// Lines apply in order, so a field set twice keeps the later value. The first bad line ends the
// work with no bytes returned, and error may be null.
std::optional<std::vector<uint8_t>> Make(const RecordKind& kind, std::string_view source,
                                         std::string_view source_name,
                                         std::span<const uint8_t> base, std::string* error) {
  std::vector<uint8_t> bytes(base.begin(), base.end());
  if (bytes.empty()) bytes.resize(kind.size);
  // What the base holds already stays byte for byte, so that a dump made
  // into a file again on its base gives the base back, a length byte past
  // its room included.
  auto unchanged_text = [&](std::span<const uint8_t> record, const kit::FieldDesc& field,
                            const std::string& text) { return kit::ReadText(record, field).view() == text; };
  size_t record_index = 0;
  int line_number = 0;
  // Captures line_number by reference, so the message names the line being read when it is called.
  auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
    if (error) *error = std::string(source_name) + ": line " + std::to_string(line_number) + ": " + why;
    return std::nullopt;
  };
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = Trim(source.substr(start, end - start));
    start = end + 1;
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      int64_t k = 0;
      // Testing the last character first also covers a line that is just "[", for which size() - 2
      // would wrap round. The limit of 10000 bounds how far one line can grow the buffer.
      if (line.back() != ']' || !ParseNumber(line.substr(1, line.size() - 2), k) || k < 1 || k > 10000)
        return fail("'" + std::string(line) + "' is not a record number such as [2]");
      record_index = static_cast<size_t>(k - 1);
      // Records skipped over are zeros: [3] on a one-record file adds records 2 and 3. Going back
      // to an earlier record keeps what it holds.
      if (bytes.size() < (record_index + 1) * kind.size) bytes.resize((record_index + 1) * kind.size);
      continue;
    }
    // Splits at the first '=', so a string value may contain more of them.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("not a line 'Name = value'");
    std::string name(Trim(line.substr(0, equals)));
    std::string_view value = Trim(line.substr(equals + 1));
    const kit::FieldDesc* field = kit::FindField(kind.fields, name);
    if (!field) return fail("'" + name + "' is not a field of " + std::string(kind.name));
    // Built anew for each line because the resize above may move the buffer and leave an older
    // span dangling.
    std::span<uint8_t> record(bytes.data() + record_index * kind.size, kind.size);
    if (IsText(*field)) {
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      } else {
        return fail(name + " takes a string in double quotes");
      }
      std::string text, why;
      if (!ParseText(value, text, &why)) return fail(name + ": " + why);
      // Measured after conversion, in CP437 bytes: é is two bytes in the source but counts as one,
      // and so does \x1B.
      if (text.size() > kit::TextCapacity(*field))
        return fail(name + " holds " + std::to_string(kit::TextCapacity(*field)) + " characters; this is " +
                    std::to_string(text.size()));
      if (!unchanged_text(record, *field, text)) kit::WriteText(record, *field, text);
    } else {
      int64_t number = 0;
      if (!ParseNumber(value, number)) return fail(name + " takes a number; '" + std::string(value) + "' is not one");
      // Checked before writing, so a number too large for its field is refused with its range
      // instead of being cut to fit.
      if (number < kit::FieldMin(*field) || number > kit::FieldMax(*field))
        return fail(name + " is " + std::to_string(kit::FieldMin(*field)) + " to " +
                    std::to_string(kit::FieldMax(*field)) + "; " + std::to_string(number) + " is out of range");
      kit::WriteNumber(record, *field, number);
    }
  }
  return bytes;
}

}  // namespace doorfile
