#include "tools/doorfile/bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "terminal/local_terminal.h"

namespace doorfile {
namespace {

bool WriteAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace

kit::BbsConfig DefaultConfig() {
  kit::BbsConfig config;
  static constexpr uint8_t kColours[6] = {7, 9, 15, 1, 14, 11};
  for (int n = 1; n <= 6; ++n) {
    pc::Str255 colour = terminal::ColourText(kColours[n - 1]);
    colour += 'm';
    config.SetUserColor(n, colour.view());
  }
  return config;
}

std::optional<DoorFiles> BuildDoorFiles(const CallFile& call, const kit::BbsConfig* base,
                                        std::string* error) {
  DoorFiles files;
  files.config = base ? *base : DefaultConfig();
  for (const Assignment& a : call.assignments) {
    bool drop = a.record == "DoorInfo";
    std::span<uint8_t> bytes = drop ? std::span<uint8_t>(files.drop.Bytes) : std::span<uint8_t>(files.config.Bytes);
    const kit::FieldDesc* field =
        kit::FindField(drop ? std::span<const kit::FieldDesc>(kit::DoorInfoFields)
                            : std::span<const kit::FieldDesc>(kit::BbsConfigFields),
                       a.field);
    auto fail = [&](const std::string& why) -> std::optional<DoorFiles> {
      if (error) *error = "line " + std::to_string(a.line) + ": " + why;
      return std::nullopt;
    };
    if (!field) return fail(a.record + " has no field " + a.field);
    // A base configuration's own value wins; one it leaves empty (as an
    // installed home's does) is the BBS's to fill.
    if (a.only_default && base && kit::ReadText(files.config.Bytes, *field).size() != 0) continue;
    if (const auto* text = std::get_if<std::string>(&a.value)) {
      // The BBS's record of its user has larger rooms than the door's: the
      // text is cut to its field (CP437, one byte a character) and the cut
      // is told.
      size_t room = kit::TextCapacity(*field);
      if (text->size() > room)
        files.cut.push_back("line " + std::to_string(a.line) + " (" + a.field + ", " + std::to_string(text->size()) +
                            " characters cut to " + std::to_string(room) + ")");
      kit::WriteText(bytes, *field, std::string_view(*text).substr(0, room));
    } else {
      int64_t number = std::get<int64_t>(a.value);
      if (number < kit::FieldMin(*field) || number > kit::FieldMax(*field))
        return fail(std::to_string(number) + " does not fit " + a.field + " (" +
                    std::to_string(kit::FieldMin(*field)) + " to " + std::to_string(kit::FieldMax(*field)) + ")");
      kit::WriteNumber(bytes, *field, number);
    }
  }
  return files;
}

std::string CutNotice(const DoorFiles& files) {
  if (files.cut.empty()) return "";
  std::string notice = "cut to the door's fields:";
  for (size_t i = 0; i < files.cut.size(); ++i) notice += (i ? ", " : " ") + files.cut[i];
  return notice;
}

bool WriteDoorFiles(const DoorFiles& files, const std::string& dir, int node, std::string* error) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) {
    if (error) *error = "cannot make " + dir + ": " + made.message();
    return false;
  }
  std::string digit = std::to_string(node);
  std::string drop = dir + "/CRVDOOR.DA" + digit;
  std::string config = dir + "/CORVANE.CF" + digit;
  if (!WriteAtomically(config, files.config.Bytes, error)) return false;
  if (!WriteAtomically(drop, files.drop.Bytes, error)) {
    unlink(config.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace doorfile
