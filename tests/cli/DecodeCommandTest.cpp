// kadex-cli decode: a recorded USB stream (good frames of three kinds, a
// frame with a bad checksum, garbage, a refused short status) and a datagram
// capture, in JSON Lines and as text, and files that are no capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "link/Datagram.h"
#include "link/StreamFrame.h"
#include "platform/ByteIO.h"
#include "support/ScratchDir.h"

using namespace kadex;
using namespace kadex::clitest;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Only forwards the tag and the bytes to ScratchFile. The tests pass its `path` to decode.
struct TempFile : kadex::test::ScratchFile {
  TempFile(const std::string& tag, const std::vector<uint8_t>& bytes) : ScratchFile(tag, bytes) {}
};

// Fields sit at fixed offsets, and the decode test reads them back: 2 as the signature 515, 4 as
// the vin 512, 8 to 39 as eight positions, 40 as the flags, 52 as spindleSpeed, 60 as totalTime,
// 68 as address, 132 and 134 as statusCounter and firmwareVersion, and 144 as spindleAngle.
std::vector<uint8_t> statusMessage(size_t size = 152) {
  // The message is always built at 152 bytes, so every store is in range. Only the final resize
  // applies `size`.
  std::vector<uint8_t> m(152, 0);
  storeU16(&m[0], 1);
  storeU16(&m[2], 0x0203);
  storeU32(&m[4], 0x00200);
  for (size_t i = 0; i < 8; ++i) storeU32(&m[8 + 4 * i], uint32_t(1000 * (i + 1)));
  storeU32(&m[40], 0x80200);
  storeU32(&m[52], uint32_t(-2048));
  storeF32(&m[60], 12.5f);
  storeU32(&m[68], 0xFFFFFFFF);  // no program: -1
  storeU16(&m[132], 77);
  storeU16(&m[134], 520);
  storeU16(&m[144], uint16_t(-5));
  // Cutting after filling drops the tail. For example, size 100 loses everything from byte 100 on,
  // and decode refuses it as "status shorter than 152 bytes".
  m.resize(size);
  return m;
}

// Decoded as kind 3 (byte 4), axis 1 (byte 5) and value 4242 (bytes 6 to 9), in a 12-byte message
// of type 5.
std::vector<uint8_t> eventMessage() {
  std::vector<uint8_t> m(12, 0);
  storeU16(&m[0], 5);
  m[4] = 3;
  m[5] = 1;
  storeU32(&m[6], 4242);
  return m;
}

// A type-2 message of 8 bytes, whose only decoded field is the value at byte 4.
std::vector<uint8_t> blockAck(uint32_t value) {
  std::vector<uint8_t> m(8, 0);
  storeU16(&m[0], 2);
  storeU32(&m[4], value);
  return m;
}

// No --data-dir is given: decode reads only the capture file named in the arguments.
CliRun decode(std::vector<std::string> args) {
  args.insert(args.begin(), "decode");
  return runCliInProcess(args);
}

}  // namespace

