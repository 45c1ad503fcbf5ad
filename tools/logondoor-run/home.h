// The BBS home that logondoor-run reads, and the private working directory
// that each door run gets.
#pragma once

#include <optional>
#include <string>

#include "kit/records.h"
#include "tools/doorfile/callfiles.h"

namespace launcher {

// `name` in `dir`, in any case, as DOS would find it; "" when it is not
// there.
std::string FindInDir(const std::string& dir, const std::string& name);

// The home can serve a call: a directory, with a readable Logon.Ans, and
// every other file the door gets from it readable where it is there. Else
// false and `error` names the file and why.
bool CheckHome(const std::string& home, std::string& error);

// The home's configuration for the node: CORVANE.CF<n> where the node is
// one digit and that file is there, else CORVANE.CF. Nothing when neither is
// there; false with `error` when one cannot be used, a home that cannot
// serve.
bool ReadBaseConfig(const std::string& home, int node, std::optional<kit::BbsConfig>& base,
                    std::string& error, std::string* path = nullptr);

// The board's name on the call: the home's configuration's, else
// --board-name (`board_name`), else the drop file's (DOOR32.SYS line 4),
// else this machine's host name, so that no caller reads an empty one.
// Returns what to tell the sysop when neither the home nor --board-name
// names the board, with the two ways to (`config_path`: the home's
// configuration file, or where one would go); "" when one does.
std::string NameTheBoard(doorfile::CallFile& call, const kit::BbsConfig* base,
                         const std::optional<std::string>& board_name, const std::string& config_path);

// A new working directory in TMPDIR, named for this process so that the
// next run can tell it from the one of a launcher that was killed.
bool MakeWorkDir(std::string& dir, std::string& error);
// Working directories of launchers that are no longer running.
void RemoveStaleWorkDirs();
void RemoveDir(const std::string& dir);

// Logon.Ans, CONFER.CFG and BBS.DAT from the home to `dir`.
bool CopyHomeFiles(const std::string& home, const std::string& dir, std::string& error);

// One more call in the home's BBS.DAT (TotalCalls, and TodayCalls, back to
// 1 when the file was last written on an earlier day), under the file's
// DOS sharing so that nodes counting at once never lose a count. False with
// `error` when it could not be counted; a home without BBS.DAT counts
// nothing.
bool CountCall(const std::string& home, std::string& error);

}  // namespace launcher
