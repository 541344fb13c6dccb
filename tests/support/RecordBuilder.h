// Command records for tests and benchmarks, built from a list of (slot,
// value) pairs: the slots named are the ones present. Floats go in as their
// bits (fbits). A list the record format refuses stops the program, since a
// test that builds one has a fault of its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <utility>

#include "record/CommandRecord.h"

namespace kadex::test {

inline uint32_t fbits(float f) { return CommandRecord::floatBits(f); }

inline CommandRecord recordOf(uint8_t kind, std::span<const std::pair<int, uint32_t>> fields) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (auto [f, v] : fields) {
    slots[size_t(f)] = v;
    mask |= 1u << f;
  }
  auto r = CommandRecord::build(kind, slots, mask);
  if (!r) {
    std::fprintf(stderr, "recordOf: the record format refuses kind %d with mask %#x\n", int(kind), unsigned(mask));
    std::abort();
  }
  return *r;
}

inline CommandRecord rec(uint8_t kind, std::initializer_list<std::pair<int, uint32_t>> fields) {
  return recordOf(kind, std::span<const std::pair<int, uint32_t>>(fields.begin(), fields.size()));
}

}  // namespace kadex::test
