#include "kit/macros.h"

#include <array>
#include <string_view>

#include "kit/console.h"
#include "kit/startup.h"
#include "pc/rt/files.h"
#include "terminal/local_terminal.h"

namespace kit {

namespace {

using pc::Str255;
using terminal::NumberText;

constexpr std::size_t kMaxMacroWord = 21;
constexpr int kBbsDatAttempts = 101;
constexpr uint8_t kLastConference = 200;

Str255 Number(int32_t value) { return NumberText(value, 0); }

Str255 RatioTypeText(uint16_t type) {
  constexpr std::array<std::string_view, 4> kNames = {"files+bytes", "files only", "bytes only", "disabled"};
  // A kind the BBS does not define shows nothing rather than a wrong name.
  return type < kNames.size() ? Str255(kNames[type]) : Str255();
}

Str255 StatsText(bool today) {
  BbsStats stats;
  // A counter file that stays locked leaves the macro out; the pass goes on.
  if (!ReadBbsStats(stats)) return {};
  return today ? Number(stats.TodayCalls()) : Number(stats.TotalCalls());
}

struct Macro {
  std::string_view name;  // upper case, with its closing at-sign
  Str255 (*value)();
};

const DoorInfo& Drop() { return Kit.DoorInfo; }
const BbsConfig& Config() { return Kit.BbsConfig; }

constexpr std::array<Macro, 36> kMacros = {{
    {"USERNAME@", [] { return Drop().UserName(); }},
    {"LOCATION@", [] { return Drop().Location(); }},
    {"BOARDNAME@", [] { return Config().BoardName(); }},
    {"SYSOP@", [] { return Config().SysopName(); }},
    {"BBSLOCATION@", [] { return Config().BbsLocation(); }},
    {"KITVERSION@", [] { return Str255(KitVersion); }},
    {"SECLEVELS@", [] { return Number(Drop().SecLevel()); }},
    {"PHONENR@", [] { return Drop().PhoneNr(); }},
    {"LASTTIME@", [] { return Drop().LastTime(); }},
    {"LASTDATE@", [] { return Drop().LastDate(); }},
    {"LASTCONF@", [] { return Number(Drop().LastConf()); }},
    {"MPOSTED@", [] { return Number(Drop().MsgsPosted()); }},
    {"MRECIVED@", [] { return Number(Drop().MsgsReceived()); }},
    {"UPS@", [] { return Number(Drop().Ups()); }},
    {"DOWNS@", [] { return Number(Drop().Downs()); }},
    {"RATIO@", [] { return Number(Drop().Ratio()); }},
    {"RATIOTYPE@", [] { return RatioTypeText(Drop().RatioType()); }},
    {"COMPUTERTYPE@", [] { return Config().ComputerTypeName(Drop().ComputerType()); }},
    {"TIMEDAY@", [] { return Number(Drop().TimeDay()); }},
    {"TOPUPCPS@", [] { return Number(Drop().TopUpCps()); }},
    {"TOPDOWNCPS@", [] { return Number(Drop().TopDownCps()); }},
    {"DOWNBDAY@", [] { return Number(Drop().DownBytesDay()); }},
    {"UPK@", [] { return Number(Drop().UpKBytes()); }},
    {"DOWNK@", [] { return Number(Drop().DownKBytes()); }},
    {"CONFNAME@",
     [] {
       LoadConference(Drop().Conference());
       return Kit.ConfRecord.ConfName();
     }},
    {"CALLS@", [] { return Number(Drop().Calls()); }},
    // Unsigned, as every 16-bit field, and as read at start-up.
    {"TIMELEFT@", [] { return Number(static_cast<uint16_t>(Drop().TimeLeft())); }},
    {"DATE@", [] { return terminal::DateText('M'); }},
    {"TIME@", [] { return terminal::TimeText('E'); }},
    {"NODENR@", [] { return Number(Drop().NodeNr()); }},
    {"TOTALSCALLS@", [] { return StatsText(false); }},
    {"TODAYCALLS@", [] { return StatsText(true); }},
    {"BAUD@", [] { return Kit.LocalMode ? Str255("Local") : Number(Drop().BaudRate()); }},
    {"MOREOFF@", [] { return Str255(); }},
    {"MOREON@", [] { return Str255(); }},
    {"CLS@",
     [] {
       ClearScreen();
       return Str255();
     }},
}};

}  // namespace

void ExpandMacros(Str255& text) {
  for (int done = 0; done < kMaxMacroSubstitutions; ++done) {
    const std::string_view t = text.view();
    const std::size_t p = t.find('@');
    if (p == std::string_view::npos) return;
    Str255 word;
    for (std::size_t i = p + 1; i < t.size() && word.size() < kMaxMacroWord; ++i) {
      word += t[i];
      if (t[i] == '@') break;
    }
    word = terminal::UpperText(word);
    const Macro* macro = nullptr;
    for (const Macro& m : kMacros) {
      if (word == m.name) {
        macro = &m;
        break;
      }
    }
    if (!macro) return;
    const Str255 value = macro->value();
    Str255 result(t.substr(0, p));
    result += value;
    result += t.substr(p + 1 + macro->name.size());
    text = result;
  }
}

void LoadConference(uint8_t k) {
  if (k > kLastConference) return;
  terminal::SetShareMode(/*others_may_read=*/true, /*others_may_write=*/false);
  pc::TypedFile file;
  pc::Assign(file, (Kit.BbsHomeDir + "CONFER.CFG").view());
  if (!OpenDoorFile(file, ConfRecord::kSize, kDoorFileAttempts)) {
    Kit.ConfMsgBaseDir = "NODIR";
    return;
  }
  // Conferences 0 and 1 both use the first record.
  if (k >= 2) pc::Seek(file, k - 1u);
  pc::Read(file, Kit.ConfRecord.Bytes);
  pc::Close(file);
  const ConfRecord& conf = Kit.ConfRecord;
  if (!conf.ConfPath().empty() && conf.ConfHasMsgBase() != 0) {
    Kit.ConfMsgBaseDir = (conf.ConfPath() + "MSGBASE\\").view();
  } else {
    Kit.ConfMsgBaseDir = "NODIR";
  }
}

bool ReadBbsStats(BbsStats& stats) {
  pc::TypedFile file;
  pc::Assign(file, (Kit.BbsHomeDir + "\\BBS.DAT").view());
  if (!OpenDoorFile(file, BbsStats::kSize, kBbsDatAttempts)) return false;
  pc::Read(file, stats.Bytes);
  pc::Close(file);
  return true;
}

}  // namespace kit
