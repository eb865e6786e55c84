/*
 * Turns raw text into forms that reports, file names and printed commands can carry. The functions
 * keep no state: each works from its arguments alone, byte by byte where it reads text. Text bound
 * for XML or HTML passes through Printable first and Escape second, because Escape copies control
 * bytes through unchanged.
 */
#include "qualify/text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace torven::qualify {

bool IsPrintable(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, 0xE9 would reach %02X as FFFFFFE9. The cast keeps it to two
        // digits, which with the backslash, the x and the terminating null fill hex exactly.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x7E) {
            out.push_back(c);
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += hex;
    }
    return out;
}

// Reads only the input, so the ampersand of a reference just written is not escaped again.
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

namespace {

bool AsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Besides letters and digits, what no shell gives a meaning of its own (on Windows, the folder
// separator too).
#if defined(_WIN32)
constexpr std::string_view kPlainInCommands = "_./:=@%+,-\\";
#else
constexpr std::string_view kPlainInCommands = "_./:=@%+,-";
#endif

}  // namespace

std::string FileNamePart(std::string_view name, std::size_t most) {
    std::string out;
    for (const char c : name) {
        if (AsciiLetterOrDigit(c) || c == '.' || c == '_')
            out.push_back(c);
        else if (!out.empty() && out.back() != '-')
            out.push_back('-');
    }
    // Cut before trimming, since the cut can leave a dash at the end: "ab/cd" with most 3 becomes
    // "ab-", then "ab".
    out.resize(std::min(out.size(), most));
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string ShellQuoted(const std::string& text) {
    const auto plain = [](char c) {
        return AsciiLetterOrDigit(c) || kPlainInCommands.find(c) != std::string_view::npos;
    };
    // An empty text is quoted too, or the argument would vanish from the command.
    if (!text.empty() && std::all_of(text.begin(), text.end(), plain))
        return text;
#if defined(_WIN32)
    return "\"" + text + "\"";
#else
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

}  // namespace torven::qualify
