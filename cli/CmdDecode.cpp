// kadex-cli decode [--datagrams] [--json] FILE: the link trace tool. Reads a
// capture of what a controller sent and prints every message decoded, so a
// field engineer can read a real controller's traffic.
// Capture formats (see the README): by default the raw USB byte stream as it
// came from the bridge, fed to the stream-frame parser in pieces of 512
// bytes as a reader would; with --datagrams a file of received UDP datagrams,
// each preceded by its length as a little-endian u32.
// With --json JSON Lines: per message `type`, `length` and the decoded fields
// by name, or `error` for a message that is refused; then one last object
// {"summary": {"frames": N, "checksumErrors": M, "refused": K}}. Without
// --json the same as "key=value" text. Exit 0 when the file was read to its
// end (refused messages are part of the report), 1 when a file with bytes
// holds not one frame or datagram of a controller (no capture, said on
// standard error), 2 when it cannot be read.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "link/Datagram.h"
#include "link/DoutPacketProcess.h"
#include "link/IncomingMessages.h"
#include "platform/ByteIO.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

using Json = nlohmann::ordered_json;

// Largest datagram length accepted in a capture; no UDP datagram is longer.
constexpr uint32_t kMaxCapturedDatagram = 65535;
constexpr size_t kStreamPiece = 512;

Json floatValue(float f) {
  if (!std::isfinite(f)) return std::isnan(f) ? "nan" : (f > 0 ? "inf" : "-inf");
  char buf[64];
  for (int digits = 6; digits <= 9; ++digits) {  // the shortest text that reads back as f
    std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return Json::parse(buf, nullptr, false);
}

std::string hexText(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// One message: `type`, `length`, then its fields or `error`.
Json decodeMessage(std::span<const uint8_t> message, bool& refused) {
  Json j;
  refused = false;
  const std::optional<uint16_t> type = replyType(message);
  if (!type) {
    j["length"] = message.size();
    j["error"] = "shorter than a message type";
    refused = true;
    return j;
  }
  j["type"] = *type;
  j["length"] = message.size();
  auto refuse = [&](const char* why) {
    j["error"] = why;
    refused = true;
    return j;
  };
  switch (ReplyType(*type)) {
    case ReplyType::Status: {
      auto s = decodeStatus(message);
      if (!s) return refuse("status shorter than 152 bytes");
      j["signature"] = s->configSignature;
      j["vin"] = s->vin;
      j["positions"] = s->axisPositions_steps;
      j["flags"] = s->flags;
      j["flags2"] = s->flags2;
      j["spindleSpeed"] = s->spindleSpeed_rpm1024;
      j["feed"] = s->feed_65536;
      j["totalTime"] = floatValue(s->expectedRunTime_s);
      j["elapsedTime"] = floatValue(s->elapsedRunTime_s);
      j["address"] = s->programAddress;
      j["line"] = s->errorLine;
      j["errorCounter"] = s->errorEventCounter;
      j["completedCounter"] = s->completedProgramCounter;
      j["commandType"] = s->commandType;
      j["tool"] = s->toolByte;
      j["statusCounter"] = s->statusCounter;
      j["firmwareVersion"] = s->firmwareVersion;
      j["nextSequence"] = s->nextSequence;
      j["runningTime"] = s->machineRunTime_ds;
      j["spindleAngle"] = s->spindleAngle_counts;
      j["memoryState"] = s->memoryState;
      return j;
    }
    case ReplyType::BlockAck: {
      auto v = decodeBlockAck(message);
      if (!v) return refuse("block acknowledgement shorter than 8 bytes");
      j["value"] = *v;
      return j;
    }
    case ReplyType::AnnounceReply: {
      auto v = decodeAnnounceReply(message);
      if (!v) return refuse("announce reply shorter than 6 bytes");
      j["reply"] = *v;
      return j;
    }
    case ReplyType::Params: {
      auto p = decodeParams(message);
      if (!p) return refuse("parameter block shorter than 444 bytes");
      j["model"] = toUtf8(p->modelName());
      j["params"] = hexText(p->raw());
      return j;
    }
    case ReplyType::Event: {
      auto e = decodeEvent(message);
      if (!e) return refuse("event shorter than 10 bytes");
      j["kind"] = e->kind;
      j["axis"] = e->axis;
      j["value"] = e->value;
      return j;
    }
    case ReplyType::SlaveText: {
      auto t = decodeSlaveText(message);
      if (!t) return refuse("slave text without characters");
      j["text"] = toUtf8(fromCp1251(*t));
      return j;
    }
    case ReplyType::ButtonOrSpindleTable: {
      if (auto b = decodePushButton(message)) {
        j["button"] = *b;
        return j;
      }
      if (auto t = decodeSpindleCalibration(message)) {
        j["pointCount"] = t->pointCount;
        Json speeds = Json::array();
        for (float f : t->speed_rpm) speeds.push_back(floatValue(f));
        j["speed"] = speeds;
        j["reading"] = t->reading;
        j["fullScaleReading"] = t->fullScaleReading;
        return j;
      }
      return refuse("neither a push-button (8 bytes, 0 and 7 at offsets 2 and 4) nor a spindle table (106 bytes, 1 at offset 2)");
    }
    case ReplyType::DirectoryStatistics:
      break;  // the program reads no directory statistics: unknown to it
  }
  return refuse("unknown message type");
}

struct Report {
  CliContext& ctx;
  uint64_t refused = 0;
  // Frames or datagrams of the controller found in the file: a file with
  // bytes and none of them is no capture.
  uint64_t found = 0;

  void emit(const Json& j) {
    if (ctx.json) {
      ctx.out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
      return;
    }
    bool first = true;
    for (const auto& [key, value] : j.items()) {
      ctx.out << (first ? "" : " ") << key << "="
              << (value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace));
      first = false;
    }
    ctx.out << "\n";
  }
  void message(std::span<const uint8_t> bytes) {
    bool wasRefused = false;
    emit(decodeMessage(bytes, wasRefused));
    refused += wasRefused;
  }
  void error(size_t length, const std::string& why) {
    emit(Json{{"length", length}, {"error", why}});
    ++refused;
  }
  void summary(uint64_t frames, uint64_t checksumErrors) {
    if (ctx.json) {
      emit(Json{{"summary", Json{{"frames", frames}, {"checksumErrors", checksumErrors}, {"refused", refused}}}});
      return;
    }
    ctx.out << "frames " << frames << ", checksum errors " << checksumErrors << ", refused " << refused << "\n";
  }
};

void decodeStream(std::ifstream& in, Report& report) {
  CDoutPacketProcess parser;
  std::array<uint8_t, kStreamPiece> piece;
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size()));
    const size_t got = size_t(in.gcount());
    size_t position = 0;
    while (parser.Parse(piece.data(), got, position)) report.message(parser.payload());
  }
  report.found = parser.counters().frames;
  report.summary(parser.counters().frames, parser.counters().checksumErrors);
}

