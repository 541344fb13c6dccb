// The pendant's reader thread: blocking reads that the stop event wakes,
// reports of an unexpected length dropped after a short pause, every other
// report handled under the requests' lock.
#include "pendant/PendantReader.h"

#include <sys/resource.h>
#include <unistd.h>

#include "pendant/PendantHandler.h"

namespace kadex {
namespace {
constexpr int kBadReportPause_ms = 50;
constexpr int kReaderNice = -5;
}  // namespace

bool PendantReader::open(const std::u16string& product, const std::u16string& manufacturer,
                         const PendantTable& table) {
  stop();
  if (product.empty() && manufacturer.empty()) return false;
  auto entry = table.find(PendantKey{product, manufacturer});
  if (entry == table.end()) return false;
  std::optional<PendantDevice> info = findPendant(backend_, product, manufacturer);
  if (!info) return false;
  std::unique_ptr<HidDevice> device = backend_.open(info->path);
  if (!device) return false;
  {
    std::lock_guard lock(mutex_);
    requests_ = {};
  }
  reading_ = true;
  thread_ = std::thread(&PendantReader::run, this, std::move(device), std::move(*info), entry->second);
  return true;
}

void PendantReader::stop() {
  if (thread_.joinable()) {
    stop_.set();
    thread_.join();
    stop_.reset();
  }
  reading_ = false;
}

PendantRequests PendantReader::takeRequests() {
  std::lock_guard lock(mutex_);
  PendantRequests taken = std::move(requests_);
  requests_ = {};
  return taken;
}

void PendantReader::publish(const PendantView& view) {
  std::lock_guard lock(mutex_);
  view_ = view;
}

void PendantReader::run(std::unique_ptr<HidDevice> device, PendantDevice info, PendantEntry entry) {
  // Where the system allows it, a little ahead of ordinary threads; never a
  // real-time class.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kReaderNice);
  PendantHandler handler(entry, info.layout.values);
  std::vector<uint8_t> report;
  for (;;) {
    const HidReadStatus status = device->read(report, stop_);
    if (status != HidReadStatus::Report) break;  // stopped, or unplugged
    std::optional<std::vector<HidDataItem>> items = info.layout.decode(report);
    if (!items) {
      if (stop_.wait(kBadReportPause_ms)) break;
      continue;
    }
    std::lock_guard lock(mutex_);
    handler.handle(*items, view_, requests_);
  }
  device.reset();
  reading_ = false;
}

}  // namespace kadex
