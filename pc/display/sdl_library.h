// SDL 2, opened at run time by the first window. Linked in, its library and
// the ones it pulls in took the loader about 7 ms at every program's start
// (8.2 ms for a bare program linked to it, 1.2 ms without), though only the
// intros ever open a window.
#pragma once

#include <SDL.h>

#include <string>

namespace pc {

// The SDL functions the window calls.
#define VPC_SDL_FUNCTIONS(X)                                                                                  \
  X(Init) X(Quit) X(GetError) X(SetHint) X(RegisterEvents) X(PushEvent) X(WaitEvent) X(CreateWindow)          \
  X(DestroyWindow) X(GetWindowSurface) X(UpdateWindowSurface) X(UpdateWindowSurfaceRects) X(LockSurface)       \
  X(UnlockSurface) X(FillRect) X(MapRGB) X(GetDisplayUsableBounds)

struct SdlLibrary {
#define VPC_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  VPC_SDL_FUNCTIONS(VPC_SDL_POINTER)
#undef VPC_SDL_POINTER
};

// Opens the shared library `file` and finds every function in it; false,
// with the loader's reason, when it cannot.
bool OpenSdlLibrary(const char* file, SdlLibrary& sdl, std::string& error);

// The system's SDL 2, opened at the first call and kept for the program's
// life; nullptr, with the reason, when it is not there.
const SdlLibrary* Sdl(std::string& error);

}  // namespace pc
