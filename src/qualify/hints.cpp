/*
 * Explains a failed rule in terms of the bench: a fixed table pairs a rule's id with its likely
 * causes and with what to look at first. The table can be had whole, by row or as finished text.
 * The last two share one path: HintText asks HintFor, which scans the table, and words the row it
 * gets. An id without a row is not an error; it comes back as a null pointer from the one and as
 * empty text from the other. The table is constant and nothing else is kept between calls, so they
 * need no order and no lock.
 */
#include "qualify/hints.h"

namespace torven::qualify {
namespace {

// One row per rule of rules.cpp, in its order. The first words of `means` name the cause seen most
// often; `check` starts with what is quickest to look at on the bench.
constexpr Hint kHints[] = {
    {"ident-serial",
     "the reader does not answer S as the protocol has it: no answer at all is a wiring, power or "
     "port problem; an answer with a wrong checksum, lowercase checksum digits or another length "
     "is the firmware's",
     "the port and cable (TX and RX not crossed twice, ground connected), the line settings "
     "(115200 baud, 8N1), the reader's power; then the firmware version"},
    {"ident-version",
     "the reader answers S but not V as the protocol has it: a firmware that knows another "
     "version of the protocol",
     "the firmware version against the one this tool's readers run"},
    {"frame-start",
     "bytes before the answer's start byte: the request sent back by the line (an RS-485 adapter "
     "with its local echo on, a half-duplex line, a loopback plug) or noise on the line",
     "the adapter's echo setting and automatic direction control, the line's termination and "
     "ground, the cable's length and screen"},
    {"frame-checksum",
     "checksum digits of the wrong value or in lowercase: when every answer has them, the "
     "firmware computes or writes the checksum wrongly; when only some have, bits are lost on "
     "the line",
     "the firmware version when every answer is wrong; otherwise the baud rate of every part of "
     "the path, the cable and its screen, the line's termination"},
    {"frame-length",
     "answers with more or fewer bytes than the protocol has: a firmware of another protocol "
     "version, or a device on the path that adds or drops bytes",
     "the firmware version; a device server's or adapter's character translation (CR/LF, "
     "telnet) settings"},
    {"time-first-byte",
     "a slow first byte: the reader busy with the card (a card that couples weakly makes it retry "
     "the authentication), or a link that holds bytes back: a USB serial adapter's latency timer, "
     "a device server that waits to fill a packet",
     "the card's place on the antenna; the USB adapter's latency timer (1 ms for a reader); a "
     "device server's packetization settings (chardelay, packet size)"},
    {"time-gap",
     "a pause inside an answer: a device server or USB adapter forwarding it in pieces, or a "
     "firmware that stops between bytes",
     "a device server's packetization (ser2net: chardelay) and the adapter's latency timer; then "
     "the same reader on a direct serial port, which tells the path from the firmware"},
    {"time-rate",
     "the answer took longer than the line carries it: part of the path runs at a lower baud rate "
     "or with flow control, or bytes are held back and forwarded in pieces",
     "the baud rate and flow control of every part of the path (device server port, adapter), "
     "the device server's packetization"},
    {"time-quiet",
     "a stray frame after each answer: the reader's line driver turning round late, an echoing "
     "RS-485 line, a second device on the same bus answering, or a reader that reports events "
     "unasked",
     "the RS-485 adapter's echo and direction control and the line's termination; that only one "
     "reader is on the bus; the reader's automatic reporting (card events) switched off"},
    {"card-precheck",
     "the reader cannot read the value block with key A: no card on the antenna, another key A, "
     "a block that is not a value block, or another kind of card",
     "the test card's place on the antenna, key A (--key), and that block B of sector S holds a "
     "value block (its value, the inverted value and the address bytes)"},
    {"refuse-wrong-key",
     "the reader read the block with a wrong key: a firmware that does not authenticate each "
     "request (or keeps the last authentication)",
     "the firmware version; a reader that reads with a wrong key does not protect the card"},
    {"refuse-beyond-sector",
     "the reader took an address beyond the sector: a firmware without the address check",
     "the firmware version"},
    {"refuse-malformed",
     "the reader took a request with a non-hex digit or a short field: a firmware that parses "
     "fields leniently, so a garbled request can act on the card",
     "the firmware version"},
    {"refuse-not-value",
     "the reader took a block that is not a value block as one: a firmware that does not check "
     "the value block's format (the inverted copy and the address bytes)",
     "the firmware version"},
    {"refuse-trailer-value",
     "the reader took the sector trailer as a value block: a value write there could lock the "
     "sector for good",
     "the firmware version; take the reader out of service until it refuses"},
    {"value-write-read",
     "a value written did not read back: a block the access conditions do not let key A write, a "
     "worn card, or a firmware that encodes negative values or the limits wrongly",
     "the same rule with another test card; the sector's access bits (FF0780 lets key A write); "
     "then the firmware version"},
    {"value-increment",
     "a sum read back wrong: access conditions that do not let key A increment, or a firmware "
     "that adds with the wrong sign or width",
     "the sector's access bits; the same rule with another test card; the firmware version"},
    {"value-decrement",
     "a difference read back wrong: access conditions that do not let key A decrement, or a "
     "firmware that subtracts with the wrong sign or width",
     "the sector's access bits; the same rule with another test card; the firmware version"},
    {"value-limit-max",
     "the reader took an increment beyond 2147483647: the value wrapped round instead of being "
     "refused (the firmware or the card does not check the overflow)",
     "the firmware version; the value the block holds afterwards"},
    {"value-limit-min",
     "the reader took a decrement below -2147483648: the value wrapped round instead of being "
     "refused",
     "the firmware version; the value the block holds afterwards"},
    {"refuse-bad-checksum",
     "the reader acted on a request with wrong checksum digits: a firmware that does not check "
     "the request's checksum, so a bit lost on the line becomes a wrong write",
     "the firmware version"},
    {"value-restored",
     "the first value did not go back: the card took no more writes or the reader stopped "
     "answering",
     "the card's place on the antenna, the card report below, the same run with another card"},
    {"key-wrong-refused",
     "the reader wrote a trailer with a wrong key A: a firmware that does not authenticate the "
     "trailer write",
     "the firmware version; take the reader out of service: it can lock cards"},
    {"key-write",
     "the new key A was not confirmed or the tail did not read back as declared: access bits "
     "that do not let key A write the trailer, a --trailer-tail other than the card's, or the "
     "card",
     "--trailer-tail against the card's trailer (access bytes FF0780, the general-purpose byte, "
     "key B); the card's place on the antenna"},
    {"key-old-refused",
     "the old key A still opens the sector after the key write: the write did not reach the card "
     "or the firmware keeps the last authentication",
     "the card report below (key A must open the sector again); the firmware version"},
    {"key-restore",
     "key A could not be written back: the sector may still open only with the test key (key A "
     "inverted)",
     "the card report below and its restore command; the card's place on the antenna"},
    {"nocard-ident",
     "without a card the reader answers S or V otherwise or not at all: a firmware that ties "
     "identification to the card",
     "that the card was really lifted (no other card near the antenna); the firmware version"},
    {"nocard-refuse",
     "without a card a card command succeeded: another card within the antenna's reach, a rig "
     "that did not lift the card, or a firmware that answers from a cache",
     "that no other card is near the antenna and the rig really lifts the card; the firmware "
     "version"},
    {"ident-stable",
     "the serial number changed during the run: another reader answered (two readers on one bus, "
     "a device server port mapped to another reader) or the reader restarted (a power dip)",
     "the bus and the device server's port map; the reader's power supply under load"},
    {"card-restored",
     "the card could not be checked back as it was found: it may hold another value in block B, "
     "or the test key as key A",
     "the card report and its restore command (qualify --recover); the card's place on the "
     "antenna"},
};

}  // namespace

// Gives a view and not a copy: the rows have static storage, so the span and pointers into it hold
// until the program ends. A caller that walks it sees the rows in the order they are written
// above, so moving a row changes that order for the caller too.
std::span<const Hint> Hints() {
    // The span takes its length from the array's type, so a row added to kHints is included with
    // no count to keep in step.
    return kHints;
}

// Gives the address of the matching row in kHints itself, so the caller frees nothing and may keep
// the pointer. The whole id must match, case included: "frame-start" finds its row, "frame" and
// "Frame-start" find none. A rule that is renamed therefore needs its row renamed too, or its hint
// disappears without an error.
const Hint* HintFor(std::string_view rule) {
    // The reference matters: `&h` below is then the row in the table. With a copy it would be the
    // address of a local that is gone once the function returns.
    for (const Hint& h : kHints) {
        // Comparing row by row is enough for a table this small, and it leaves the rows free to
        // follow the rules' order instead of a sorted one. If two rows had the same id, only the
        // upper one would be found.
        if (h.rule == rule)
            return &h;
    }
    // Reached when no row matches, as with an empty id. A caller must test for null before it
    // reads `means` or `check`, as HintText does.
    return nullptr;
}

// Joins a row's two texts into one string that belongs to the caller. For "refuse-beyond-sector"
// it gives "Usually: the reader took an address beyond the sector: a firmware without the address
// check. Check: the firmware version."
std::string HintText(std::string_view rule) {
    const Hint* h = HintFor(rule);
    // An unknown rule gives an empty string and not the two labels with nothing after them, so a
    // caller can tell from empty() that there is no hint to show.
    if (h == nullptr)
        return {};
    // The labels and the full stops are added here, which is why the texts in the table end
    // without one; a row that ended in a full stop would show two. The first std::string is needed
    // for the + to compile, since a string literal cannot be added to another literal or to a
    // string_view.
    return "Usually: " + std::string(h->means) + ". Check: " + std::string(h->check) + ".";
}

}  // namespace torven::qualify
