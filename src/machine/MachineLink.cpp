// Machine link: the output ring, Connect and Disconnect, and the two threads.
//
// The ring and the thread control live in one block (Shared) that both
// threads hold by shared pointer. The writer touches nothing else; the
// reader enters the link object only through the gate and only while no stop
// has been asked for. So when a transport hangs and Disconnect gives up
// waiting, it closes the gate, leaves the threads behind and gives the link a
// fresh block: a thread that wakes up later finds the stop flag, touches only
// the old block and ends, and the link can be destroyed meanwhile.
#include "machine/MachineLink.h"

#include "link/OutgoingMessages.h"
#include "machine/EventLog.h"
#include "platform/Format.h"

namespace kadex {

struct MachineLink::Shared {
  std::shared_ptr<LinkTransport> transport;

  // The ring lock: guards the ring, its indices, the data and stop flags and
  // the count of running threads.
  std::mutex ringMutex;
  std::condition_variable dataEvent;    // data or stop
  std::condition_variable threadEnded;  // a thread left its loop
  std::vector<uint8_t> ring = std::vector<uint8_t>(kRingBytes);
  size_t writeIndex = 0;
  size_t readIndex = 0;
  bool data = false;
  int threadsRunning = 0;
  std::atomic<bool> stop{false};
  // Send queues only while the threads run (set by Connect, cleared by
  // Disconnect); otherwise it does nothing, as before the first Connect.
  std::atomic<bool> accepting{false};
  // Refusals are logged once per run of them.
  std::atomic<bool> refusing{false};
  // The writer ended on a failed send while the link was running.
  std::atomic<bool> writerFailed{false};

  // Held by the reader while it is inside the link object.
  std::mutex gate;

  size_t queued() const { return (writeIndex + kRingBytes - readIndex) % kRingBytes; }
  void ended() {
    {
      std::lock_guard lock(ringMutex);
      --threadsRunning;
    }
    threadEnded.notify_all();
  }
};

MachineLink::MachineLink(LinkSetup setup, Clock& clock, LinkEvents& events, TransportFactory transports,
                         EventLog* log, StatusHook* hook)
    : setup_(std::move(setup)),
      clock_(clock),
      events_(events),
      transports_(std::move(transports)),
      log_(log),
      statusHook_(hook) {}

MachineLink::~MachineLink() { disconnect(true); }

void MachineLink::setSetup(const LinkSetup& setup) {
  if (!running_) setup_ = setup;
}

void MachineLink::logText(const std::u16string& text) {
  if (log_) log_->logLine(kLogText, text);
}

bool MachineLink::connect(bool anyDevice) {
  if (running_) disconnect(false);

  // A fresh ring, and fresh thread control, for every run.
  {
    auto block = std::make_shared<Shared>();
    std::lock_guard lock(blockMutex_);
    shared_ = block;
  }
  everConnected_ = true;

  if (transport_) transport_->close();
  transport_ = transports_ ? transports_(setup_, anyDevice) : nullptr;
  if (!transport_ || !transport_->open()) {
    if (transport_) transport_->close();
    transport_.reset();
    logText(u"link: the machine's connection could not be opened");
    return false;
  }

  statusFlags_.store(StatusFlag::Ready);
  lastMessage_.store(clock_.nowMs());
  {
    std::lock_guard lock(toolMutex_);
    currentToolName_.clear();
  }
  lastToolKey_ = -1;

  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(blockMutex_);
    s = shared_;
  }
  s->transport = transport_;
  s->threadsRunning = 2;
  s->accepting.store(true);
  writer_ = std::thread(writerLoop, s);
  reader_ = std::thread(readerLoop, s, this);
  running_ = true;

  transport_->start();
  // The log tells which machine the day's events came from and over what.
  if (setup_.simulated)
    logText(u"link: connection opened (simulated machine)");
  else
    logText(formatText(u"link: connection opened (%s, VIN %d)",
                       {std::u16string(setup_.linkInterface == kLinkEthernet ? u"Ethernet" : u"USB"),
                        int64_t(setup_.vin)}));

  // Pending before it goes: a reply that comes at once must find it to remove.
  Message request = *encodeSimple(MessageCode::RequestParams);
  addPendingRequest(uint16_t(ReplyType::Params), request);
  send(request);
  return true;
}

void MachineLink::disconnect(bool close) {
  if (!everConnected_) return;
  if (transport_) transport_->stop();

  if (running_) {
    std::shared_ptr<Shared> s;
    {
      std::lock_guard lock(blockMutex_);
      s = shared_;
    }
    s->accepting.store(false);
    {
      std::lock_guard lock(s->ringMutex);
      s->stop.store(true);
    }
    s->dataEvent.notify_all();
    transport_->interrupt();

    bool ended;
    {
      std::unique_lock lock(s->ringMutex);
      ended = s->threadEnded.wait_for(lock, stopWait_, [&] { return s->threadsRunning == 0; });
    }
    if (ended) {
      writer_.join();
      reader_.join();
    } else {
      // The reader may be inside the message handler: wait for it to leave;
      // it checks the stop flag before it enters again.
      { std::lock_guard gate(s->gate); }
      writer_.detach();
      reader_.detach();
      threadsAbandoned_.fetch_add(1);
      logText(u"link: error: a link thread did not end, it was left behind");
      std::lock_guard lock(blockMutex_);
      shared_ = std::make_shared<Shared>();
    }
    running_ = false;
  }

  {
    std::lock_guard lock(pendingMutex_);
    pending_.clear();
  }
  if (close && transport_) {
    transport_->close();
    transport_.reset();
  }
}