void decodeDatagrams(std::ifstream& in, Report& report) {
  uint64_t datagrams = 0;
  std::vector<uint8_t> datagram;
  for (;;) {
    uint8_t head[4];
    in.read(reinterpret_cast<char*>(head), 4);
    const size_t got = size_t(in.gcount());
    if (got == 0) break;
    if (got < 4) {
      report.error(got, "the file ends inside a datagram length");
      break;
    }
    const uint32_t length = loadU32(head);
    if (length > kMaxCapturedDatagram) {
      report.error(length, "datagram length above 65535: not a datagram capture; the rest is not read");
      break;
    }
    datagram.resize(length);
    in.read(reinterpret_cast<char*>(datagram.data()), std::streamsize(length));
    if (size_t(in.gcount()) < length) {
      report.error(size_t(in.gcount()), "the file ends inside a datagram of " + std::to_string(length) + " bytes");
      break;
    }
    ++datagrams;
    const IncomingDatagram d = parseIncomingDatagram(datagram);
    switch (d.kind) {
      case IncomingDatagram::Kind::Data:
        report.message(d.message);
        ++report.found;
        break;
      case IncomingDatagram::Kind::DiscoveryReply:
        ++report.found;
        report.emit(Json{{"discoveryReply", true},
                         {"length", length},
                         {"vin", d.discovery.vin},
                         {"model", toUtf8(d.discovery.params.modelName())},
                         {"params", hexText(d.discovery.params.raw())}});
        break;
      case IncomingDatagram::Kind::Unknown:
        ++report.found;
        report.emit(Json{{"datagramType", d.type}, {"length", length}, {"error", "unknown datagram type"}});
        ++report.refused;
        break;
      case IncomingDatagram::Kind::Invalid:
        report.error(length, "not a controller datagram (wrong magic words, too short, or a discovery reply of the wrong form)");
        break;
    }
  }
  report.summary(datagrams, 0);
}

int cmdDecode(CliContext& ctx) {
  const bool datagrams = takeFlag(ctx.args, "--datagrams");
  if (ctx.args.size() != 1) {
    ctx.err << "kadex-cli decode: give exactly one capture file\n";
    return kExitUsage;
  }
  const std::filesystem::path file = ctx.args[0];
  std::error_code ec;
  // A device or pipe (/dev/zero) would never end.
  if (!std::filesystem::is_regular_file(file, ec)) {
    ctx.err << "kadex-cli decode: " << file.string() << " is not a regular file\n";
    return kExitUsage;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ctx.err << "kadex-cli decode: cannot open " << file.string() << "\n";
    return kExitUsage;
  }
  Report report{ctx};
  if (datagrams)
    decodeDatagrams(in, report);
  else
    decodeStream(in, report);
  if (in.bad()) {
    ctx.err << "kadex-cli decode: reading " << file.string() << " failed\n";
    return kExitUsage;
  }
  if (report.found == 0 && std::filesystem::file_size(file, ec) > 0) {
    ctx.err << "kadex-cli decode: " << file.string()
            << (datagrams ? " holds no controller datagram: it is no datagram capture\n"
                          : " holds no controller frame: it is no USB stream capture (a datagram capture needs "
                            "--datagrams)\n");
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace

KADEX_CLI_COMMAND("decode",
                  "decode [--datagrams] [--json] FILE  print the controller messages of a captured USB stream or "
                  "datagram file",
                  cmdDecode);

}  // namespace kadex::cli
