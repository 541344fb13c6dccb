// HID report descriptor parsing and input report decoding.
//
// A descriptor is a sequence of items: a prefix byte (size in bits 0-1 as
// 0/1/2/4 bytes, type in bits 2-3: main, global, local; tag in bits 4-7)
// and its data, or a long item (prefix 0xFE, data size, tag, data) that we
// skip. Global items (usage page, logical range, report size, count and id)
// persist and can be pushed and popped; local items (usages) apply to the
// next main item only. Every non-constant Input main item becomes one field
// and takes the next data indices in order: a variable field one per usage
// (elements beyond its usages share the last one), an array field one per
// usage it can report. Fields of one bit and array fields are buttons, the
// rest values. Each report id keeps its own bit cursor, so a field knows its
// offset inside its report.
#include "platform/HidDescriptor.h"

#include <algorithm>

namespace kadex {
namespace {

struct Globals {
  uint32_t usagePage = 0;
  int32_t logicalMin = 0;
  int32_t logicalMax = 0;
  bool maxUnsignedHint = false;  // logical max read as unsigned when min >= 0
  uint32_t logicalMaxUnsigned = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

struct Locals {
  std::vector<uint32_t> usages;  // ranges expanded
  std::optional<uint32_t> usageMin;
  std::optional<uint32_t> usageMax;
  void clear() {
    usages.clear();
    usageMin.reset();
    usageMax.reset();
  }
};

uint32_t unsignedData(const uint8_t* p, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

int32_t signedData(const uint8_t* p, int size) {
  uint32_t v = unsignedData(p, size);
  if (size == 1) return int8_t(uint8_t(v));
  if (size == 2) return int16_t(uint16_t(v));
  return int32_t(v);
}

HidParseResult refuse(std::string why) { return HidParseResult{std::nullopt, std::move(why)}; }

// The bits of a report from `bit` on, least significant first.
uint32_t extractBits(std::span<const uint8_t> data, uint32_t bit, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t b = bit + i;
    if ((data[b / 8] >> (b % 8)) & 1u) v |= 1u << i;
  }
  return v;
}

}  // namespace

HidParseResult parseHidDescriptor(std::span<const uint8_t> d) {
  if (d.empty()) return refuse("empty descriptor");
  if (d.size() > kHidMaxDescriptorBytes) return refuse("descriptor longer than 4096 bytes");

  HidLayout layout;
  Globals g;
  std::vector<Globals> stack;
  Locals locals;
  int depth = 0;
  uint32_t nextIndex = 0;
  std::map<uint8_t, uint32_t> reportBits;  // input bits so far, by report id
  bool fieldWithoutId = false;

  size_t pos = 0;
  while (pos < d.size()) {
    const uint8_t prefix = d[pos];
    if (prefix == 0xFE) {  // long item: skipped whole
      if (pos + 3 > d.size()) return refuse("truncated long item");
      const size_t len = d[pos + 1];
      if (pos + 3 + len > d.size()) return refuse("truncated long item");
      pos += 3 + len;
      continue;
    }
    const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (pos + 1 + size_t(size) > d.size()) return refuse("truncated item");
    const uint8_t* data = d.data() + pos + 1;
    const uint32_t u = unsignedData(data, size);
    const int32_t s = signedData(data, size);
    pos += 1 + size_t(size);

    if (type == 0) {  // main
      switch (tag) {
        case 0x8: {  // Input
          if (g.reportCount > kHidMaxReportBits || g.reportSize > kHidMaxReportBits)
            return refuse("report count or size out of range");
          const uint32_t bits = g.reportSize * g.reportCount;
          uint32_t& cursor = reportBits[g.reportId];
          if (cursor + bits > kHidMaxReportBits) return refuse("input report longer than 4096 bytes");
          const bool constant = u & 1;
          if (!constant && bits > 0) {
            if (g.reportSize > 32) return refuse("input field wider than 32 bits");
            HidInputField f;
            f.reportId = g.reportId;
            if (g.reportId == 0) fieldWithoutId = true;
            f.bitOffset = cursor;
            f.bits = g.reportSize;
            f.count = g.reportCount;
            f.array = !(u & 2);
            f.relative = (u & 4) != 0;
            f.button = f.array || g.reportSize == 1;
            f.logicalMin = g.logicalMin;
            f.logicalMax = g.logicalMax;
            if (g.logicalMin >= 0 && g.logicalMax < g.logicalMin) f.logicalMax = int32_t(std::min<uint32_t>(g.logicalMaxUnsigned, INT32_MAX));
            if (locals.usageMin && locals.usageMax) {
              if (*locals.usageMax < *locals.usageMin) return refuse("usage maximum below usage minimum");
              if (*locals.usageMax - *locals.usageMin >= kHidMaxDataIndices) return refuse("usage range too large");
              for (uint32_t x = *locals.usageMin;; ++x) {
                locals.usages.push_back(x);
                if (x == *locals.usageMax) break;
              }
            }
            uint32_t n = 0;
            if (f.array) {
              if (f.logicalMax < f.logicalMin) return refuse("logical maximum below logical minimum");
              const uint64_t span = uint64_t(int64_t(f.logicalMax) - int64_t(f.logicalMin)) + 1;
              n = locals.usages.empty() ? uint32_t(std::min<uint64_t>(span, kHidMaxDataIndices + 1))
                                        : uint32_t(locals.usages.size());
            } else {
              n = uint32_t(std::min<size_t>(std::max<size_t>(locals.usages.size(), 1), f.count));
            }
            if (n == 0 || nextIndex + uint64_t(n) > kHidMaxDataIndices) return refuse("too many controls");
            f.firstIndex = nextIndex;
            f.indexCount = n;
            nextIndex += n;
            // An array whose first usage is 0 ("no control") reports 0 when
            // nothing is pressed: that index is not a button.
            const bool zeroIsNone = f.array && !locals.usages.empty() && (locals.usages[0] & 0xFFFF) == 0;
            for (uint32_t i = 0; i < n; ++i) {
              if (f.button) {
                if (!(zeroIsNone && i == 0)) layout.buttons.push_back(f.firstIndex + i);
              } else {
                layout.values[f.firstIndex + i] = HidValueInfo{f.logicalMin, f.bits, f.relative};
              }
            }
            layout.fields.push_back(f);
          }
          cursor += bits;
          break;
        }
        case 0x9:
        case 0xB:
          break;  // output and feature reports are not ours
        case 0xA:
          if (++depth > kHidMaxCollectionDepth) return refuse("collections nested too deep");
          break;
        case 0xC:
          if (--depth < 0) return refuse("end of collection without a collection");
          break;
        default:
          return refuse("unknown main item");
      }
      locals.clear();
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0: g.usagePage = u; break;
        case 0x1: g.logicalMin = s; break;
        case 0x2:
          g.logicalMax = s;
          g.logicalMaxUnsigned = u;
          break;
        case 0x7: g.reportSize = u; break;
        case 0x8:
          if (u == 0 || u > 255) return refuse("report id out of range");
          g.reportId = uint8_t(u);
          layout.reportIds = true;
          break;
        case 0x9: g.reportCount = u; break;
        case 0xA:
          if (int(stack.size()) >= kHidMaxPushDepth) return refuse("push nested too deep");
          stack.push_back(g);
          break;
        case 0xB:
          if (stack.empty()) return refuse("pop without push");
          g = stack.back();
          stack.pop_back();
          break;
        default: break;  // physical range, units: not needed
      }
    } else if (type == 2) {  // local
      const uint32_t usage = size == 4 ? u : (g.usagePage << 16) | u;
      switch (tag) {
        case 0x0:
          if (locals.usages.size() >= kHidMaxDataIndices) return refuse("too many usages");
          locals.usages.push_back(usage);
          break;
        case 0x1: locals.usageMin = usage; break;
        case 0x2: locals.usageMax = usage; break;
        default: break;
      }
    } else {
      return refuse("reserved item type");
    }
  }
  if (depth != 0) return refuse("collection not closed");
  if (layout.reportIds && fieldWithoutId) return refuse("input field without a report id");
  for (const auto& [id, bits] : reportBits) {
    if ((layout.reportIds && id == 0) || bits == 0) continue;
    layout.reportBytes[id] = (bits + 7) / 8 + (layout.reportIds ? 1 : 0);
  }
  std::sort(layout.buttons.begin(), layout.buttons.end());
  return HidParseResult{std::move(layout), {}};
}

uint32_t HidLayout::expectedLength(uint8_t firstByte) const {
  auto it = reportBytes.find(reportIds ? firstByte : uint8_t(0));
  return it == reportBytes.end() ? 0 : it->second;
}

std::optional<std::vector<HidDataItem>> HidLayout::decode(std::span<const uint8_t> report) const {
  if (report.empty()) return std::nullopt;
  const uint32_t expected = expectedLength(report[0]);
  if (expected == 0 || report.size() != expected) return std::nullopt;
  const uint8_t id = reportIds ? report[0] : 0;
  const std::span<const uint8_t> body = reportIds ? report.subspan(1) : report;
  std::vector<HidDataItem> items;
  for (const HidInputField& f : fields) {
    if (f.reportId != id) continue;
    if (f.array) {
      for (uint32_t e = 0; e < f.count; ++e) {
        uint32_t raw = extractBits(body, f.bitOffset + e * f.bits, f.bits);
        int64_t v = f.logicalMin < 0 ? hidSignedValue(raw, HidValueInfo{f.logicalMin, f.bits, false}) : int64_t(raw);
        if (v < f.logicalMin || v > f.logicalMax) continue;
        const uint64_t slot = uint64_t(v - f.logicalMin);
        if (slot >= f.indexCount) continue;
        const uint32_t index = f.firstIndex + uint32_t(slot);
        if (std::binary_search(buttons.begin(), buttons.end(), index)) items.push_back({index, 1});
      }
    } else {
      for (uint32_t e = 0; e < f.indexCount; ++e) {
        uint32_t raw = extractBits(body, f.bitOffset + e * f.bits, f.bits);
        if (f.button) {
          if (raw) items.push_back({f.firstIndex + e, 1});
        } else {
          items.push_back({f.firstIndex + e, raw});
        }
      }
    }
  }
  std::sort(items.begin(), items.end(), [](const HidDataItem& a, const HidDataItem& b) { return a.index < b.index; });
  items.erase(std::unique(items.begin(), items.end(), [](const HidDataItem& a, const HidDataItem& b) { return a.index == b.index; }),
              items.end());
  return items;
}

int32_t hidSignedValue(uint32_t raw, const HidValueInfo& info) {
  if (info.logicalMin >= 0 || info.bits == 0 || info.bits >= 32) return int32_t(raw);
  const uint32_t sign = 1u << (info.bits - 1);
  const uint32_t mask = (1u << info.bits) - 1;
  raw &= mask;
  return (raw & sign) ? int32_t(raw | ~mask) : int32_t(raw);
}

}  // namespace kadex
