// The record of a command-line run that wrote its JSON line both to standard output (--json) and
// to a journal (--journal).
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace torven::test {

// The record on standard output, when it is the same line as the journal's only line; null
// otherwise.
inline nlohmann::json JournaledRecord(const std::string& out, const std::string& journal) {
    std::ifstream file(journal);
    std::string recorded;
    std::string more;
    if (!std::getline(file, recorded) || std::getline(file, more) || out != recorded + "\n")
        return nullptr;
    return nlohmann::json::parse(recorded, nullptr, false);
}

}  // namespace torven::test
