// The catalogue of machine models, read from the models file "KadEX_Dev.cfg".
// Each model is a named controller parameter block; a machine created from a
// model takes that block. The file is a header (magic, unused word, record
// count) followed by records of 440 parameter bytes and a u32 trailer, all
// little-endian. Reading stops quietly at a wrong magic, a wrong trailer or a
// short file, keeping what was read so far; a missing file leaves the
// catalogue empty with a warning for the operator. A model whose parameters
// cannot drive a machine (axis count 0 or above 8, a step size, speed or
// acceleration that is not a positive number, ...) is left out with a
// warning naming the model and the field; the other models stay usable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "data/ControllerParams.h"

namespace kadex {

class OperatorMessage;

enum class ModelFileStatus {
  Ok,            // every announced record was read
  Missing,       // neither the own nor the shared file could be opened
  WrongMagic,    // header magic wrong: nothing read
  WrongTrailer,  // a record's trailer was wrong: reading stopped before it
  Short,         // the file ended inside the header or a record
};

struct ModelFileLoad {
  ModelFileStatus status = ModelFileStatus::Ok;
  std::filesystem::path path;  // the file that was read (empty when missing)
  std::u16string warning;      // operator text, only when missing
  std::vector<std::u16string> refusedModels;  // operator text per model left out
};

class ModelCatalog {
 public:
  using Map = std::map<std::u16string, ControllerParams, std::less<>>;
  static constexpr uint32_t kMagic = 0x51340143;
  static constexpr const char* kFileName = "KadEX_Dev.cfg";
  static constexpr size_t kRecordSize = ControllerParams::kSize + 4;
  // Files above this size are read only up to it; the rest counts as missing
  // bytes. Far beyond any real catalogue (about 150000 models).
  static constexpr size_t kMaxFileBytes = 64u << 20;
  static constexpr const char16_t* kMissingWarning =
      u"Предупреждение: файл с моделями станков 'KadEX_Dev.cfg' не найден";
  static constexpr const char16_t* kMissingFolderWarning = u"Предупреждение: папка данных '%s' не существует";
  static constexpr const char16_t* kImpossibleModel =
      u"Предупреждение: модель станка '%s' не загружена: недопустимое значение поля %s";

  // The first field of `params` that no machine can work with ("axisCount",
  // "stepSize[1]", ...), or empty when the block is usable.
  static std::u16string impossibleField(const ControllerParams& params);

  // Opens dataDir/KadEX_Dev.cfg, else dataDir/../_kadex_cfg/KadEX_Dev.cfg.
  // When neither opens, the warning is told through `operatorMessage` (when
  // given) and returned. The catalogue is replaced by what was read.
  ModelFileLoad load(const std::filesystem::path& dataDir, OperatorMessage* operatorMessage = nullptr);
  // Reads models file bytes into the catalogue (replacing its contents).
  // The texts of models left out are in refusedModels().
  ModelFileStatus loadBytes(std::span<const uint8_t> bytes);
  const std::vector<std::u16string>& refusedModels() const { return refused_; }

  // The file image of the given models, in order.
  static std::vector<uint8_t> encode(const std::vector<ControllerParams>& models);

  const ControllerParams* find(std::u16string_view name) const;
  const Map& models() const { return models_; }
  bool empty() const { return models_.empty(); }
  size_t size() const { return models_.size(); }

 private:
  Map models_;
  std::vector<std::u16string> refused_;
};

}  // namespace kadex
