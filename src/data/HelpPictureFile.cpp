// Help picture files; see HelpPictureFile.h.
#include "data/HelpPictureFile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <fstream>

#include <jpeglib.h>

#include "platform/ByteIO.h"
#include "platform/Text.h"

namespace kadex {

namespace {

// Takes 64-bit values so that negative or oversized header fields from either decoder are compared
// without narrowing. Zero is refused, and kHelpPictureMaxSide itself is allowed.
bool sizeAllowed(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= kHelpPictureMaxSide && h <= kHelpPictureMaxSide; }

// Alpha is always 0xFF, giving the 0xFFRRGGBB layout HelpImage expects.
uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to decodeJpeg. Warnings and messages are dropped (a picture
// that decodes with a warning is still shown).
struct JpegError {
  // `mgr` must stay the first member: jpegErrorExit turns info->err, which points at `mgr`, back
  // into the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  // Jumps back to the setjmp in whichever function filled `jump`, the decoder or the encoder.
  std::longjmp(err->jump, 1);
}
void jpegOutputMessage(j_common_ptr) {}

// Everything that must survive the jump lives outside this function's
// locals (setjmp does not keep modified locals).
bool decodeJpegInto(std::span<const uint8_t> file, HelpImage& out, std::vector<uint8_t>& row) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutputMessage;
  // A nonzero return means jpegErrorExit jumped here from inside libjpeg; the decompressor is
  // destroyed and the picture refused.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Caps libjpeg's working memory at 256 MiB for this picture.
  info.mem->max_memory_to_use = 256L << 20;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  // The size is checked from the header alone, before any pixel memory is allocated.
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !sizeAllowed(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Asks for three-component RGB output. The output size and components are checked again after
  // jpeg_start_decompress, because those are the values the rows follow.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || !sizeAllowed(info.output_width, info.output_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.width = int(info.output_width);
  out.height = int(info.output_height);
  // Pixels start as 0, so rows never delivered, because the loop stopped early, stay 0.
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  row.assign(size_t(out.width) * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    // `y` is taken before the read because jpeg_read_scanlines advances output_scanline.
    const size_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint32_t* dst = &out.pixels[y * size_t(out.width)];
    for (int x = 0; x < out.width; ++x) dst[x] = rgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Non-regular files and files over kHelpPictureMaxFileBytes are refused before any allocation; a
// short read gives nothing.
std::optional<std::vector<uint8_t>> readBounded(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kHelpPictureMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (size_t(in.gcount()) != bytes.size()) return std::nullopt;
  return bytes;
}

bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toLowerChar(a[i]) != toLowerChar(b[i])) return false;
  return true;
}

}  // namespace

// Only the text after the last point counts: "a.tar.JPG" is Jpeg, while "pic.jpeg" and "pic" (no
// point) are None.
HelpPictureKind helpPictureKind(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return HelpPictureKind::None;
  const std::u16string ext = toLower(name.substr(dot + 1));
  if (ext == u"jpg") return HelpPictureKind::Jpeg;
  if (ext == u"bmp") return HelpPictureKind::Bmp;
  return HelpPictureKind::None;
}

std::optional<HelpImage> decodeBmp(std::span<const uint8_t> file) {
  // File header (14 bytes), then an information header of 12 (core) or at
  // least 40 bytes; the colour table follows the information header.
  ByteReader r(file);
  if (r.u8() != 'B' || r.u8() != 'M') return std::nullopt;
  // Skips the file size and the reserved fields, reaching the pixel offset at byte 10 and the
  // information header size at byte 14.
  r.skip(8);
  const uint32_t pixelOffset = r.u32();
  const uint32_t infoSize = r.u32();
  if (r.failed()) return std::nullopt;
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0, colours = 0;
  size_t paletteEntry = 4;
  // Core header: 16-bit width, signed 16-bit height, planes skipped, and 3-byte colour table
  // entries. A 40-byte or larger header has 32-bit signed sizes, and skip(12) passes the three
  // fields before the colour count.
  if (infoSize == 12) {
    width = r.u16();
    height = int16_t(r.u16());
    r.u16();
    bits = r.u16();
    paletteEntry = 3;
  } else if (infoSize >= 40) {
    width = r.i32();
    height = r.i32();
    r.u16();
    bits = r.u16();
    compression = r.u32();
    r.skip(12);
    colours = r.u32();
  } else {
    return std::nullopt;
  }
  if (r.failed() || compression != 0) return std::nullopt;
  // A negative height marks rows stored top first: -20 gives 20 rows with the first stored row at
  // the top. A negative width is refused by sizeAllowed.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (!sizeAllowed(width, height)) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

  std::vector<uint32_t> palette;
  if (bits <= 8) {
    const size_t maxColours = size_t(1) << bits;
    // A colour count of 0, or more than 2^bits, means the full table: 8 bits with 300 colours
    // reads 256. Entries are stored blue, green, red, and the table is padded with black so every
    // index an n-bit pixel can hold is valid.
    const size_t count = colours == 0 || colours > maxColours ? maxColours : colours;
    const size_t at = 14 + size_t(infoSize);
    // The checks are written as subtractions from the file size, so a huge count or offset cannot
    // wrap around.
    if (at > file.size() || count * paletteEntry > file.size() - at) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = &file[at + i * paletteEntry];
      palette.push_back(rgb(p[2], p[1], p[0]));
    }
    palette.resize(maxColours, rgb(0, 0, 0));
  }

