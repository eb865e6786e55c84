/*
 * Saves a JournalEntry as indented JSON through ReplaceDurably and reads it back with checks. The
 * serial number goes out twice, printable for people and as hex; ReadJournal uses the hex alone,
 * so unusual bytes survive the round trip. The phase travels as a word from kPhases. Once the text
 * is loaded, a failed check or a missing required field throws, and one handler turns that into
 * the caller's error text and an empty result.
 */
#include "qualify/journal.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qualify/durable_file.h"
#include "qualify/text.h"
#include "reader/convert.h"
#include <nlohmann/json.hpp>
#include <string>

namespace torven::qualify {
namespace {

// Bytes as two uppercase hex digits each: the serial number as it came, whatever its bytes.
std::string HexBytes(std::string_view bytes) {
    std::string hex;
    for (const char c : bytes) hex += IntToHex(static_cast<unsigned char>(c), 2);
    return hex;
}

// Undoes HexBytes two digits at a time: "4A" gives 4 << 4 | 10 = 0x4A. An odd length or a
// character that is no hex digit yields nothing; an empty text yields empty bytes, which
// ReadJournal's length check turns away.
std::optional<std::string> FromHexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

// Indexed by Phase's numeric value in both directions, so the order must match the enum; a new
// phase also needs the loop bound in ReadJournal raised.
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
        {"serial", Printable(entry.serial)},
        {"serial_hex", HexBytes(entry.serial)},
        {"device", entry.device},
        {"port", entry.port},
        {"sector", entry.sector},
        {"block", entry.block},
        {"first_value", entry.firstValue},
        {"phase", PhaseName(entry.phase)},
        {"trailer_access", entry.trailerAccess},
        {"started", entry.started},
    };
    return ReplaceDurably(file, json.dump(2) + '\n');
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
    // One byte more than the bound is asked for: a file of 65536 bytes passes, and a 65537th byte
    // proves it too large.
    std::string text(kMaxJournalBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file ends the read early; gcount tells how much really came.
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
        const auto serial = FromHexBytes(json.at("serial_hex").get<std::string>());
        if (!serial || serial->size() != 8)
            throw std::runtime_error("serial_hex is not the 8 bytes of a serial number");
        entry.serial = *serial;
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
        // These two may be absent and then read as empty; the fields fetched with at() are
        // required.
        entry.trailerAccess = json.value("trailer_access", "");
        entry.started = json.value("started", "");
        return entry;
    } catch (const std::exception& e) {
        error = file + " is not a qualification journal: " + e.what();
        return std::nullopt;
    }
}

}  // namespace torven::qualify
