// SDL opened at run time: every function the window calls is found in the
// installed library (a misspelt name would only show when a window opens),
// and a library that is missing or is not SDL is refused with its reason.
#include <gtest/gtest.h>

#include <string>

#include "pc/display/sdl_library.h"

namespace pc {
namespace {

TEST(SdlLibrary, TheInstalledLibraryHasEveryFunction) {
  std::string error;
  const SdlLibrary* sdl = Sdl(error);
  ASSERT_NE(sdl, nullptr) << error;
#define VPC_SDL_FOUND(name) EXPECT_NE(sdl->name, nullptr) << #name;
  VPC_SDL_FUNCTIONS(VPC_SDL_FOUND)
#undef VPC_SDL_FOUND
  EXPECT_EQ(Sdl(error), sdl);
}

TEST(SdlLibrary, ALibraryThatIsMissingOrNotSdlIsRefused) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"libSDL2-no-such-2.0.so.0", "libSDL2-no-such-2.0.so.0: cannot open shared object file"},
               {"libc.so.6", "libc.so.6 has no SDL_Init"}};
  for (auto [file, reason] : cases) {
    SCOPED_TRACE(file);
    SdlLibrary sdl;
    std::string error;
    EXPECT_FALSE(OpenSdlLibrary(file, sdl, error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(sdl.Init, nullptr);
  }
}

}  // namespace
}  // namespace pc
