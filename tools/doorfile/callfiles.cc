#include "tools/doorfile/callfiles.h"

#include <algorithm>

#include "pc/line/charset.h"
#include "tools/doorfile/fields.h"

namespace doorfile {
namespace {

// A DOS-era drop file's lines are short; a longer one is not such a file.
constexpr size_t kLineLimit = 255;

// Whole-file UTF-8 (as a BBS on a UTF-8 system may write) is taken as
// such; anything else is CP437 already, the way DOS packages write.
bool IsUtf8(std::string_view text) {
  bool beyond_ascii = false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) continue;
    beyond_ascii = true;
    size_t follow = byte >= 0xC2 && byte <= 0xDF ? 1 : byte >= 0xE0 && byte <= 0xEF ? 2
                    : byte >= 0xF0 && byte <= 0xF4 ? 3 : 0;
    if (follow == 0 || i + follow >= text.size()) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    i += follow;
  }
  return beyond_ascii;
}

std::string Utf8ToCp437(std::string_view text) {
  std::string out(text.size() + pc::Utf8Decoder::kMaxGrowth, '\0');
  pc::Utf8Decoder decoder;
  out.resize(decoder.Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                            reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

// The file's lines without their line ends (CR LF, LF or CR); a Ctrl-Z
// ends the file. Trailing blanks are padding, not part of a value.
std::vector<std::string> SplitLines(std::string_view text) {
  // An editor on a UTF-8 system may open the file with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = text.substr(0, text.find('\x1a'));
  bool utf8 = IsUtf8(text);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    lines.push_back(utf8 ? Utf8ToCp437(line) : std::string(line));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

bool ParseInteger(std::string_view text, int64_t& value) { return ParseDecimal(text, 10, value); }

// A value in a message: it goes to a terminal or a BBS's log, so only
// printable ASCII is shown as it is.
std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return "'" + out + "'";
}

// Reading one file: its lines, the call being filled, the first error.
struct Reader {
  std::vector<std::string> lines;
  CallFile call;
  std::string error;

  const std::string& Line(int n) const { return lines[n - 1]; }
  bool Fail(int n, const std::string& why) {
    if (error.empty()) error = "line " + std::to_string(n) + ": " + why;
    return false;
  }
  // Packages leave a number they do not keep blank.
  bool Number(int n, int64_t& value) {
    value = 0;
    if (Line(n).empty()) return true;
    if (!ParseInteger(Line(n), value)) return Fail(n, Shown(Line(n)) + " is not a number");
    return true;
  }
  bool NumberIn(int n, int64_t low, int64_t high, int64_t& value) {
    if (!Number(n, value)) return false;
    if (value < low || value > high)
      return Fail(n, std::to_string(value) + " is not " + std::to_string(low) + " to " +
                         std::to_string(high));
    return true;
  }
  void Set(const char* target, int n, std::variant<int64_t, std::string> value,
           bool only_default = false) {
    std::string_view t = target;
    size_t dot = t.find('.');
    if (auto* text = std::get_if<std::string>(&value)) {
      size_t before = text->size();
      std::erase_if(*text, [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
      if (text->size() != before)
        call.controls_dropped.push_back("line " + std::to_string(n) + " (" + std::string(t.substr(dot + 1)) + ")");
    }
    call.assignments.push_back({std::string(t.substr(0, dot)), std::string(t.substr(dot + 1)),
                                std::move(value), n, only_default});
  }
};

// How a line is read: a number or a text for its field, or a rule of its
// own; `target` is "Record.Field" for the first two.
enum class Kind { kNumber, kText, kRule, kNowhere };
using Rule = bool (*)(Reader&, int line);

struct LineRule {
  int line;
  const char* holds;
  Kind kind;
  const char* target;  // Kind::kNumber, kText
  Rule rule;           // Kind::kRule
  const char* goes_to;  // for the layout table, where a rule puts it
};

// The speed shown in the logon show is a 16-bit number, which the show's
// speed table reads back ("1152" is 115200): speeds that do not fit keep
// their first four digits.
void SetSpeed(Reader& r, int n, int64_t speed) {
  r.Set("DoorInfo.BaudRate", n, speed);
  if (speed <= 0) return;
  int64_t shown = speed;
  if (speed > 65535)
    while (shown > 9999) shown /= 10;
  r.Set("BbsConfig.ModemSpeed", n, shown);
}

// The caller is reached through the FOSSIL driver on every remote call:
// the line a BBS hands over is served by the resident driver.
void SetRemote(Reader& r, int n, bool remote, int com_port) {
  r.Set("DoorInfo.LocalLogon", n, int64_t{remote ? 0 : 1});
  r.Set("DoorInfo.PortDriver", n, int64_t{remote ? 3 : 0});
  r.Set("DoorInfo.ComPort", n, int64_t{com_port});
}

// The alias is the name the BBS shows its callers; without one, the real
// name.
void SetUserName(Reader& r, int real_line, int alias_line) {
  int n = r.Line(alias_line).empty() ? real_line : alias_line;
  r.Set("DoorInfo.UserName", n, r.Line(n));
}

const LineRule kDoor32[] = {
    {1, "connection: 0 local, 1 serial, 2 telnet", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       int64_t kind;
       if (!r.NumberIn(n, 0, 2, kind)) return false;
       r.call.connection = kind == 0 ? Connection::kLocal : kind == 1 ? Connection::kSerial : Connection::kTelnet;
       SetRemote(r, n, kind != 0, kind != 0 ? 1 : 0);
       return true;
     },
     "DoorInfo.LocalLogon, DoorInfo.PortDriver (3 when remote), DoorInfo.ComPort (1 when remote)"},
    {2, "socket or serial handle", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       int64_t handle;
       // A local call needs no handle, and packages write anything there;
       // one that names a descriptor may be the package's own socket to a
       // caller it carries to the door's standard I/O.
       if (r.call.connection == Connection::kLocal) {
         if (!r.Number(n, handle)) return false;
         if (handle >= -1 && handle <= 65535) r.call.handle = handle;
         return true;
       }
       // -1: the package has no handle to give; the caller is on standard
       // input and output (or on a connection the door line names).
       if (!r.NumberIn(n, -1, 65535, handle)) return false;
       r.call.handle = handle;
       return true;
     },
     "the line (fd:HANDLE or the tty it is)"},
    {3, "speed", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       int64_t speed;
       if (!r.NumberIn(n, 0, 2147483647, speed)) return false;
       SetSpeed(r, n, speed);
       return true;
     },
     "DoorInfo.BaudRate, BbsConfig.ModemSpeed"},
    {4, "BBS name", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       r.Set("BbsConfig.BoardName", n, r.Line(n), true);
       return true;
     },
     "BbsConfig.BoardName (where the configuration has none)"},
    {5, "user record number", Kind::kNowhere, nullptr, nullptr, ""},
    {6, "real name", Kind::kNowhere, nullptr, nullptr, "DoorInfo.UserName when there is no alias"},
    {7, "alias", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       SetUserName(r, 6, n);
       return true;
     },
     "DoorInfo.UserName"},
    {8, "security level", Kind::kNumber, "DoorInfo.SecLevel", nullptr, nullptr},
    {9, "minutes left", Kind::kNumber, "DoorInfo.TimeLeft", nullptr, nullptr},
    {10, "emulation: 0 ASCII, 1 ANSI, 2 to 4 other graphics modes", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       int64_t emulation;
       if (!r.Number(n, emulation)) return false;
       r.Set("DoorInfo.AnsiCaller", n, int64_t{emulation != 0});
       return true;
     },
     "DoorInfo.AnsiCaller (not 0)"},
    {11, "node", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       if (!r.NumberIn(n, 0, 255, r.call.node)) return false;
       r.Set("DoorInfo.NodeNr", n, r.call.node);
       return true;
     },
     "DoorInfo.NodeNr"},
};

