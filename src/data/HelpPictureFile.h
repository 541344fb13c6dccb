// Picture files of the help text: JPEG (decoded with libjpeg's IJG API) and
// Windows bitmaps (signature "BM", pixel rows as stored from the offset the
// file header gives; 24 and 32 bits per pixel, and 1, 4 and 8 bits with
// their colour table; no compression). Decoding works on the file's bytes
// with every offset and size checked against them, so a damaged or hostile
// file gives no picture, never a crash. Turning the pixels into something
// drawable is the help window's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kadex {

// A decoded picture: rows from top to bottom, pixels 0xFFRRGGBB.
struct HelpImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Larger pictures are refused (a help picture is a drawing, not a photo
// album): at most this many pixels a side, and files at most this long.
inline constexpr int kHelpPictureMaxSide = 4096;
inline constexpr size_t kHelpPictureMaxFileBytes = size_t(32) << 20;

enum class HelpPictureKind { None, Jpeg, Bmp };
// By the extension after the last point, compared without regard to case.
HelpPictureKind helpPictureKind(std::u16string_view name);

std::optional<HelpImage> decodeBmp(std::span<const uint8_t> file);
std::optional<HelpImage> decodeJpeg(std::span<const uint8_t> file);

// Writers for the pictures the help text ships (and for tests): a 24-bit
// bottom-up bitmap, and a baseline JPEG of the given quality (1 to 100).
// Empty for an image with no pixels or one whose pixel count does not match.
std::vector<uint8_t> encodeBmp(const HelpImage& image);
std::vector<uint8_t> encodeJpeg(const HelpImage& image, int quality);

// The picture file `name` in `dir` (a plain file name: names with a folder
// part are refused). On a file system that tells letter cases apart, a name
// that is not found as written is also looked up without regard to case.
std::optional<HelpImage> readHelpPicture(const std::filesystem::path& dir, std::u16string_view name);

}  // namespace kadex
