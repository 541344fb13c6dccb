// Reading and writing the models file.
#include "data/ModelCatalog.h"

#include <cmath>
#include <fstream>

#include "platform/ByteIO.h"
#include "platform/DataDir.h"
#include "platform/Format.h"
#include "platform/OperatorMessage.h"
#include "platform/Text.h"

namespace kadex {

namespace {

// Reads at most `limit` bytes; false when the file cannot be opened.
bool readFile(const std::filesystem::path& path, size_t limit, std::vector<uint8_t>& out) {
  std::error_code ec;
  // A directory is refused before opening, so it never passes for the file. Passing ec keeps the
  // test from throwing.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  char buf[65536];
  // Reading stops at limit or at end of file. Bytes past limit are dropped, so loadBytes reports
  // Short for a record cut at the limit.
  while (out.size() < limit && in) {
    size_t want = std::min(sizeof buf, limit - out.size());
    in.read(buf, std::streamsize(want));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  // Reaching end of file sets only failbit, so a complete read returns true. An empty file also
  // returns true, with no bytes.
  return !in.bad();
}

}  // namespace

// Checks run in a fixed order and the first failure is named. Example: a block with both a bad
// axis count and a bad step size reports axisCount.
std::u16string ModelCatalog::impossibleField(const ControllerParams& p) {
  using P = ControllerParams;
  const uint32_t n = p.axisCount();
  if (n < 1 || n > uint32_t(P::kMaxAxes)) return u"axisCount";
  if (p.rotaryAxisCount() > n) return u"rotaryAxisCount";
  if (p.arcAxisCount() > n) return u"arcAxisCount";
  // rapidFactor only has to be finite; zero or a negative value passes.
  if (!std::isfinite(p.rapidFactor())) return u"rapidFactor";
  auto indexed = [](const char16_t* name, uint32_t i) {
    return std::u16string(name) + u"[" + char16_t(u'0' + i) + u"]";
  };
  for (uint32_t i = 0; i < n; ++i) {
    const int a = int(i);
    // The test is written as !(x > 0) so that NaN fails as well as zero and negatives. Example:
    // stepSize(1) = 0 returns stepSize[1]. velocityJump below may be zero.
    if (!(p.stepSize(a) > 0) || !std::isfinite(p.stepSize(a))) return indexed(u"stepSize", i);
    if (!(p.maxVelocity(a) > 0) || !std::isfinite(p.maxVelocity(a))) return indexed(u"maxVelocity", i);
    if (!(p.acceleration(a) > 0) || !std::isfinite(p.acceleration(a))) return indexed(u"acceleration", i);
    if (!(p.velocityJump(a) >= 0) || !std::isfinite(p.velocityJump(a))) return indexed(u"velocityJump", i);
  }
  return {};
}

ModelFileStatus ModelCatalog::loadBytes(std::span<const uint8_t> bytes) {
  // The catalogue is cleared first, so a failure in the header leaves it empty, while a failure
  // later keeps the records stored before it.
  models_.clear();
  refused_.clear();
  ByteReader r(bytes);
  uint32_t magic = r.u32();
  r.u32();  // not used
  uint32_t count = r.u32();
  if (r.failed()) return ModelFileStatus::Short;
  if (magic != kMagic) return ModelFileStatus::WrongMagic;
  // The count is trusted only as far as the bytes go: each record is read
  // in full before it is stored.
  for (uint32_t k = 0; k < count; ++k) {
    // The whole record plus its trailer must be present before any of it is read, so a partial
    // record is never stored.
    if (!r.canRead(kRecordSize)) return ModelFileStatus::Short;
    ControllerParams p(r.span(ControllerParams::kSize));
    if (r.u32() != kMagic) return ModelFileStatus::WrongTrailer;
    // An impossible model would give wrong times or none at all; it is
    // left out by name, and a later good record of that name still counts.
    if (std::u16string field = impossibleField(p); !field.empty()) {
      refused_.push_back(formatText(kImpossibleModel, {p.modelName(), field}));
      continue;
    }
    // A later good record of the same name overwrites the earlier one.
    models_.insert_or_assign(p.modelName(), p);
  }
  return ModelFileStatus::Ok;
}

ModelFileLoad ModelCatalog::load(const std::filesystem::path& dataDir, OperatorMessage* operatorMessage) {
  ModelFileLoad result;
  std::vector<uint8_t> bytes;
  std::filesystem::path first = findDataFile(dataDir, kFileName);
  // Candidates are tried in order and the first readable one wins. The second candidate sits in a
  // shared folder beside dataDir.
  std::filesystem::path candidates[] = {first, dataDir / ".." / "_kadex_cfg" / kFileName};
  for (const auto& c : candidates) {
    if (readFile(c, kMaxFileBytes, bytes)) {
      result.path = c;
      break;
    }
  }
  if (result.path.empty()) {
    // Nothing was read, so the catalogue is emptied here because loadBytes is not reached. The
    // warning names the folder when dataDir is not a directory, and the file otherwise.
    models_.clear();
    refused_.clear();
    result.status = ModelFileStatus::Missing;
    std::error_code ec;
    if (std::filesystem::is_directory(dataDir, ec)) {
      result.warning = kMissingWarning;
    } else {
      std::u8string dir = dataDir.u8string();
      result.warning = formatText(kMissingFolderWarning,
                                  {fromUtf8(std::string_view(reinterpret_cast<const char*>(dir.data()), dir.size()))});
    }
    if (operatorMessage) operatorMessage->tell(result.warning, MessageIcon::Warning);
    return result;
  }
  result.status = loadBytes(bytes);
  // Only refused models are told to the operator; a status other than Ok is just returned.
  result.refusedModels = refused_;
  if (operatorMessage)
    for (const auto& text : refused_) operatorMessage->tell(text, MessageIcon::Warning);
  return result;
}

// Mirrors loadBytes: a header with the unused word written as 0, then each block followed by the
// magic as its trailer. Loading the result gives back every model that passes impossibleField.
std::vector<uint8_t> ModelCatalog::encode(const std::vector<ControllerParams>& models) {
  ByteWriter w;
  w.u32(kMagic);
  w.u32(0);
  w.u32(uint32_t(models.size()));
  for (const auto& p : models) {
    w.bytes(p.raw());
    w.u32(kMagic);
  }
  return std::move(w.bytes());
}

const ControllerParams* ModelCatalog::find(std::u16string_view name) const {
  auto it = models_.find(name);
  return it == models_.end() ? nullptr : &it->second;
}

}  // namespace kadex
