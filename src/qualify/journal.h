// The recovery journal of a qualification run: which reader (its serial number as the run read
// it, and the device it was on), which block and sector the run works on, the value the block held
// at the start and how far the run has changed the card, written and flushed to the disk before
// each step that changes the card, so that an interrupted restore can be finished later
// (`torven-m1-cli qualify --recover FILE --key @KEYFILE`) on that reader and no other. It never
// holds a key: key B and key A are given again to the recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace torven::qualify {

enum class Phase {
    Values,  // the value block may hold another value
    Key,     // key A of the sector may be the test key (the complement of key A)
    NoCard,  // requests that would change a card went out while it should have been lifted
};
const char* PhaseName(Phase phase);

struct JournalEntry {
    // The reader's serial number as its answer to S carried it (any bytes), and printable.
    std::string serial;
    std::string device;  // as the run named it
    std::int32_t port = 0;
    int sector = 0;
    int block = 0;
    std::int32_t firstValue = 0;
    Phase phase = Phase::Values;
    // The trailer's access bytes and general-purpose byte as declared (8 hex digits; key B is not
    // kept), when the key step ran.
    std::string trailerAccess;
    std::string started;  // ISO 8601
};

// Writes the journal whole and durably (durable_file.h): once it returns, a power cut leaves it
// on the disk. Nothing on success, else why not.
std::optional<std::string> WriteJournal(const std::string& file, const JournalEntry& entry);
// Reads a journal; nothing, with the reason in `error`, when it cannot be read or is not one.
std::optional<JournalEntry> ReadJournal(const std::string& file, std::string& error);

}  // namespace torven::qualify
