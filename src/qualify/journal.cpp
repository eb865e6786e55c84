#include "qualify/journal.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace torven::qualify {
namespace {

constexpr const char* kPhases[] = {"values", "key", "no-card"};
// A journal is a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t kMaxJournalBytes = 64 * 1024;

}  // namespace

const char* PhaseName(Phase phase) {
    return kPhases[static_cast<int>(phase)];
}

std::optional<std::string> WriteJournal(const std::string& file, const JournalEntry& entry) {
    const nlohmann::ordered_json json = {
        {"journal", "torven-m1 qualify recovery"},
        {"device", entry.device},
        {"port", entry.port},
        {"sector", entry.sector},
        {"block", entry.block},
        {"first_value", entry.firstValue},
        {"phase", PhaseName(entry.phase)},
        {"trailer_access", entry.trailerAccess},
        {"started", entry.started},
    };
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << json.dump(2) << '\n';
        out.flush();
        if (!out)
            return "cannot write " + temporary;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec)
        return "cannot rename " + temporary + " to " + file + ": " + ec.message();
    return std::nullopt;
}

std::optional<JournalEntry> ReadJournal(const std::string& file, std::string& error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        error = "cannot read the journal " + file + ": " + ec.message();
        return std::nullopt;
    }
    if (size > kMaxJournalBytes) {
        error = file + " is not a qualification journal (too large)";
        return std::nullopt;
    }
    // The file may have grown since: never more than the bound is taken.
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxJournalBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxJournalBytes) {
        error = file + " is not a qualification journal (too large)";
        return std::nullopt;
    }
    try {
        const auto json = nlohmann::json::parse(text);
        if (json.value("journal", "") != "torven-m1 qualify recovery")
            throw std::runtime_error("not a qualification journal");
        JournalEntry entry;
        entry.device = json.at("device").get<std::string>();
        entry.port = json.at("port").get<std::int32_t>();
        entry.sector = json.at("sector").get<int>();
        entry.block = json.at("block").get<int>();
        entry.firstValue = json.at("first_value").get<std::int32_t>();
        const std::string phase = json.at("phase").get<std::string>();
        bool known = false;
        for (int i = 0; i < 3; ++i) {
            if (phase == kPhases[i]) {
                entry.phase = static_cast<Phase>(i);
                known = true;
            }
        }
        if (!known)
            throw std::runtime_error("unknown phase " + phase);
        entry.trailerAccess = json.value("trailer_access", "");
        entry.started = json.value("started", "");
        return entry;
    } catch (const std::exception& e) {
        error = file + " is not a qualification journal: " + e.what();
        return std::nullopt;
    }
}

}  // namespace torven::qualify
