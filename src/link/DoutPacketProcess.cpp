// Incremental parser of the frames the controller sends on the byte stream.
#include "link/DoutPacketProcess.h"

#include <algorithm>

#include "platform/ByteIO.h"

namespace kadex {

/*
 * Frame grammar, one state per position in the frame:
 *
 *   "kY-trel" kind  <kind "2">: Llo Lhi Clo Chi  w0lo w0hi w1lo w1hi ...   L even
 *   states 0-6  7   <kind "3">: Llo Lhi Clo Chi  b0 b1 b2 b3 b0 b1 ...      L multiple of 4
 *                   <other>   : Llo Lhi  payload[L]  sum8
 *
 *   other:  8 (Llo) 9 (Lhi) 10 (payload, L bytes) 11 (8-bit sum)
 *   "2":   15 (Llo) 16 (Lhi) 17 18 (C) 19 20 (one u16 word, repeated)
 *   "3":   23 (Llo) 24 (Lhi) 25 26 (C) 27 28 29 30 (one u32 word, repeated)
 *
 * Checksums: other, the payload byte sum mod 256 equals sum8; "2", C minus the
 * u16 words is 0 mod 65536; "3", the u32 word sum S folds as
 * (S mod 65536 + S div 65536) mod 65536 == C.
 *
 * Invariants: in states 10, 19-20 and 27-30, cursor_ = buffer_ + (L - count_)
 * and count_ > 0, so the payload never overruns the buffer (L <= capacity is
 * checked when the length is read). A rejected length or checksum returns to
 * state 0; when the byte that ended the frame is itself 'k' the hunt restarts
 * at state 1 so a frame beginning right there is not lost. Any state other than
 * 0 means a candidate frame is pending; its bytes (candidate_) become dropped
 * bytes when it is abandoned, so bytes in = frame bytes + dropped + candidate_.
 *
 * The payload states copy whole runs (state 10) or whole words (19, 27) at
 * once; the last word of kinds "2" and "3" always goes through the byte steps,
 * which hold the completion test.
 */

namespace {
constexpr uint8_t kFirst = uint8_t('k');

// The states of the grammar above, by the number the grammar gives them.
enum FrameState : int {
  kHunt = 0,               // 0..6: matched that many preamble bytes
  kPreambleLast = 6,
  kKind = 7,
  // other kinds
  kLengthLow = 8,
  kLengthHigh = 9,
  kPayload = 10,
  kSum8 = 11,
  // kind "2": u16 words
  kWordsLengthLow = 15,
  kWordsLengthHigh = 16,
  kWordsSumLow = 17,
  kWordsSumHigh = 18,
  kWordLow = 19,
  kWordHigh = 20,
  // kind "3": u32 words
  kLongsLengthLow = 23,
  kLongsLengthHigh = 24,
  kLongsSumLow = 25,
  kLongsSumHigh = 26,
  kLongByte0 = 27,         // 27..30: byte 0..3 of a u32 word
  kLongByte1 = 28,
  kLongByte2 = 29,
  kLongByte3 = 30,
};
// After a rejected frame: hunt again, from the preamble's second byte when
// the byte that ended the frame is itself its first.
int restartAfter(uint8_t b) { return b == kFirst ? kHunt + 1 : kHunt; }
}  // namespace

bool CDoutPacketProcess::step(uint8_t b) {
  switch (state_) {
    case kHunt: case 1: case 2: case 3: case 4: case 5: case kPreambleLast:
      if (b == uint8_t(kFramePreamble[state_])) {
        ++state_;
      } else if (state_ != kHunt) {
        state_ = restartAfter(b);
      }
      return false;
    case kKind:
      kind_ = char(b);
      state_ = b == '2' ? kWordsLengthLow : b == '3' ? kLongsLengthLow : kLengthLow;
      return false;
    case kLengthLow:
      count_ = b;
      state_ = kLengthHigh;
      return false;
    case kLengthHigh:
      count_ += 256 * b;
      payloadLength_ = count_;
      cursor_ = buffer_;
      checksum_ = 0;
      if (count_ == 0 || count_ > capacity_) {
        ++counters_.lengthErrors;
        state_ = kHunt;
      } else {
        state_ = kPayload;
      }
      return false;
    case kPayload:
      *cursor_++ = b;
      checksum_ += b;
      if (--count_ == 0) state_ = kSum8;
      return false;
    case kSum8:
      if (b == uint8_t(checksum_)) {
        state_ = kHunt;
        return true;
      }
      ++counters_.checksumErrors;
      traceDrop("CDoutPacketProcess CSum error [1]\n");
      state_ = restartAfter(b);
      return false;
    case kWordsLengthLow:
    case kLongsLengthLow:
      count_ = b;
      ++state_;
      return false;
    case kWordsLengthHigh:
    case kLongsLengthHigh: {
      count_ += 256 * b;
      payloadLength_ = count_;
      cursor_ = buffer_;
      checksum_ = 0;
      const int unit = state_ == kWordsLengthHigh ? 2 : 4;
      if (count_ == 0 || count_ > capacity_ || count_ % unit != 0) {
        ++counters_.lengthErrors;
        state_ = kHunt;
      } else {
        ++state_;  // to kWordsSumLow or kLongsSumLow
      }
      return false;
    }
    case kWordsSumLow:
      checksum_ = b;
      state_ = kWordsSumHigh;
      return false;
    case kWordsSumHigh:
      checksum_ += 256u * b;
      state_ = kWordLow;
      return false;
    case kWordLow:
      *cursor_++ = b;
      checksum_ -= b;
      --count_;
      state_ = kWordHigh;
      return false;
    case kWordHigh:
      *cursor_++ = b;
      checksum_ -= 256u * b;
      if (--count_ != 0) {
        state_ = kWordLow;
        return false;
      }
      if ((checksum_ & 0xFFFF) == 0) {
        state_ = kHunt;
        return true;
      }
      ++counters_.checksumErrors;
      traceDrop("CDoutPacketProcess CSum error [2]\n");
      state_ = restartAfter(b);
      return false;
    case kLongsSumLow:
      received_ = b;
      state_ = kLongsSumHigh;
      return false;
    case kLongsSumHigh:
      received_ += 256u * b;
      state_ = kLongByte0;
      return false;
    case kLongByte0: case kLongByte1: case kLongByte2:
      *cursor_++ = b;
      checksum_ += uint32_t(b) << (8 * (state_ - kLongByte0));
      --count_;
      ++state_;
      return false;
    case kLongByte3:
      *cursor_++ = b;
      checksum_ += uint32_t(b) << 24;
      if (--count_ != 0) {
        state_ = kLongByte0;
        return false;
      }
      if (((checksum_ & 0xFFFF) + (checksum_ >> 16)) % 65536 == received_) {
        state_ = kHunt;
        return true;
      }
      ++counters_.checksumErrors;
      traceDrop("CDoutPacketProcess CSum error [3]\n");
      state_ = restartAfter(b);
      return false;
    default:
      // Not reachable from the grammar; start hunting again.
      state_ = kHunt;
      return false;
  }
}

// Bookkeeping after one byte went through step(): a frame is reported, or the
// byte joins the candidate frame, or the candidate (and the byte) is dropped.
bool CDoutPacketProcess::finishByte(bool accepted) {
  if (accepted) {
    ++counters_.frames;
    frameLength_ = payloadLength_;
    candidate_ = 0;
    return true;
  }
  if (state_ == kHunt) {
    counters_.bytesDropped += candidate_ + 1;
    candidate_ = 0;
  } else if (state_ == kHunt + 1) {
    // Either a fresh start (candidate_ was 0) or a restart on this 'k'.
    counters_.bytesDropped += candidate_;
    candidate_ = 1;
  } else {
    ++candidate_;
  }
  return false;
}

bool CDoutPacketProcess::Parse(const uint8_t* data, size_t length, size_t& position) {
  while (position < length) {
    size_t avail = length - position;
    const uint8_t* p = data + position;
    if (state_ == kPayload) {
      size_t n = std::min(avail, size_t(count_));
      std::copy(p, p + n, cursor_);
      uint32_t sum = 0;
      for (size_t i = 0; i < n; ++i) sum += p[i];
      checksum_ += sum;
      cursor_ += n;
      count_ -= int(n);
      position += n;
      candidate_ += n;
      if (count_ == 0) state_ = kSum8;
      continue;
    }
    if (state_ == kWordLow && count_ > 2 && avail >= 2) {
      size_t words = std::min(avail / 2, size_t(count_ - 2) / 2);
      std::copy(p, p + 2 * words, cursor_);
      uint32_t sum = 0;
      for (size_t i = 0; i < words; ++i) sum += loadU16(p + 2 * i);
      checksum_ -= sum;
      cursor_ += 2 * words;
      count_ -= int(2 * words);
      position += 2 * words;
      candidate_ += 2 * words;
      if (words) continue;
    }
    if (state_ == kLongByte0 && count_ > 4 && avail >= 4) {
      size_t words = std::min(avail / 4, size_t(count_ - 4) / 4);
      std::copy(p, p + 4 * words, cursor_);
      uint32_t sum = 0;
      for (size_t i = 0; i < words; ++i) sum += loadU32(p + 4 * i);
      checksum_ += sum;
      cursor_ += 4 * words;
      count_ -= int(4 * words);
      position += 4 * words;
      candidate_ += 4 * words;
      if (words) continue;
    }
    ++position;
    if (finishByte(step(*p))) return true;
  }
  return false;
}

}  // namespace kadex
