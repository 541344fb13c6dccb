// Text conversions, placeholder filling and bounded byte reading.
#include <gtest/gtest.h>

#include "platform/ByteIO.h"
#include "platform/Format.h"
#include "platform/Text.h"

using namespace kadex;

TEST(Text, Cp1251RoundTripsEveryByte) {
  std::string all;
  // Byte 0 is left out. Every other byte must come back unchanged after cp1251 to UTF-16 and back.
  for (int c = 1; c < 256; ++c) all.push_back(char(c));
  EXPECT_EQ(toCp1251(fromCp1251(all)), all);
  EXPECT_EQ(fromCp1251("\xC0\xFF\xA8\xB8\xB9"), u"АяЁё№");
  // A character with no cp1251 byte becomes '?'.
  EXPECT_EQ(toCp1251(u"中"), "?");
}

TEST(Text, Utf8RoundTripAndBadBytes) {
  std::u16string s = u"Станок Z-1 \U0001F600";
  EXPECT_EQ(fromUtf8(toUtf8(s)), s);
  // Each bad byte, and the trailing \xC3 with no continuation byte, becomes one U+FFFD, and
  // decoding goes on after it.
  EXPECT_EQ(fromUtf8("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
  // The overlong two-byte form is refused byte by byte, giving two replacements rather than one.
  EXPECT_EQ(fromUtf8("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong NUL refused
}

TEST(Text, CaseAndTrim) {
  EXPECT_EQ(toLower(u"G01 XЁЖ"), u"g01 xёж");
  EXPECT_EQ(toUpper(u"x1ё"), u"X1Ё");
  EXPECT_EQ(trim(u" \t name \r\n"), u"name");
  // A string of only whitespace trims to empty.
  EXPECT_EQ(trim(u"   "), u"");
}

TEST(Format, FillsPlaceholders) {
  EXPECT_EQ(formatText(u"Синтаксическая ошибка в строке '%d'", {12}), u"Синтаксическая ошибка в строке '12'");
  EXPECT_EQ(formatText(u"ось %s: %.3lf мм", {std::u16string(u"X"), 1.23456}), u"ось X: 1.235 мм");
  // Zero-padded to width 5 in uppercase hex: 0x1ab gives "001AB".
  EXPECT_EQ(formatText(u"%05X", {0x1ab}), u"001AB");
  EXPECT_EQ(formatText(u"G0 %c%.5lf", {char16_t(u'Z'), -2.5}), u"G0 Z-2.50000");
  // %% yields one literal percent sign and uses no argument, so 7 fills the %d.
  EXPECT_EQ(formatText(u"100%% %d", {7}), u"100% 7");
  // Placeholders take arguments in order. One left without an argument, or given an argument of
  // the wrong kind (625), is copied as written instead of failing the whole call.
  EXPECT_EQ(formatText(u"%d %d", {1}), u"1 %d");             // missing argument kept as written
  EXPECT_EQ(formatText(u"%s", {5}), u"%s");                  // wrong kind kept as written
  EXPECT_EQ(formatText(u"ETH: %d.%d.%d.%d", {192, 168, 0, 7}), u"ETH: 192.168.0.7");
}

TEST(ByteIO, ReaderStopsAtEndAndStaysFailed) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  ByteReader r(data);
  // Reads are little-endian: bytes 01 02 03 04 give 0x04030201.
  EXPECT_EQ(r.u32(), 0x04030201u);
  EXPECT_FALSE(r.failed());
  // A read past the end returns 0 and sets failed. After it remaining reports 0, although two
  // bytes were left.
  EXPECT_EQ(r.u32(), 0u);  // only two bytes left
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.u8(), 0u);  // failed reader stays failed
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteIO, WriterAndLoadsAgree) {
  ByteWriter w;
  w.u16(0xBEEF);
  w.f32(-1.5f);
  w.f64(3.25);
  w.i32(-2);
  ByteReader r(w.bytes());
  EXPECT_EQ(r.u16(), 0xBEEF);
  EXPECT_EQ(r.f32(), -1.5f);
  EXPECT_EQ(r.f64(), 3.25);
  EXPECT_EQ(r.i32(), -2);
  EXPECT_TRUE(r.atEnd());
  // 0xBEEF is stored low byte first, so byte 0 is 0xEF.
  EXPECT_EQ(w.bytes()[0], 0xEF);  // little-endian on disk and wire
}
