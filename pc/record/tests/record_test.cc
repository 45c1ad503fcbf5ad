// The recorder's pieces: FFmpeg's libraries opened at run time (every
// function found; a missing library or one that is not FFmpeg refused with
// its reason), the kind by the file's name, the 4:3 pixel aspect, and a
// picture fitted into a recording of another size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/record/ffmpeg_library.h"
#include "pc/record/record.h"
#include "pc/record/video_file.h"

namespace pc {
namespace {

TEST(FfmpegLibrary, TheInstalledLibrariesHaveEveryFunction) {
  std::string error;
  const FfmpegLibrary* ffmpeg = Ffmpeg(error);
  ASSERT_NE(ffmpeg, nullptr) << error;
#define VPC_FFMPEG_FOUND(library, name) EXPECT_NE(ffmpeg->name, nullptr) << #name;
  VPC_FFMPEG_FUNCTIONS(VPC_FFMPEG_FOUND)
#undef VPC_FFMPEG_FOUND
}

TEST(FfmpegLibrary, AMissingLibraryOrOneThatIsNotFfmpegIsRefused) {
  FfmpegFiles missing = InstalledFfmpegFiles();
  missing.codec = "libavcodec-no-such.so.59";
  FfmpegFiles not_ffmpeg = InstalledFfmpegFiles();
  not_ffmpeg.util = "libc.so.6";
  const struct {
    FfmpegFiles files;
    const char* reason;
  } cases[] = {{missing, "libavcodec-no-such.so.59: cannot open shared object file"},
               {not_ffmpeg, "libc.so.6 has no av_frame_alloc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    FfmpegLibrary ffmpeg;
    std::string error;
    EXPECT_FALSE(OpenFfmpegLibrary(c.files, ffmpeg, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(ffmpeg.av_frame_alloc, nullptr);
  }
}

TEST(VideoKind, ByTheNamesEnding) {
  const struct {
    const char* path;
    std::optional<VideoKind> kind;
  } cases[] = {{"intro.mkv", VideoKind::kLossless}, {"dir/INTRO.MKV", VideoKind::kLossless},
               {"intro.mp4", VideoKind::kShare},    {"intro.avi", std::nullopt},
               {".mkv", std::nullopt},              {"dir/.mp4", std::nullopt},
               {"intro.mkv.txt", std::nullopt},     {"intromkv", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(VideoKindOf(c.path), c.kind) << c.path;
}

TEST(VideoKind, PixelsShowTheirPictureAsFourThree) {
  const struct {
    int width, height, num, den;
  } cases[] = {{320, 200, 5, 6}, {640, 400, 5, 6}, {320, 400, 5, 3}, {640, 480, 1, 1}, {1280, 800, 5, 6}};
  for (const auto& c : cases) {
    AVRational aspect = FourThreePixelAspect(c.width, c.height);
    EXPECT_EQ(aspect.num, c.num) << c.width << "x" << c.height;
    EXPECT_EQ(aspect.den, c.den) << c.width << "x" << c.height;
  }
}

// A 2 x 2 picture of indexes 0-3 whose colours are 0xA0 + index; what the
// canvas holds, row after row, in those colours' last digit (. for black).
std::string Fitted(int width, int height, int canvas_width, int canvas_height) {
  const uint8_t pixels[] = {0, 1, 2, 3, 3, 2, 1, 0};
  uint32_t palette[256] = {};
  for (int i = 0; i < 4; ++i) palette[i] = 0xA0u + static_cast<uint32_t>(i);
  std::vector<uint32_t> canvas;
  FitPicture(pixels, width, height, palette, canvas_width, canvas_height, canvas);
  std::string text;
  for (int y = 0; y < canvas_height; ++y) {
    for (int x = 0; x < canvas_width; ++x) {
      uint32_t c = canvas[static_cast<std::size_t>(y) * canvas_width + x];
      text += c == 0 ? '.' : static_cast<char>('0' + (c - 0xA0));
    }
    text += '/';
  }
  return text;
}

TEST(FitPicture, WholeScalesCentredAndCut) {
  const struct {
    int width, height, canvas_width, canvas_height;
    const char* canvas;
  } cases[] = {
      {2, 2, 2, 2, "01/23/"},                       // its own size
      {2, 2, 4, 4, "0011/0011/2233/2233/"},         // 2 x 2
      {2, 2, 4, 2, "0011/2233/"},                   // 2 x 1
      {2, 2, 5, 3, "0011./2233./....."},            // 2 x 1, black past it
      {2, 2, 6, 2, "000111/222333/"},               // 3 x 1
      {4, 2, 10, 2, ".00112233./.33221100./"},      // 2 x 1, centred
      {4, 2, 2, 2, "12/21/"},                       // larger: the middle of it
      {2, 1, 2, 3, "01/01/01/"},                    // 1 x 3
  };
  for (const auto& c : cases) {
    std::string want = c.canvas;
    if (want.back() != '/') want += '/';
    EXPECT_EQ(Fitted(c.width, c.height, c.canvas_width, c.canvas_height), want)
        << c.width << "x" << c.height << " in " << c.canvas_width << "x" << c.canvas_height;
  }
}

}  // namespace
}  // namespace pc
