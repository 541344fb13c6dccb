// Adapter list from getifaddrs, the allowed-names filter, the link's adapter
// rule and the broadcast addresses of the device search.
#include "platform/NetworkAdapters.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace kadex {

// Only IPv4 entries are kept, and only the first per interface name, so an interface with several
// addresses appears once. Addresses and masks stay as s_addr holds them. When the netmask is
// missing or not IPv4, mask keeps its default. A failed getifaddrs gives nullopt.
std::optional<std::vector<NetworkAdapter>> readNetworkAdapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<NetworkAdapter> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    std::string name = i->ifa_name;
    if (std::any_of(out.begin(), out.end(), [&](const NetworkAdapter& a) { return a.name == name; })) continue;
    NetworkAdapter a;
    a.name = name;
    a.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
      a.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<NetworkAdapter> limitAdapters(std::vector<NetworkAdapter> adapters,
                                          const std::vector<std::string>& allowed) {
  // An empty allowed list means no filter. Otherwise names must match exactly, and order is kept.
  if (allowed.empty()) return adapters;
  std::erase_if(adapters, [&](const NetworkAdapter& a) {
    return std::find(allowed.begin(), allowed.end(), a.name) == allowed.end();
  });
  return adapters;
}

std::vector<std::string> adapterNamesFromEnvironment() {
  std::vector<std::string> names;
  const char* env = std::getenv("KADEX_ADAPTERS");
  if (!env) return names;
  // Pieces are split at commas and empty ones dropped, without trimming: "eth0,,eth1" gives eth0
  // and eth1, while " eth0" keeps its space. Running to start <= size also takes the last piece.
  std::string s = env, piece;
  for (size_t start = 0; start <= s.size();) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    piece = s.substr(start, comma - start);
    if (!piece.empty()) names.push_back(piece);
    start = comma + 1;
  }
  return names;
}

std::optional<NetworkAdapter> adapterForMachine(const std::vector<NetworkAdapter>& adapters,
                                                uint32_t machineAddress) {
  std::optional<NetworkAdapter> chosen;
  for (const auto& a : adapters)
    if (a.mask != 0 && (a.mask & machineAddress) == (a.address & a.mask)) chosen = a;
  return chosen;
}

std::vector<uint32_t> broadcastAddresses(const std::vector<NetworkAdapter>& adapters) {
  std::vector<uint32_t> out;
  for (const auto& a : adapters)
    if (a.address != 0) out.push_back(a.address | ~a.mask);
  return out;
}

}  // namespace kadex
