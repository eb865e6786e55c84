/*
 * Holds the fixed facts of each operation and the labels of the entry fields, all as compile-time
 * tables. Operations are found by using the enumerator as an index, which a compile-time check of
 * the row order makes valid, while labels are found by a linear search.
 */
#include "session/operation_table.h"

#include <array>

namespace torven {
namespace {

// The port number goes between the halves, giving "Open COM Port = [ 5 ] ..... Err" for port 5;
// the key write has its own wording.
constexpr std::string_view kValuePortBefore = "Open COM Port = [ ";
constexpr std::string_view kValuePortAfter = " ] ..... Err";

// Values are positional: after the letter come the sector's source, the block flag, the value's
// source, the new key flag and the two halves of the port line.
constexpr std::array kRows = {
    OperationRow{Operation::Link, "link", "link to the reader: serial number and version", 0,
                 Field::None, false, Field::None, false, "", ""},
    OperationRow{Operation::Read, "read", "read the value of a value block", 'J', Field::Sector,
                 true, Field::None, false, kValuePortBefore, kValuePortAfter},
    OperationRow{Operation::Write, "write", "write a value into a value block", 'K', Field::Sector,
                 true, Field::WriteValue, false, kValuePortBefore, kValuePortAfter},
    OperationRow{Operation::Increment, "inc", "increment a value block", 'L', Field::Sector, true,
                 Field::IncValue, false, kValuePortBefore, kValuePortAfter},
    OperationRow{Operation::Decrement, "dec", "decrement a value block", 'M', Field::Sector, true,
                 Field::DecValue, false, kValuePortBefore, kValuePortAfter},
    OperationRow{Operation::WriteKey, "write-key",
                 "write a new key A, access conditions FF0780, byte AA and key B (setting "
                 "Keys/KeyB) into a sector trailer",
                 'I', Field::KeySector, false, Field::None, true, "Open COM Port [ ",
                 " ] Error!"},
};

// If the rows of Read and Write were swapped, index 1 would hold Write and the build would stop
// instead of RowOf returning the wrong row.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].operation) != i)
            return false;
    }
    return true;
}
static_assert(RowsInOrder(), "one row per operation, in the order of the enumeration");

struct FieldName {
    Field field;
    std::string_view label;
};
// Field::None has no entry, so its label comes out empty.
constexpr FieldName kFieldLabels[] = {
    {Field::Sector, "Sector"},
    {Field::Block, "Block"},
    {Field::WriteValue, "Write Value"},
    {Field::IncValue, "Increment Value"},
    {Field::DecValue, "Decrement Value"},
    {Field::KeyA, "Load Key"},
    {Field::NewKeyA, "Write key to card"},
    {Field::KeySector, "Sector of the key write"},
};

}  // namespace

std::span<const OperationRow> OperationRows() {
    // The span views a constant with static storage, so callers may keep it.
    return kRows;
}

const OperationRow& RowOf(Operation operation) {
    // The index is not checked at run time: a new operation needs its row at the matching position
    // before it is passed here.
    return kRows[static_cast<std::size_t>(operation)];
}

std::string_view FieldLabel(Field field) {
    for (const FieldName& f : kFieldLabels) {
        if (f.field == field)
            return f.label;
    }
    return {};
}

}  // namespace torven