  // Rows are padded to 4 bytes: width 5 at 24 bits gives (120+31)/32·4 = 16 bytes, and width 5 at
  // 1 bit gives 4 bytes.
  const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
  // The whole pixel area is checked once here, so the row reads below need no further checks.
  if (pixelOffset > file.size() || stride * size_t(height) > file.size() - pixelOffset) return std::nullopt;
  HelpImage image;
  image.width = int(width);
  image.height = int(height);
  image.pixels.resize(size_t(width) * size_t(height));
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* src = &file[pixelOffset + size_t(row) * stride];
    // Rows stored bottom first: stored row 0 lands at y = height − 1.
    const int64_t y = topDown ? row : height - 1 - row;
    uint32_t* dst = &image.pixels[size_t(y) * size_t(width)];
    for (int64_t x = 0; x < width; ++x) {
      switch (bits) {
        case 32:
        case 24: {
          // At 32 bits the fourth byte of each pixel is skipped.
          const uint8_t* p = src + size_t(x) * (bits / 8);
          dst[x] = rgb(p[2], p[1], p[0]);
          break;
        }
        default: {
          const size_t bit = size_t(x) * bits;
          // The leftmost pixel sits in a byte's high bits. At 4 bits, x=2 gives bit 8, shift 4 and
          // the high half of byte 1; x=3 gives bit 12, shift 0 and its low half.
          const unsigned shift = unsigned(8 - bits - bit % 8);
          const unsigned index = (src[bit / 8] >> shift) & ((1u << bits) - 1);
          dst[x] = palette[index];
        }
      }
    }
  }
  return image;
}

std::optional<HelpImage> decodeJpeg(std::span<const uint8_t> file) {
  if (file.size() < 4 || file.size() > kHelpPictureMaxFileBytes) return std::nullopt;
  HelpImage image;
  // `row` lives here, outside decodeJpegInto, as that function's comment requires.
  std::vector<uint8_t> row;
  if (!decodeJpegInto(file, image, row)) return std::nullopt;
  return image;
}

