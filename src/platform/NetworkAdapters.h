// The local network adapters as the Ethernet link and the device search see
// them: name, first IPv4 address and its mask, read with getifaddrs. A list
// of allowed adapter names (the --adapter option or KADEX_ADAPTERS) narrows
// the list, so tests and trainees can keep every search on `lo`.
// Addresses and masks are network order (first octet in the lowest byte).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadex {

struct NetworkAdapter {
  std::string name;
  uint32_t address = 0;
  uint32_t mask = 0;
};

// One entry per interface with an IPv4 address (its first one), in the
// system's order; nullopt when the list cannot be read.
std::optional<std::vector<NetworkAdapter>> readNetworkAdapters();

// Keeps the adapters whose name is in `allowed`; an empty `allowed` keeps all.
std::vector<NetworkAdapter> limitAdapters(std::vector<NetworkAdapter> adapters,
                                          const std::vector<std::string>& allowed);

// The names in KADEX_ADAPTERS (comma-separated; empty pieces skipped).
std::vector<std::string> adapterNamesFromEnvironment();

// The adapter rule of the Ethernet link: an adapter suits a machine address
// when its mask is not 0 and (mask AND machine address) equals (adapter
// address AND mask); the last suitable one wins.
std::optional<NetworkAdapter> adapterForMachine(const std::vector<NetworkAdapter>& adapters,
                                                uint32_t machineAddress);

// The broadcast address of each adapter whose address is not 0: address OR
// NOT mask, in adapter order.
std::vector<uint32_t> broadcastAddresses(const std::vector<NetworkAdapter>& adapters);

}  // namespace kadex
