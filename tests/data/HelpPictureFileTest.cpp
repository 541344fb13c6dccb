// Help pictures: bitmaps and JPEG files decoded within their bytes, refused
// when damaged or too large, and found beside the help file by name.
#include "data/HelpPictureFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ByteIO.h"

namespace kadex {
namespace {

HelpImage pattern(int w, int h) {
  HelpImage image{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.pixels.push_back(0xFF000000u | uint32_t(x * 40 % 256) << 16 | uint32_t(y * 60 % 256) << 8 | 0x80u);
  return image;
}

TEST(HelpPictureFileTest, KindFollowsTheLastExtensionWithoutCase) {
  EXPECT_EQ(helpPictureKind(u"a.jpg"), HelpPictureKind::Jpeg);
  EXPECT_EQ(helpPictureKind(u"a.bmp.JPG"), HelpPictureKind::Jpeg);
  EXPECT_EQ(helpPictureKind(u"A.Bmp"), HelpPictureKind::Bmp);
  EXPECT_EQ(helpPictureKind(u"a.jpeg"), HelpPictureKind::None);
  EXPECT_EQ(helpPictureKind(u"a.png"), HelpPictureKind::None);
  EXPECT_EQ(helpPictureKind(u"jpg"), HelpPictureKind::None);
}

TEST(HelpPictureFileTest, BitmapsRoundTripAndPalettedRowsDecode) {
  const HelpImage image = pattern(5, 3);  // 15-byte rows padded to 16
  const auto bytes = encodeBmp(image);
  ASSERT_EQ(bytes.size(), 54u + 16u * 3u);
  const auto back = decodeBmp(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 5);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(back->pixels, image.pixels);

  // An 8-bit, top-down bitmap with a two-colour table; the pixel data starts
  // where the header says, here after a gap.
  ByteWriter w;
  w.u8('B'), w.u8('M'), w.u32(0), w.u32(0), w.u32(14 + 40 + 8 + 6);
  w.u32(40), w.i32(3), w.i32(-2), w.u16(1), w.u16(8), w.u32(0), w.u32(0), w.i32(0), w.i32(0), w.u32(2), w.u32(0);
  w.u32(0x00112233), w.u32(0x00FF0000);  // entries are stored blue, green, red, 0
  w.zeros(6);
  w.u8(0), w.u8(1), w.u8(1), w.u8(0);  // row 0 (top), padded to 4
  w.u8(1), w.u8(0), w.u8(0), w.u8(0);
  const auto paletted = decodeBmp(w.bytes());
  ASSERT_TRUE(paletted);
  const uint32_t c0 = 0xFF112233u, c1 = 0xFFFF0000u;
  EXPECT_EQ(paletted->pixels, (std::vector<uint32_t>{c0, c1, c1, c1, c0, c0}));
}

TEST(HelpPictureFileTest, DamagedOrHugeBitmapsAreRefused) {
  const auto good = encodeBmp(pattern(4, 4));
  auto patched = [&](size_t at, uint32_t v) {
    auto b = good;
    storeU32(&b[at], v);
    return b;
  };
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> notBm = good;
  notBm[0] = 'X';
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'B', 'M'},
      truncated,
      notBm,
      patched(10, 0xFFFFFFF0u),          // pixel data beyond the file
      patched(18, 100000),               // width beyond the limit
      patched(22, 0x80000000u),          // height -2^31
      patched(30, 1),                    // compressed
      patched(14, 20),                   // unknown header size
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(decodeBmp(bad[i])) << i;
  auto bits16 = good;
  storeU16(&bits16[28], 16);
  EXPECT_FALSE(decodeBmp(bits16));
}

TEST(HelpPictureFileTest, JpegFilesDecodeThroughLibjpeg) {
  // Left half one colour, right half another: smooth enough for the lossy
  // format to keep each colour.
  HelpImage image{40, 24, {}};
  for (int i = 0; i < 40 * 24; ++i) image.pixels.push_back(i % 40 < 20 ? 0xFF2050C0u : 0xFFE0A010u);
  const auto bytes = encodeJpeg(image, 95);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  const auto back = decodeJpeg(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 40);
  EXPECT_EQ(back->height, 24);
  // Lossy, but close: every channel within 12 of the original inside each half.
  for (int at : {12 * 40 + 5, 12 * 40 + 34}) {
    const uint32_t a = image.pixels[size_t(at)], b = back->pixels[size_t(at)];
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int(a >> shift & 0xFF), int(b >> shift & 0xFF), 12) << at << " " << shift;
  }

  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 3));
  const auto partial = decodeJpeg(cut);  // a cut file still gives its size, grey below the cut
  if (partial) {
    EXPECT_EQ(partial->pixels.size(), 40u * 24u);
  }
  EXPECT_FALSE(decodeJpeg(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}));
  EXPECT_FALSE(decodeJpeg(std::vector<uint8_t>(1000, 0x55)));
  EXPECT_TRUE(encodeJpeg(HelpImage{2, 2, {1, 2, 3}}, 90).empty());
}

TEST(HelpPictureFileTest, PicturesAreFoundBesideTheHelpFile) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "help_pictures_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
  auto write = [&](const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  write(dir / "Lathe.BMP", encodeBmp(pattern(6, 2)));
  write(dir / "mill.jpg", encodeJpeg(pattern(8, 8), 90));
  write(dir / "fake.jpg", encodeBmp(pattern(3, 3)));  // a bitmap named .jpg is no JPEG
  write(dir / "sub" / "x.bmp", encodeBmp(pattern(3, 3)));
  write(dir / "x.png", encodeBmp(pattern(3, 3)));

  auto size = [&](const char16_t* name) -> std::pair<int, int> {
    auto p = readHelpPicture(dir, name);
    return p ? std::pair{p->width, p->height} : std::pair{0, 0};
  };
  EXPECT_EQ(size(u"lathe.bmp"), (std::pair{6, 2}));  // the tag's name is lower case
  EXPECT_EQ(size(u"mill.jpg"), (std::pair{8, 8}));
  EXPECT_EQ(size(u"fake.jpg"), (std::pair{0, 0}));
  EXPECT_EQ(size(u"sub/x.bmp"), (std::pair{0, 0}));  // only files beside the help file
  EXPECT_EQ(size(u"../help_pictures_test/mill.jpg"), (std::pair{0, 0}));
  EXPECT_EQ(size(u"x.png"), (std::pair{0, 0}));
  EXPECT_EQ(size(u"missing.bmp"), (std::pair{0, 0}));
  EXPECT_EQ(size(u"sub.bmp"), (std::pair{0, 0}));
}

}  // namespace
}  // namespace kadex
