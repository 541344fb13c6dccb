// Fuzz target: the readers of the help window's files. The first byte picks
// the reader, the rest is the file: a help text (the section of a topic is
// cut out, laid out with a stand-in font and searched), a Windows bitmap or
// a JPEG file. None may crash, hang or read past the bytes; what they give
// must keep their promises: lines of at most 4095 bytes, no more lines than
// a section may hold, pictures within the size limit with one pixel per
// point.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "data/HelpDocument.h"
#include "data/HelpFile.h"
#include "data/HelpPictureFile.h"

using namespace kadex;

namespace {

void checkImage(const std::optional<HelpImage>& image) {
  if (!image) return;
  if (image->width <= 0 || image->height <= 0 || image->width > kHelpPictureMaxSide ||
      image->height > kHelpPictureMaxSide)
    std::abort();
  if (image->pixels.size() != size_t(image->width) * size_t(image->height)) std::abort();
}

void helpText(std::string_view bytes) {
  // Topics the seeds use; the picks differ with the input's length.
  constexpr std::u16string_view topics[] = {u"help_f1", u"a", u"t", u"open_button"};
  const auto section = helpSectionOf(bytes, topics[bytes.size() % 4]);
  if (!section) return;
  if (section->size() > kHelpSectionMaxLines) std::abort();
  for (const auto& line : *section)
    if (line.size() > kHelpLineBytes) std::abort();

  HelpDocument doc;
  int made = 0;
  doc.setSource(*section, [&made](std::u16string_view name) -> std::optional<int> {
    if (name.size() % 3 == 0) return std::nullopt;
    ++made;
    return int(name.size()) * 7;
  });
  if (doc.pictureCount() != made) std::abort();
  doc.wrap(200, 12, [](std::u16string_view s) { return int(s.size()) * 7; });
  size_t pictures = 0;
  for (size_t i = 0; i < doc.lines().size(); ++i) {
    if (doc.lines()[i].picture >= 0) ++pictures;
    if (doc.unitsOf(i) < 1) std::abort();
  }
  if (pictures != size_t(made)) std::abort();
  doc.takeRelayout(300, 5);
  const int total = doc.totalUnits();
  const HelpPaintStart end = doc.paintStart(total);
  if (end.line != doc.lines().size()) std::abort();
  if (doc.searchNew(u"a")) {
    const int at = doc.position();
    doc.searchAgain();
    if (doc.position() < at) std::abort();  // never searches backwards
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: helpText(std::string_view(reinterpret_cast<const char*>(file.data()), file.size())); break;
    case 1: checkImage(decodeBmp(file)); break;
    default: checkImage(decodeJpeg(file)); break;
  }
  return 0;
}
