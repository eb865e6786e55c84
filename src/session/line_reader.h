// Reading a line of a file or a pipe that anyone may hand the tool (a key file, a batch, a list of
// devices, a table of codes) with a bound: std::getline keeps whatever comes before a line feed,
// so a file without one (/dev/zero) would fill the memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace torven {

enum class LineRead {
    Line,     // `line` holds the next line, without its line feed (a last line may lack one)
    TooLong,  // the next line is longer than the bound: nothing more was read of it
    End,      // nothing left to read
};

// Reads the next line as std::getline does, but never more than `maxLength` characters of it.
inline LineRead ReadLine(std::istream& in, std::string& line, std::size_t maxLength) {
    line.clear();
    for (int c = in.get(); c != std::istream::traits_type::eof(); c = in.get()) {
        if (c == '\n')
            return LineRead::Line;
        if (line.size() == maxLength)
            return LineRead::TooLong;
        line.push_back(static_cast<char>(c));
    }
    return line.empty() ? LineRead::End : LineRead::Line;
}

}  // namespace torven