TEST(DecodeCommand, RecordedStreamWithABadChecksum) {
  std::vector<uint8_t> stream;
  ASSERT_TRUE(appendControllerFrame(stream, '1', statusMessage()));
  // The bytes between frames must be skipped, even though one of them could start a preamble.
  stream.insert(stream.end(), {'x', 'k', 'Y', 0});  // garbage, even a preamble start
  std::vector<uint8_t> bad;
  ASSERT_TRUE(appendControllerFrame(bad, '1', blockAck(9)));
  // Flipping bits of the last byte breaks the 8-bit sum. The frame gets no output line and counts
  // only as a checksum error.
  bad.back() ^= 0x5A;  // the 8-bit sum
  stream.insert(stream.end(), bad.begin(), bad.end());
  ASSERT_TRUE(appendControllerFrame(stream, '2', blockAck(1024)));
  ASSERT_TRUE(appendControllerFrame(stream, '3', eventMessage()));
  ASSERT_TRUE(appendControllerFrame(stream, '1', statusMessage(100)));  // refused: shorter than its layout
  // A long capture: the pieces of 512 bytes cut frames anywhere.
  for (int k = 0; k < 40; ++k) ASSERT_TRUE(appendControllerFrame(stream, '2', blockAck(uint32_t(k))));
  TempFile file("stream", stream);

  CliRun r = decode({"--json", file.path.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> ls = lines(r.out);
  // The 45 lines are the status, the ack, the event, the refused status, 40 acks and the summary.
  // The frame with the bad sum has no line.
  ASSERT_EQ(ls.size(), 45u);
  EXPECT_EQ(Json::parse(ls[0]),
            Json::parse(R"({"type":1,"length":152,"signature":515,"vin":512,
              "positions":[1000,2000,3000,4000,5000,6000,7000,8000],"flags":524800,"flags2":0,
              "spindleSpeed":-2048,"feed":0,"totalTime":12.5,"elapsedTime":0,"address":-1,"line":0,
              "errorCounter":0,"completedCounter":0,"commandType":0,"tool":0,"statusCounter":77,
              "firmwareVersion":520,"nextSequence":0,"runningTime":0,"spindleAngle":-5,"memoryState":0})"));
  // The keys come in the order of the layout.
  EXPECT_EQ(ls[0].substr(0, 40), R"({"type":1,"length":152,"signature":515,")");
  EXPECT_EQ(Json::parse(ls[1]), Json::parse(R"({"type":2,"length":8,"value":1024})"));
  EXPECT_EQ(Json::parse(ls[2]), Json::parse(R"({"type":5,"length":12,"kind":3,"axis":1,"value":4242})"));
  EXPECT_EQ(Json::parse(ls[3]), Json::parse(R"({"type":1,"length":100,"error":"status shorter than 152 bytes"})"));
  EXPECT_EQ(Json::parse(ls[43]), Json::parse(R"({"type":2,"length":8,"value":39})"));
  // "frames" counts the 44 frames that got a line, the refused one included. The bad-sum frame
  // counts only under checksumErrors.
  EXPECT_EQ(ls[44], R"({"summary":{"frames":44,"checksumErrors":1,"refused":1}})");

  // Without --json, the same frames print as key=value text.
  CliRun text = decode({file.path.string()});
  ASSERT_EQ(text.exitCode, 0);
  std::vector<std::string> ts = lines(text.out);
  ASSERT_EQ(ts.size(), 45u);
  EXPECT_EQ(ts[1], "type=2 length=8 value=1024");
  EXPECT_EQ(ts[3], "type=1 length=100 error=status shorter than 152 bytes");
  EXPECT_EQ(ts[44], "frames 44, checksum errors 1, refused 1");
}

TEST(DecodeCommand, DatagramCapture) {
  // An incoming datagram is a header of kIncomingDatagramHeaderSize bytes, holding the two magic
  // values and the data type, followed by the message.
  auto incoming = [](std::vector<uint8_t> message, uint32_t magic = kDatagramMagicB) {
    std::vector<uint8_t> d(kIncomingDatagramHeaderSize, 0);
    storeU32(&d[0], magic);
    storeU32(&d[4], kDatagramMagicA);
    storeU16(&d[8], kIncomingDataType);
    d.insert(d.end(), message.begin(), message.end());
    return d;
  };
  std::vector<uint8_t> capture;
  // Each datagram in the capture file is preceded by its size as 4 bytes.
  auto add = [&](const std::vector<uint8_t>& d) {
    uint8_t len[4];
    storeU32(len, uint32_t(d.size()));
    capture.insert(capture.end(), len, len + 4);
    capture.insert(capture.end(), d.begin(), d.end());
  };
  add(incoming(blockAck(7)));
  add(incoming(eventMessage(), 0x12345678));  // wrong magic
  std::vector<uint8_t> slave = {6, 0, 1, 0, 'O', 'K', '!'};  // the last byte is not text
  add(incoming(slave));
  // The size says 200, but only 2 bytes follow, so decode must report the datagram as cut short
  // instead of reading past the end.
  capture.insert(capture.end(), {200, 0, 0, 0, 1, 2});  // cut short
  TempFile file("datagrams", capture);

  CliRun r = decode({"--datagrams", "--json", file.path.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> ls = lines(r.out);
  // The five lines are the three datagrams, the cut one, and the summary. The wrong-magic datagram
  // and the cut one both count as refused.
  ASSERT_EQ(ls.size(), 5u);
  EXPECT_EQ(Json::parse(ls[0]), Json::parse(R"({"type":2,"length":8,"value":7})"));
  EXPECT_EQ(Json::parse(ls[1])["length"], 22);
  EXPECT_TRUE(Json::parse(ls[1]).contains("error"));
  EXPECT_EQ(Json::parse(ls[2]), Json::parse(R"({"type":6,"length":7,"text":"OK"})"));
  EXPECT_EQ(Json::parse(ls[3])["error"], "the file ends inside a datagram of 200 bytes");
  EXPECT_EQ(ls[4], R"({"summary":{"frames":3,"checksumErrors":0,"refused":2}})");
}

TEST(DecodeCommand, WhatIsNoCaptureFile) {
  // Exit code 2: no file given.
  EXPECT_EQ(decode({}).exitCode, 2);
  EXPECT_EQ(decode({"/dev/zero"}).exitCode, 2);  // would never end
  const kadex::test::ScratchDir folder("decode_folder");
  // A folder is refused like any path that is not a regular file.
  EXPECT_EQ(decode({folder.path.string()}).exitCode, 2);
  CliRun missing = decode({"/no/such/capture.bin"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err, "kadex-cli decode: /no/such/capture.bin is not a regular file\n");
  // An empty file is accepted with a summary of zeros. The next test shows that a non-empty file
  // without a single frame is refused instead.
  TempFile empty("empty", {});
  CliRun r = decode({"--json", empty.path.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "{\"summary\":{\"frames\":0,\"checksumErrors\":0,\"refused\":0}}\n");
}

// A file with bytes but not one controller frame or datagram is refused with
// the reason, in both formats; the summary still shows what was read.
TEST(DecodeCommand, FileWithoutAFrameIsNoCapture) {
  // The text of a machine program, a regular file that is no capture.
  const std::string text = "#WZP X0 Y0 Z0\r\nG0 X10\r\nM30\r\n";
  TempFile program("program", std::vector<uint8_t>(text.begin(), text.end()));
  struct Case {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {{{}, "holds no controller frame: it is no USB stream capture"},
               {{"--datagrams"}, "holds no controller datagram: it is no datagram capture"}};
  // Both modes exit with 1, not 2: the file is readable, but it holds nothing of the kind asked
  // for.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(program.path.string());
    const CliRun r = decode(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}