namespace {

bool wellFormed(const HelpImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == size_t(image.width) * size_t(image.height);
}

// jpeg_mem_dest has libjpeg allocate the output; `buffer` and `size` are references, so the caller
// still sees and frees the buffer after a jump.
bool encodeJpegInto(const HelpImage& image, int quality, unsigned char*& buffer, unsigned long& size) {
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutputMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set first. The TRUE passed
  // to jpeg_set_quality forces baseline tables.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(image.width) * 3);
  while (info.next_scanline < info.image_height) {
    const uint32_t* src = &image.pixels[size_t(info.next_scanline) * size_t(image.width)];
    for (int x = 0; x < image.width; ++x) {
      // Splits each 0xAARRGGBB pixel into red, green and blue bytes; alpha is dropped.
      row[3 * size_t(x)] = uint8_t(src[x] >> 16);
      row[3 * size_t(x) + 1] = uint8_t(src[x] >> 8);
      row[3 * size_t(x) + 2] = uint8_t(src[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> encodeBmp(const HelpImage& image) {
  if (!wellFormed(image)) return {};
  // A 24-bit row is padded to 4 bytes: width 5 gives 15 bytes, padded to 16.
  const size_t stride = (size_t(image.width) * 3 + 3) / 4 * 4;
  const size_t pixelBytes = stride * size_t(image.height);
  ByteWriter w;
  w.u8('B');
  w.u8('M');
  // In order: file size (54 header bytes plus pixels), reserved, pixel offset 54, information size
  // 40, width, a positive height (bottom-up rows), planes, 24 bits, no compression, pixel byte
  // count, two resolution fields, and two colour counts of 0.
  w.u32(uint32_t(54 + pixelBytes));
  w.u32(0);
  w.u32(54);
  w.u32(40);
  w.i32(image.width);
  w.i32(image.height);
  w.u16(1);
  w.u16(24);
  w.u32(0);
  w.u32(uint32_t(pixelBytes));
  w.i32(2835);
  w.i32(2835);
  w.u32(0);
  w.u32(0);
  // Rows are written bottom first, each pixel as blue, green, red, then zero padding to the
  // stride.
  for (int y = image.height - 1; y >= 0; --y) {
    const uint32_t* src = &image.pixels[size_t(y) * size_t(image.width)];
    for (int x = 0; x < image.width; ++x) {
      w.u8(uint8_t(src[x]));
      w.u8(uint8_t(src[x] >> 8));
      w.u8(uint8_t(src[x] >> 16));
    }
    w.zeros(stride - size_t(image.width) * 3);
  }
  return w.bytes();
}

std::vector<uint8_t> encodeJpeg(const HelpImage& image, int quality) {
  if (!wellFormed(image)) return {};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Quality is clamped: 0 becomes 1 and 150 becomes 100. The buffer libjpeg allocated is released
  // with free whether or not encoding succeeded.
  const bool ok = encodeJpegInto(image, std::clamp(quality, 1, 100), buffer, size);
  std::vector<uint8_t> out;
  if (ok && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::optional<HelpImage> readHelpPicture(const std::filesystem::path& dir, std::u16string_view name) {
  const HelpPictureKind kind = helpPictureKind(name);
  if (kind == HelpPictureKind::None || name.empty()) return std::nullopt;
  // Names with a separator, or "." and "..", are refused, so the path stays inside `dir`.
  if (name.find(u'/') != std::u16string_view::npos || name.find(u'\\') != std::u16string_view::npos ||
      name == u".." || name == u".")
    return std::nullopt;
  std::filesystem::path path = dir / std::filesystem::path(std::u16string(name));
  std::error_code ec;
  // The exact name is tried first. Only when it is missing are at most 10000 entries scanned
  // without regard to case; on no match or an error, `path` stays the missing one and readBounded
  // refuses it.
  if (!std::filesystem::exists(path, ec)) {
    // Bounded: a help folder holds a few dozen files.
    int looked = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end && looked < 10000;
         it.increment(ec), ++looked)
      if (equalIgnoringAsciiCase(it->path().filename().u16string(), name)) {
        path = it->path();
        break;
      }
  }
  const auto bytes = readBounded(path);
  if (!bytes) return std::nullopt;
  // The decoder is chosen by the name's extension, not by the file's content.
  return kind == HelpPictureKind::Jpeg ? decodeJpeg(*bytes) : decodeBmp(*bytes);
}

}  // namespace kadex
