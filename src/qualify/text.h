// Texts for the reports: reader texts made printable, and the escaping of XML and HTML; the parts
// of file names and commands that the tool makes from a reader's name.
//
// Written here rather than taken from a library: Debian's XML libraries (libxml2, pugixml,
// tinyxml2) come as compiled libraries for this system only, and the Windows build takes its
// libraries header-only from Debian's packages; what the reports need is the five characters
// below and the bytes XML 1.0 cannot carry at all, which no library escapes (they are made
// printable first).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torven::qualify {

// True when every byte is printable ASCII (0x20 to 0x7E).
bool IsPrintable(std::string_view text);
// The text with every byte that is not printable ASCII written as \xNN (so a printable text stays
// as it is).
std::string Printable(std::string_view text);
// &, <, >, " and ' as character references. The text must be printable already (Printable).
std::string Escape(std::string_view text);
// A time in milliseconds as the reports write it: "12.3 ms".
std::string Ms(double ms);
// A part of a file name from a reader's name or serial: ASCII letters, digits, '.' and '_' stay,
// runs of anything else become one '-' (none at either end), at most `most` characters; empty
// when nothing stays. "/dev/pts/3" gives "dev-pts-3".
std::string FileNamePart(std::string_view name, std::size_t most);
// A path or argument as a shell takes it whole, for a command the tool prints for a person to
// run: as it is when it holds only letters, digits and _./:=@%+,- (and \ on Windows), else in double quotes on Windows (cmd and
// PowerShell) and in single quotes elsewhere.
std::string ShellQuoted(const std::string& text);

}  // namespace torven::qualify
