// Help file sections and picture lines; see HelpFile.h.
#include "data/HelpFile.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/Text.h"

namespace kadex {

namespace {

// Hands out the lines of a byte source one at a time, each at most
// kHelpLineBytes bytes without its line feed: a longer line comes out in
// pieces, the way a reader with a fixed 4096-byte buffer sees it.
template <class Source>
class LineSplitter {
 public:
  explicit LineSplitter(Source& source) : source_(source) {}

  // Fills `line` with the next line and returns true; it returns false only when the source is
  // spent and nothing was gathered, so a last line without a line feed still comes out. The line
  // feed is consumed and never kept; a carriage return before it stays in the line and is dropped
  // later by decodeLine.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == buffer_.size() && !refill()) return !line.empty();
      // `room` is what still fits below kHelpLineBytes. A line feed counts only when it lies
      // within the bytes that may be taken now: with 4090 bytes gathered, room is 5, so a feed 10
      // bytes ahead is left alone and the line is cut at 4095; the next call then returns the 5
      // bytes before that feed.
      const size_t room = kHelpLineBytes - line.size();
      const size_t avail = std::min(buffer_.size() - pos_, room);
      const size_t lf = buffer_.find('\n', pos_);
      if (lf != std::string::npos && lf - pos_ < avail) {
        line.append(buffer_, pos_, lf - pos_);
        pos_ = lf + 1;
        return true;
      }
      // No feed within reach: take what may be taken. If the buffer ran out before the line was
      // full, the loop refills and goes on with the same line.
      line.append(buffer_, pos_, avail);
      pos_ += avail;
      if (line.size() == kHelpLineBytes) return true;
    }
  }

 private:
  bool refill() {
    buffer_.clear();
    pos_ = 0;
    // Reading stops for good once kHelpFileMaxBytes were read, and the last chunk is shortened to
    // end exactly at that limit. A false result is what next takes as the end of input.
    if (total_ >= kHelpFileMaxBytes) return false;
    const size_t want = size_t(std::min<uint64_t>(kChunk, kHelpFileMaxBytes - total_));
    source_.read(buffer_, want);
    total_ += buffer_.size();
    return !buffer_.empty();
  }

  static constexpr size_t kChunk = 64 * 1024;
  Source& source_;
  std::string buffer_;
  size_t pos_ = 0;
  uint64_t total_ = 0;
};

struct MemorySource {
  std::string_view bytes;
  void read(std::string& out, size_t want) {
    const size_t n = std::min(want, bytes.size());
    out.assign(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
};

struct FileSource {
  std::FILE* file;
  void read(std::string& out, size_t want) {
    out.resize(want);
    const size_t n = std::fread(out.data(), 1, want, file);
    out.resize(n);
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::u16string decodeLine(std::string_view bytes, bool utf8) {
  while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.remove_suffix(1);
  std::u16string text = utf8 ? fromUtf8(bytes) : fromCp1251(bytes);
  // Every character below 0x20 other than the tab becomes one blank, so the text keeps its length.
  for (char16_t& c : text)
    if (c < 0x20 && c != u'\t') c = u' ';
  return text;
}

template <class Source>
std::optional<std::vector<std::u16string>> cutSection(Source& source, std::u16string_view topic) {
  // Keys are plain ASCII; a key with other characters cannot stand in the
  // file's bytes the same way in both encodings, so it names no section.
  std::string key;
  for (char16_t c : topic) {
    if (c == 0 || c > 0x7E) return std::nullopt;
    key.push_back(char(c));
  }
  const std::string opening = "<" + key + ">";
  const std::string closing = "</" + key + ">";
  LineSplitter<Source> lines(source);
  std::string line;
  bool first = true, utf8 = false;
  bool found = false;
  while (lines.next(line)) {
    if (first) {
      first = false;
      // The byte order mark is looked for only on the first line read. It is removed so that an
      // opening marker on that same line is still matched.
      if (line.starts_with("\xEF\xBB\xBF")) {
        utf8 = true;
        line.erase(0, 3);
      }
    }
    // The marker may stand anywhere in a line, with other text around it. The first line holding
    // it wins.
    if (line.find(opening) != std::string::npos) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::vector<std::u16string> section;
  // The cap is checked before each read, so a section without a closing marker stops after
  // kHelpSectionMaxLines lines and the rest of the file is not read.
  while (section.size() < kHelpSectionMaxLines && lines.next(line)) {
    if (line.find(closing) != std::string::npos) break;
    section.push_back(decodeLine(line, utf8));
  }
  return section;
}

}  // namespace

std::optional<std::vector<std::u16string>> readHelpSection(const std::filesystem::path& file,
                                                           std::u16string_view topic) {
  // FileCloser closes the file on every return path, including when cutSection returns nothing.
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
  if (!f) return std::nullopt;
  FileSource source{f.get()};
  return cutSection(source, topic);
}

std::optional<std::vector<std::u16string>> helpSectionOf(std::string_view fileBytes, std::u16string_view topic) {
  MemorySource source{fileBytes};
  return cutSection(source, topic);
}

std::optional<std::u16string> helpPictureName(std::u16string_view line) {
  // The search for "<img " is case-sensitive, but the tag is lowered before src is looked for. For
  // example, `<img SRC="Pic.BMP">` gives the tag ` src="pic.bmp"` and returns "pic.bmp"; `src=""`
  // gives nothing.
  const size_t img = line.find(u"<img ");
  if (img == std::u16string_view::npos) return std::nullopt;
  const size_t close = line.find(u'>', img + 5);
  if (close == std::u16string_view::npos) return std::nullopt;
  const std::u16string tag = toLower(line.substr(img + 4, close - (img + 4)));
  const size_t src = tag.find(u"src=\"");
  if (src == std::u16string::npos) return std::nullopt;
  const size_t start = src + 5;
  const size_t end = tag.find(u'"', start);
  if (end == std::u16string::npos || end == start) return std::nullopt;
  return tag.substr(start, end - start);
}

std::optional<int> helpIconIndex(std::u16string_view name) {
  // The comparison is exact and case-sensitive; names from helpPictureName are already lower case.
  for (int i = 0; i < kHelpIconCount; ++i)
    if (name == kHelpIconNames[i]) return i;
  return std::nullopt;
}

std::u16string helpPicturePlaceholder(int index) {
  char buf[32];
  // %03d pads to at least three digits: index 7 gives "<_img007>" and 1234 gives "<_img1234>".
  std::snprintf(buf, sizeof buf, "<_img%03d>", index);
  return u16(buf);
}

}  // namespace kadex
