#include "pc/display/sdl_library.h"

#include <dlfcn.h>

namespace pc {

bool OpenSdlLibrary(const char* file, SdlLibrary& sdl, std::string& error) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    error = dlerror();
    return false;
  }
  SdlLibrary found;
#define VPC_SDL_FIND(name)                                                                      \
  found.name = reinterpret_cast<decltype(found.name)>(dlsym(library, "SDL_" #name));            \
  if (!found.name) {                                                                            \
    error = std::string(file) + " has no SDL_" #name;                                           \
    dlclose(library);                                                                           \
    return false;                                                                               \
  }
  VPC_SDL_FUNCTIONS(VPC_SDL_FIND)
#undef VPC_SDL_FIND
  // Never closed: SDL's threads and handlers live as long as the program.
  sdl = found;
  return true;
}

const SdlLibrary* Sdl(std::string& error) {
  static SdlLibrary sdl;
  static std::string reason;
  static const bool opened = OpenSdlLibrary("libSDL2-2.0.so.0", sdl, reason);
  if (!opened) error = reason;
  return opened ? &sdl : nullptr;
}

}  // namespace pc