bool MachineLink::send(std::span<const uint8_t> message) {
  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(blockMutex_);
    s = shared_;
  }
  if (!s || !s->accepting.load()) return false;
  bool fits;
  {
    std::lock_guard lock(s->ringMutex);
    // One place stays free so that a full ring never looks empty.
    fits = message.size() <= kRingBytes - 1 - s->queued();
    if (fits) {
      for (uint8_t b : message) {
        s->ring[s->writeIndex] = b;
        s->writeIndex = (s->writeIndex + 1) % kRingBytes;
      }
      s->data = true;
    }
  }
  if (!fits) {
    messagesRefused_.fetch_add(1);
    bytesRefused_.fetch_add(message.size());
    if (!s->refusing.exchange(true))
      logText(formatText(u"link: error: output ring full, message of %d bytes refused", {int64_t(message.size())}));
    return false;
  }
  s->refusing.store(false);
  bytesQueued_.fetch_add(message.size());
  s->dataEvent.notify_one();
  return true;
}

void MachineLink::addPendingRequest(uint16_t replyType, std::span<const uint8_t> request) {
  std::lock_guard lock(pendingMutex_);
  pending_[replyType] = {kPendingCountdown, std::vector<uint8_t>(request.begin(), request.end())};
}

void MachineLink::removePendingRequest(uint16_t replyType) {
  std::lock_guard lock(pendingMutex_);
  pending_.erase(replyType);
}

size_t MachineLink::pendingRequests() const {
  std::lock_guard lock(pendingMutex_);
  return pending_.size();
}

void MachineLink::runPendingCountdowns() {
  std::lock_guard lock(pendingMutex_);
  for (auto& [type, entry] : pending_) {
    auto& [countdown, bytes] = entry;
    if (countdown > 0) {
      --countdown;
    } else {
      send(bytes);
      countdown = kPendingCountdown - 1;
    }
  }
}

void MachineLink::writerLoop(std::shared_ptr<Shared> s) {
  LinkTransport& t = *s->transport;
  const size_t maxChunk = t.maxChunkBytes();
  std::vector<uint8_t> chunk;
  for (;;) {
    chunk.clear();
    {
      std::unique_lock lock(s->ringMutex);
      s->dataEvent.wait_for(lock, std::chrono::milliseconds(100), [&] { return s->stop.load() || s->data; });
      if (s->stop.load()) break;
    }
    t.writerIdle();
    if (t.sendFailed()) break;
    {
      std::lock_guard lock(s->ringMutex);
      if (!s->data) continue;
      s->data = false;
      size_t n = s->queued();
      if (n > maxChunk) {
        n = maxChunk;
        s->data = true;  // the rest goes in the next chunk at once
      }
      chunk.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        chunk.push_back(s->ring[s->readIndex]);
        s->readIndex = (s->readIndex + 1) % kRingBytes;
      }
    }
    // The ring lock is released before the transport sends.
    if (!chunk.empty()) t.sendChunk(chunk);
    if (t.sendFailed()) break;
  }
  if (!s->stop.load()) {
    // A failed send ended the writer: nothing would take queued bytes any
    // more, so Send refuses them quietly until the link is opened again.
    s->accepting.store(false);
    s->writerFailed.store(true);
  }
  t.writerEnding();
  s->ended();
}

void MachineLink::readerLoop(std::shared_ptr<Shared> s, MachineLink* self) {
  LinkTransport& t = *s->transport;
  const uint64_t silence = t.readerKind() == ReaderKind::Socket ? kSocketSilence_ms : kPollingSilence_ms;
  for (;;) {
    if (s->stop.load()) break;
    auto message = t.receive(std::chrono::milliseconds(5));
    std::lock_guard gate(s->gate);
    if (s->stop.load()) break;
    if (message) self->handleReceived(*message);
    self->checkSilence(silence);
  }
  s->ended();
}

void MachineLink::handleReceived(std::span<const uint8_t> message) {
  lastMessage_.store(clock_.nowMs());
  handleMessage(message);
}

void MachineLink::checkSilence(uint64_t limit_ms) {
  uint64_t now = clock_.nowMs();
  uint64_t last = lastMessage_.load();
  if (now <= last || now - last <= limit_ms) return;
  uint32_t before = statusFlags_.fetch_and(~StatusFlag::ProgramExecuting);
  if (before & StatusFlag::ProgramExecuting) events_.statusUpdate(before & ~StatusFlag::ProgramExecuting);
}

bool MachineLink::writerEnded() const {
  std::lock_guard lock(blockMutex_);
  return shared_ && shared_->writerFailed.load();
}

LinkCounters MachineLink::counters() const {
  LinkCounters c;
  c.bytesQueued = bytesQueued_.load();
  c.messagesRefused = messagesRefused_.load();
  c.bytesRefused = bytesRefused_.load();
  c.statusIgnored = statusIgnored_.load();
  c.threadsAbandoned = threadsAbandoned_.load();
  if (transport_) c.transport = transport_->counters();
  return c;
}

}  // namespace kadex
