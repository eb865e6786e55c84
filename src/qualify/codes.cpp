/*
 * Turns lines of a rule id and a two-character status into a map, and gives up at the first bad
 * line with its place in the error, so a caller gets the whole set of codes or none.
 */
#include "qualify/codes.h"

#include <fstream>
#include <sstream>

#include "session/line_reader.h"
#include "qualify/rules.h"
#include "qualify/text.h"

namespace torven::qualify {

std::optional<Codes> ReadCodes(const std::string& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the codes file " + file;
        return std::nullopt;
    }
    Codes codes;
    std::string line;
    // A codes file has a line per rule; a long one, or one of many lines, is not a codes file.
    constexpr int kMaxLines = 1000;
    for (int number = 1;; ++number) {
        const LineRead read = ReadLine(in, line, 200);
        if (read == LineRead::End)
            break;
        if (read == LineRead::TooLong) {
            error = file + ":" + std::to_string(number) + ": line too long";
            return std::nullopt;
        }
        if (number > kMaxLines) {
            error = file + ": more than " + std::to_string(kMaxLines) + " lines";
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::string id, code, rest;
        fields >> id;
        if (id.empty() || id[0] == '#')
            continue;
        fields >> code >> rest;
        const Rule* rule = RuleNamed(id);
        const auto where = file + ":" + std::to_string(number) + ": ";
        if (rule == nullptr) {
            error = where + "no rule " + Printable(id);
            return std::nullopt;
        }
        // `rest` catches a third word, so a line such as "<id> 05 # note" is refused: '#' starts a
        // comment only as the first character of a line's first word.
        if (code.size() != 2 || !IsPrintable(code) || code == "00" || !rest.empty()) {
            error = where + "the code of " + id + " must be two characters other than 00";
            return std::nullopt;
        }
        // A rule named twice keeps its last code.
        codes[id] = code;
    }
    return codes;
}

}  // namespace torven::qualify
