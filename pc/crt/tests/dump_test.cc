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
  bool indexed = false;  // the file holds a palette and colour numbers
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
  image.indexed = (png.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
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
  // An indexed file, pixel for pixel the picture that the earlier RGB
  // encoder wrote of this screen (golden/sample.png).
  EXPECT_TRUE(image.indexed);
  const Image golden = ReadPng(VPC_CRT_GOLDEN "/sample.png");
  ASSERT_EQ(golden.width, 640);
  EXPECT_TRUE(image.rgb == golden.rgb);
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
    // The ROM's upper half block stops a row short in 8 x 16.
    int half = height == 16 ? 7 : 4;
    for (int row = 0; row < height; ++row) EXPECT_EQ(font->Glyph(0xDF)[row], row < half ? 0xFF : 0) << row;
  }
  EXPECT_FALSE(LoadPcFont("/no/such/font.psf.gz").has_value());
}

// The PC's own glyphs, not a Unicode console font's look-alikes: BBS art
// draws its frames with the double lines and arrows these tell apart.
TEST(FontTest, TheRomFontsAreTheVgaRomFonts) {
  auto font16 = LoadRomFont16();
  auto font8 = LoadRomFont8();
  ASSERT_TRUE(font16 && font8);
  auto glyph = [](const PcFont& font, uint8_t code) {
    return std::vector<uint8_t>(font.Glyph(code), font.Glyph(code) + font.height);
  };
  const uint8_t different[][2] = {{0xB3, 0xBA}, {0xC4, 0xCD}, {0xDA, 0xC9}, {0x18, 0x1E},
                                  {0x19, 0x1F}, {0x1A, 0x10}, {0x1B, 0x11}};
  for (const PcFont* font : {&*font16, &*font8}) {
    for (auto [a, b] : different) {
      EXPECT_NE(glyph(*font, a), glyph(*font, b)) << font->height << ": " << int(a) << " and " << int(b);
    }
  }
  struct Rom {
    int height;
    uint8_t code;
    std::vector<uint8_t> rows;
  };
  const Rom rom[] = {
      {16, 'A', {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
      {16, 0xCD, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {16, 0xBA, std::vector<uint8_t>(16, 0x36)},
      {16, 0xC9, {0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
      {16, 0x10, {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFE, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {16, 0x1E, {0x00, 0x00, 0x00, 0x00, 0x10, 0x38, 0x38, 0x7C, 0x7C, 0xFE, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {16, 0x01, {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00}},
      {8, 'A', {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00}},
      {8, 0xCD, {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00}},
      {8, 0xBA, std::vector<uint8_t>(8, 0x36)},
      {8, 0x01, {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E}},
  };
  for (const Rom& r : rom) {
    EXPECT_EQ(glyph(r.height == 16 ? *font16 : *font8, r.code), r.rows) << r.height << ": " << int(r.code);
  }
  // Code page 865's letters are not CP437's: the cent, yen and guillemet.
  auto unicode8 = LoadPcFont("/usr/share/consolefonts/Uni2-VGA8.psf.gz");
  ASSERT_TRUE(unicode8);
  for (uint8_t code : {0x9B, 0x9D, 0xAF}) EXPECT_EQ(glyph(*font8, code), glyph(*unicode8, code)) << int(code);
  EXPECT_NE(glyph(*font8, 0x9B), (std::vector<uint8_t>{0x00, 0x02, 0x7C, 0xCE, 0xD6, 0xE6, 0x7C, 0x80}));
}

}  // namespace
}  // namespace pc
