// One row per operation: its name on the command line and in the records, its card command's
// letter, the entries and options it takes, and its own texts. Every front end looks an
// operation's facts up here.
#pragma once

#include <span>
#include <string_view>

#include "session/record.h"

namespace torven {

// The window's entries an operation reads (the command line's options stand for the same).
enum class Field {
    None,
    Sector,      // "Sector" of the value operations
    Block,       // "Block"
    WriteValue,  // "Write Value"
    IncValue,    // "Increment Value"
    DecValue,    // "Decrement Value"
    KeyA,        // "Load Key": key A, with which every card command authenticates
    NewKeyA,     // "Write key to card": the new key A of the key write
    KeySector,   // the sector of the key write
};

struct OperationRow {
    Operation operation;
    std::string_view name;  // the command line's command and the records' "op": "link", "read", ...
    std::string_view help;  // the command line's description
    char letter;            // the card command's letter; 0 for the link ("S" and "V")
    Field sector;           // where the sector comes from; None for the link
    bool block;             // takes a block of the sector
    Field value;            // where the value comes from; None when it takes none
    bool newKey;            // takes a new key A
    // The line that says the port did not open, around the port number; empty for the link, whose
    // one failure line is "Error!" whatever failed.
    std::string_view portFailureBefore;
    std::string_view portFailureAfter;
};

// Every operation, in the order of the enumeration.
std::span<const OperationRow> OperationRows();
const OperationRow& RowOf(Operation operation);

// The entry as the window labels it: "Write Value", "Load Key", ...
std::string_view FieldLabel(Field field);

}  // namespace torven
