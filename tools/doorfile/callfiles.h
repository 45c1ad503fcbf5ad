// The drop files that the BBS packages of today write for a door: DOOR32.SYS
// (11 lines) and DOOR.SYS (52 lines). Each is read into the values it
// carries for our door files, by the tables in callfiles.cc, which also say
// which line holds what.
//
// Both are outside input: a value only ever becomes the field it names, and
// the few that wire the call (the connection kind, the socket handle, the
// COM port, the node) must be plain numbers of their range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace doorfile {

// One field of our door files, as a source line sets it.
struct Assignment {
  std::string record;  // "DoorInfo" or "BbsConfig"
  std::string field;   // the field's name in that record
  std::variant<int64_t, std::string> value;  // a number, or CP437 text
  int line = 0;        // the source line, for messages
  bool only_default = false;  // BbsConfig values that a base configuration's own win over
};

enum class Connection { kLocal, kSerial, kTelnet };

// What a drop file says about the call itself.
struct CallFile {
  Connection connection = Connection::kLocal;
  int64_t handle = -1;  // DOOR32.SYS: the socket or serial descriptor (whatever the kind); -1 for none
  int com_port = 0;     // DOOR.SYS: 1 to 8; 0 for a local call
  int64_t node = 0;
  std::vector<Assignment> assignments;
  std::vector<std::string> lines;  // the file's lines as read, for messages that quote them
  // The texts that lost control characters ("line 7 (UserName)"), for
  // ControlNotice.
  std::vector<std::string> controls_dropped;
};

// One line naming every text that lost control characters ("control
// characters dropped: line 4 (BoardName)"); "" when none did. A text goes
// to the caller's screen, where a control character (ESC above all) would
// be a command to the caller's terminal; the door's own codes are
// printable.
std::string ControlNotice(const CallFile& call);

// Line n (1-based) of the file as a message shows it: in single quotes,
// anything but printable ASCII as \xHH.
std::string QuotedLine(const CallFile& call, int n);

// A bad file is one line ("line 3: ..."), in `error`.
std::optional<CallFile> ParseDoor32(std::string_view text, std::string* error);
std::optional<CallFile> ParseDoorSys(std::string_view text, std::string* error);

// A text as a drop file's is read: UTF-8 when it is that, else CP437.
std::string TextAsCp437(std::string_view text);

// One row of a layout, for the README and for tests: a line, what it holds,
// and the field it goes to ("" when it goes nowhere).
struct LayoutRow {
  int line;
  const char* holds;
  const char* goes_to;
};
std::vector<LayoutRow> Door32Layout();
std::vector<LayoutRow> DoorSysLayout();

}  // namespace doorfile