const LineRule kDoorSys[] = {
    {1, "port: COM1: to COM8:, COM0: local", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       std::string_view port = r.Line(n);
       if (port.ends_with(':')) port.remove_suffix(1);
       if (port.size() != 4 || (port.substr(0, 3) != "COM" && port.substr(0, 3) != "com") ||
           port[3] < '0' || port[3] > '8')
         return r.Fail(n, Shown(r.Line(n)) + " is not COM0: to COM8:");
       r.call.com_port = port[3] - '0';
       r.call.connection = r.call.com_port ? Connection::kSerial : Connection::kLocal;
       SetRemote(r, n, r.call.com_port != 0, r.call.com_port);
       return true;
     },
     "DoorInfo.ComPort, DoorInfo.LocalLogon, DoorInfo.PortDriver (3 when remote)"},
    {2, "speed", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       int64_t speed;
       if (!r.NumberIn(n, 0, 2147483647, speed)) return false;
       SetSpeed(r, n, speed);
       return true;
     },
     "DoorInfo.BaudRate, BbsConfig.ModemSpeed"},
    {3, "data bits", Kind::kNowhere, nullptr, nullptr, ""},
    {4, "node", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       if (!r.NumberIn(n, 0, 255, r.call.node)) return false;
       r.Set("DoorInfo.NodeNr", n, r.call.node);
       return true;
     },
     "DoorInfo.NodeNr"},
    {5, "DTE rate", Kind::kNowhere, nullptr, nullptr, ""},
    {6, "screen display Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {7, "printer toggle Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {8, "page bell Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {9, "caller alarm Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {10, "user's full name", Kind::kNowhere, nullptr, nullptr, "DoorInfo.UserName when there is no alias"},
    {11, "calling from", Kind::kText, "DoorInfo.Location", nullptr, nullptr},
    {12, "home phone", Kind::kText, "DoorInfo.PhoneNr", nullptr, nullptr},
    {13, "work or data phone", Kind::kNowhere, nullptr, nullptr, ""},
    {14, "password", Kind::kNowhere, nullptr, nullptr, ""},
    {15, "security level", Kind::kNumber, "DoorInfo.SecLevel", nullptr, nullptr},
    {16, "times on", Kind::kNumber, "DoorInfo.Calls", nullptr, nullptr},
    {17, "last date called", Kind::kText, "DoorInfo.LastDate", nullptr, nullptr},
    {18, "seconds left", Kind::kNowhere, nullptr, nullptr, ""},
    {19, "minutes left", Kind::kNumber, "DoorInfo.TimeLeft", nullptr, nullptr},
    {20, "graphics: GR, NG, 7E, RIP", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       const std::string& mode = r.Line(n);
       r.Set("DoorInfo.AnsiCaller", n, int64_t{mode == "GR" || mode == "gr" || mode == "RIP"});
       return true;
     },
     "DoorInfo.AnsiCaller (GR or RIP)"},
    {21, "page length", Kind::kNowhere, nullptr, nullptr, ""},
    {22, "expert mode Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {23, "conferences registered in", Kind::kNowhere, nullptr, nullptr, ""},
    {24, "conference exited to the door from", Kind::kNowhere, nullptr, nullptr, ""},
    {25, "expiration date", Kind::kNowhere, nullptr, nullptr, ""},
    {26, "user record number", Kind::kNowhere, nullptr, nullptr, ""},
    {27, "default protocol", Kind::kNowhere, nullptr, nullptr, ""},
    {28, "uploads", Kind::kNumber, "DoorInfo.Ups", nullptr, nullptr},
    {29, "downloads", Kind::kNumber, "DoorInfo.Downs", nullptr, nullptr},
    {30, "kilobytes downloaded today", Kind::kNowhere, nullptr, nullptr, ""},
    {31, "daily download limit in kilobytes", Kind::kNowhere, nullptr, nullptr, ""},
    {32, "birth date", Kind::kNowhere, nullptr, nullptr, ""},
    {33, "main directory", Kind::kNowhere, nullptr, nullptr, ""},
    {34, "general directory", Kind::kNowhere, nullptr, nullptr, ""},
    {35, "sysop's name", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       r.Set("BbsConfig.SysopName", n, r.Line(n), true);
       return true;
     },
     "BbsConfig.SysopName (where the configuration has none)"},
    {36, "alias", Kind::kRule, nullptr,
     [](Reader& r, int n) {
       SetUserName(r, 10, n);
       return true;
     },
     "DoorInfo.UserName"},
    {37, "event time", Kind::kNowhere, nullptr, nullptr, ""},
    {38, "error-correcting connection Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {39, "ANSI in a non-graphics mode Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {40, "record locking Y/N", Kind::kNowhere, nullptr, nullptr, ""},
    {41, "default colour", Kind::kNowhere, nullptr, nullptr, ""},
    {42, "time credits", Kind::kNowhere, nullptr, nullptr, ""},
    {43, "last new-files scan date", Kind::kNowhere, nullptr, nullptr, ""},
    {44, "time of this call", Kind::kNowhere, nullptr, nullptr, ""},
    {45, "time of the last call", Kind::kText, "DoorInfo.LastTime", nullptr, nullptr},
    {46, "files a day", Kind::kNowhere, nullptr, nullptr, ""},
    {47, "files downloaded today", Kind::kNowhere, nullptr, nullptr, ""},
    {48, "kilobytes uploaded", Kind::kNumber, "DoorInfo.UpKBytes", nullptr, nullptr},
    {49, "kilobytes downloaded", Kind::kNumber, "DoorInfo.DownKBytes", nullptr, nullptr},
    {50, "user comment", Kind::kNowhere, nullptr, nullptr, ""},
    {51, "doors opened", Kind::kNowhere, nullptr, nullptr, ""},
    {52, "messages left", Kind::kNumber, "DoorInfo.MsgsPosted", nullptr, nullptr},
};

// `shortest`: the first form of a format had fewer lines; the lines it
// lacks read as blank, which is each later field's default.
template <size_t N>
std::optional<CallFile> Parse(const LineRule (&rules)[N], const char* kind, size_t shortest,
                              std::string_view text, std::string* error) {
  Reader r;
  r.lines = SplitLines(text);
  auto fail = [&]() -> std::optional<CallFile> {
    if (error) *error = r.error;
    return std::nullopt;
  };
  for (size_t i = 0; i < r.lines.size() && i < N; ++i)
    if (r.lines[i].size() > kLineLimit)
      r.Fail(static_cast<int>(i + 1), "longer than " + std::to_string(kLineLimit) + " characters");
  if (r.lines.size() < shortest) {
    std::string forms = shortest < N ? std::to_string(shortest) + " or " + std::to_string(N) : std::to_string(N);
    r.Fail(static_cast<int>(r.lines.size() + 1), std::string("missing: ") + kind + " has " + forms +
                                                     " lines, this file " + std::to_string(r.lines.size()));
  }
  if (!r.error.empty()) return fail();
  r.lines.resize(std::max(r.lines.size(), N));
  r.call.lines = r.lines;
  for (const LineRule& rule : rules) {
    int64_t number;
    switch (rule.kind) {
      case Kind::kNumber:
        if (r.Number(rule.line, number)) r.Set(rule.target, rule.line, number);
        break;
      case Kind::kText:
        r.Set(rule.target, rule.line, r.Line(rule.line));
        break;
      case Kind::kRule:
        rule.rule(r, rule.line);
        break;
      case Kind::kNowhere:
        break;
    }
    if (!r.error.empty()) return fail();
  }
  return std::move(r.call);
}

// DOOR.SYS as first described ended with the daily download limit.
constexpr size_t kDoorSysFirstForm = 31;

template <size_t N>
std::vector<LayoutRow> Layout(const LineRule (&rules)[N]) {
  std::vector<LayoutRow> rows;
  for (const LineRule& rule : rules)
    rows.push_back({rule.line, rule.holds, rule.target ? rule.target : rule.goes_to});
  return rows;
}

}  // namespace

std::optional<CallFile> ParseDoor32(std::string_view text, std::string* error) {
  return Parse(kDoor32, "DOOR32.SYS", std::size(kDoor32), text, error);
}

std::optional<CallFile> ParseDoorSys(std::string_view text, std::string* error) {
  return Parse(kDoorSys, "DOOR.SYS", kDoorSysFirstForm, text, error);
}

std::string TextAsCp437(std::string_view text) {
  return IsUtf8(text) ? Utf8ToCp437(text) : std::string(text);
}

std::string ControlNotice(const CallFile& call) {
  if (call.controls_dropped.empty()) return "";
  std::string notice = "control characters dropped:";
  for (size_t i = 0; i < call.controls_dropped.size(); ++i) notice += (i ? ", " : " ") + call.controls_dropped[i];
  return notice;
}

std::string QuotedLine(const CallFile& call, int n) {
  return Shown(n >= 1 && static_cast<size_t>(n) <= call.lines.size() ? call.lines[n - 1] : "");
}

std::vector<LayoutRow> Door32Layout() { return Layout(kDoor32); }
std::vector<LayoutRow> DoorSysLayout() { return Layout(kDoorSys); }

}  // namespace doorfile
