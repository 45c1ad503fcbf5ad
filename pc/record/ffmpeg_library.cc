#include "pc/record/ffmpeg_library.h"

#include <dlfcn.h>


namespace pc {

FfmpegFiles InstalledFfmpegFiles() {
  auto file = [](const char* name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); };
  return {file("avutil", LIBAVUTIL_VERSION_MAJOR), file("avcodec", LIBAVCODEC_VERSION_MAJOR),
          file("avformat", LIBAVFORMAT_VERSION_MAJOR), file("swscale", LIBSWSCALE_VERSION_MAJOR)};
}

bool OpenFfmpegLibrary(const FfmpegFiles& files, FfmpegLibrary& ffmpeg, std::string& error) {
  struct Opened {
    void *util = nullptr, *codec = nullptr, *format = nullptr, *scale = nullptr;
  } opened;
  const std::pair<const std::string*, void**> order[] = {
      {&files.util, &opened.util}, {&files.codec, &opened.codec}, {&files.format, &opened.format}, {&files.scale, &opened.scale}};
  for (auto [file, handle] : order) {
    *handle = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    // What opened stays open when the rest fails: the codecs' libraries
    // allocate as they load, and the program stops at once anyway.
    if (!*handle) {
      error = dlerror();
      return false;
    }
  }
  FfmpegLibrary found;
#define VPC_FFMPEG_FIND(library, name)                                              \
  found.name = reinterpret_cast<decltype(found.name)>(dlsym(opened.library, #name)); \
  if (!found.name) {                                                                \
    error = files.library + " has no " #name;                                       \
    return false;                                                                   \
  }
  VPC_FFMPEG_FUNCTIONS(VPC_FFMPEG_FIND)
#undef VPC_FFMPEG_FIND
  // Never closed: the codecs' threads live as long as the recording, and
  // the recording as long as the program.
  ffmpeg = found;
  return true;
}

const FfmpegLibrary* Ffmpeg(std::string& error) {
  static FfmpegLibrary ffmpeg;
  static std::string reason;
  static const bool opened = OpenFfmpegLibrary(InstalledFfmpegFiles(), ffmpeg, reason);
  if (!opened) error = reason;
  return opened ? &ffmpeg : nullptr;
}

}  // namespace pc
