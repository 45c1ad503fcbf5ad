#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/crt/crt.h"
#include "pc/crt/dump.h"
#include "pc/crt/font.h"
#include "pc/crt/screen_view.h"
#include "pc/crt/tests/crt_env.h"

namespace pc {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
  }
};

Image ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
  }
  return image;
}

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartConsoleWith({});
    char dir_template[] = "/tmp/crt-dump-XXXXXX";
    dir_ = mkdtemp(dir_template);
    prefix_ = dir_ + "/screen";
  }
  void TearDown() override {
    for (const char* ext : {".txt", ".attr", ".png"}) unlink((prefix_ + ext).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, prefix_;
};

// A screen with text, every colour, the glyphs of the control codes and the
// block graphics.
void DrawSample() {
  TextAttr = 0x1E;
  ConsoleWrite("Hello, PC");
  GotoXY(1, 2);
  for (int colour = 0; colour < 16; ++colour) {
    TextAttr = static_cast<uint8_t>(colour | (15 - colour) << 4);
    ConsoleWrite("\xdb ");
  }
  GotoXY(1, 3);
  TextAttr = 0x8C;
  for (uint8_t code = 1; code < 32; ++code)
    if (code != '\r' && code != '\n' && code != '\b' && code != '\a') ConsoleWrite(code);
  ConsoleWrite("\x7f\xb0\xb1\xb2\xc9\xcd\xbb\xe1\xff");
  TextAttr = 0x70;
  GotoXY(72, 25);
  ConsoleWrite("bottom!");
}

TEST_F(DumpTest, MatchesTheGoldenScreen) {
  DrawSample();
  WriteScreenDump(prefix_, CurrentScreen());
  EXPECT_EQ(ReadAll(prefix_ + ".txt"), ReadAll(VPC_CRT_GOLDEN "/sample.txt"));
  EXPECT_EQ(ReadAll(prefix_ + ".attr"), ReadAll(VPC_CRT_GOLDEN "/sample.attr"));

  Image image = ReadPng(prefix_ + ".png");
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 400);
  // The full blocks of row 2 are solid in their foreground colour; the
  // spaces between them in the background.
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    int left = colour * 16;
    EXPECT_EQ(image.At(left + 3, 16 + 8), kVgaPalette[colour]);
    EXPECT_EQ(image.At(left + 8 + 3, 16 + 8), kVgaPalette[(15 - colour) & 7]);
  }
  // 'H' at 1,1: the font draws some pixels in yellow and leaves others blue.
  bool yellow = false, blue = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) (image.At(x, y) == kVgaPalette[14] ? yellow : blue) = true;
  EXPECT_TRUE(yellow && blue);
}

TEST_F(DumpTest, FortyColumnModeDumpsFortyColumns) {
  TextMode(kCO40);
  GotoXY(40, 1);
  ConsoleWrite("ab");
  WriteScreenDump(prefix_, CurrentScreen());
  std::string text = ReadAll(prefix_ + ".txt");
  EXPECT_EQ(text.substr(0, 41), std::string(39, ' ') + "a\n");
  EXPECT_EQ(text.size(), 25u * 41);
  EXPECT_EQ(ReadAll(prefix_ + ".attr").size(), 25u * 81);
  EXPECT_EQ(ReadPng(prefix_ + ".png").width, 320);
}

TEST(FontTest, BothRomFontsHaveEveryCp437Glyph) {
  for (auto [font, height] : {std::pair{LoadRomFont16(), 16}, std::pair{LoadRomFont8(), 8}}) {
    SCOPED_TRACE(height);
    ASSERT_TRUE(font.has_value());
    for (int code = 0; code < 256; ++code) EXPECT_TRUE(font->has[code]) << code;
    EXPECT_EQ(font->height, height);
    const uint8_t* block = font->Glyph(0xDB);
    for (int row = 0; row < height; ++row) EXPECT_EQ(block[row], 0xFF);
    const uint8_t* space = font->Glyph(' ');
    for (int row = 0; row < height; ++row) EXPECT_EQ(space[row], 0x00);
    // The smiley of code 1 and the upper half block are drawn.
    int set = 0;
    for (int row = 0; row < height; ++row) set += font->Glyph(1)[row] != 0;
    EXPECT_GT(set, height / 2);
    for (int row = 0; row < height; ++row) EXPECT_EQ(font->Glyph(0xDF)[row], row < height / 2 ? 0xFF : 0) << row;
  }
  EXPECT_FALSE(LoadPcFont("/no/such/font.psf.gz").has_value());
}

}  // namespace
}  // namespace pc
