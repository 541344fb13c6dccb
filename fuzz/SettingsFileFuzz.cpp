// Fuzz target: arbitrary bytes as a "KadEX.cfg" image. Decoding must never
// crash or read past the image; whatever it keeps must encode to an image
// that decodes completely. A completely read file encodes to the very same
// bytes again (a save, load, save cycle changes nothing). A file read only in
// part may change once when saved (the current tool set is merged into the
// machines only when the kind word after them was read), but from then on
// load and save are stable.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "data/SettingsFile.h"

using namespace kadex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings settings;
  const SettingsReadReport report = decodeSettings(std::span<const uint8_t>(data, size), settings);
  if (report.status == SettingsReadStatus::StoppedEarly && report.stoppedAt > size) std::abort();
  if (report.status != SettingsReadStatus::Complete && report.status != SettingsReadStatus::StoppedEarly) return 0;

  const std::vector<uint8_t> first = encodeSettings(settings);
  Settings again;
  const SettingsReadReport second = decodeSettings(first, again);
  if (second.status != SettingsReadStatus::Complete) std::abort();
  const std::vector<uint8_t> secondImage = encodeSettings(again);
  if (report.status == SettingsReadStatus::Complete) {
    if (secondImage != first) std::abort();
  } else {
    Settings third;
    if (decodeSettings(secondImage, third).status != SettingsReadStatus::Complete) std::abort();
    if (encodeSettings(third) != secondImage) std::abort();
  }
  return 0;
}
