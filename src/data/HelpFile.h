// The help file "KadEX.txt": the texts of all help topics in one plain text
// file. This file cuts the section of one topic out of it (between the lines
// holding "<key>" and "</key>") and recognises the picture lines of a
// section. Showing the text (wrapping, pictures, scrolling, search) belongs
// to HelpDocument and the help window; decoding picture files to
// HelpPictureFile.
//
// Reads are bounded: a file line longer than kHelpLineBytes is split as a
// fixed 4096-byte line buffer splits it, reading stops after
// kHelpFileMaxBytes, and a section keeps at most kHelpSectionMaxLines lines,
// so a huge or binary file can neither hang nor exhaust the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

inline constexpr char kHelpFileName[] = "KadEX.txt";
inline constexpr size_t kHelpLineBytes = 4095;
inline constexpr uint64_t kHelpFileMaxBytes = uint64_t(64) << 20;
inline constexpr size_t kHelpSectionMaxLines = 20000;

// The lines of the topic's section, line ends removed, decoded from
// Windows-1251 (or from UTF-8 when the file starts with a UTF-8 byte order
// mark); control characters other than the tab become blanks. The section is
// the run of lines after the first line holding "<topic>" up to the next
// line holding "</topic>" (or the end of the file); the marker lines
// themselves are not part of it. Nothing when the file does not open or no
// line holds the opening marker.
std::optional<std::vector<std::u16string>> readHelpSection(const std::filesystem::path& file,
                                                           std::u16string_view topic);
// The same over a file image in memory.
std::optional<std::vector<std::u16string>> helpSectionOf(std::string_view fileBytes, std::u16string_view topic);

// The picture named by a picture line: a line holding "<img " and, later, ">"
// whose tag (the text between "<img" and ">", in lower case) holds
// src="name". The name comes back in lower case; nothing for other lines.
std::optional<std::u16string> helpPictureName(std::u16string_view line);

// The ten pictures the help file names instead of files, drawn from the
// program's own state icons: index 0 "pict_err_math" … 9 "pict_soff".
inline constexpr int kHelpIconCount = 10;
inline constexpr const char16_t* kHelpIconNames[kHelpIconCount] = {
    u"pict_err_math", u"pict_oil", u"pict_err_time", u"pict_err_boom", u"pict_stop",
    u"pict_m3",       u"pict_m4",  u"pict_pause",    u"pict_err_rot",  u"pict_soff"};
std::optional<int> helpIconIndex(std::u16string_view name);

// The placeholder that stands in the text for picture `index`: "<_img%03d>".
std::u16string helpPicturePlaceholder(int index);

}  // namespace kadex
