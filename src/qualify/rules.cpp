/*
 * Checks a card reader against a table of rules and turns each check into a verdict. Functions
 * that take a Runner send requests, note the indices of the exchanges they caused and compare the
 * answers; functions that take the exchange list send nothing and judge what was recorded. The
 * checks share state through the Runner: the serial answer, the first value of the block, the
 * results so far and whether the card is lifted. Several also expect the value or key that an
 * earlier one left on the card, so they need the order of the table near the end.
 */
#include "qualify/rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

#include "session/failure_text.h"
#include "qualify/runner.h"
#include "qualify/text.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "reader/key_mask.h"

namespace torven::qualify {
namespace {

// Leaves the outcome at its default, which therefore has to be Pass: KeyWritten compares a verdict
// made here with that value.
Verdict Passed(std::string measured, std::vector<std::size_t> exchanges = {}) {
    Verdict v;
    v.measured = std::move(measured);
    v.exchanges = std::move(exchanges);
    return v;
}

// Without a measured value of its own, a failure repeats its message as the measured text, so that
// field of the reports is not left blank.
Verdict Failed(std::string message, std::vector<std::size_t> exchanges, std::string measured = {}) {
    Verdict v;
    v.outcome = Outcome::Fail;
    v.message = std::move(message);
    // Reads v.message and not the parameter, which has been moved from by this point.
    v.measured = measured.empty() ? v.message : std::move(measured);
    v.exchanges = std::move(exchanges);
    return v;
}

// A skipped rule carries its reason alone; measured value, code and exchanges stay empty.
Verdict Skip(std::string why) {
    Verdict v;
    v.outcome = Outcome::Skipped;
    v.message = std::move(why);
    return v;
}

// Why an exchange brought no answer the link takes, in words.
std::string NoAnswer(const Exchange& e) {
    // The first test that matches wins, so the order goes from the earliest breakdown to the
    // latest. A lost device comes first, because it can also leave an exchange without a first
    // byte.
    if (e.lost)
        return "the device went away";
    if (!e.firstByteMs)
        return "no answer within " + std::to_string(SerialLink::kIdleLimitMs) + " ms";
    // An endless answer is incomplete as well; tested here, before the plain incomplete case, it
    // keeps its own reason in the text.
    if (!e.unended.empty())
        return "the answer had no end (" + e.unended + ")";
    if (!e.complete)
        return "the answer did not complete (" + Ms(e.maxGapMs) + " without a byte)";
    // An answer of exactly the buffer's size still passes this test; one byte more does not.
    if (e.length > SerialLink::kBufferSize)
        return "an answer of " + std::to_string(e.length) + " bytes, more than the link takes (" +
               std::to_string(SerialLink::kBufferSize) + ")";
    // The value is tested before the case of its digits, so wrong digits that are also lowercase
    // are reported as wrong.
    if (!e.checksumRight)
        return "the answer's checksum is wrong";
    if (!e.checksumUpper)
        return "the answer's checksum digits are lowercase";
    // Reached when none of the named causes applies, for example when a caller objects to the
    // length of an otherwise valid answer.
    return "no valid answer";
}

// Why the reader did not take a value operation that should succeed.
std::string NotDone(const Runner& r, const Runner::Done& d) {
    // Looks at the link first: without a valid answer the record has no status worth explaining.
    // With one, the failure sentence is preferred and the record's own message fills in when there
    // is none.
    const Exchange& e = r.At(d.exchange);
    if (!e.Valid())
        return NoAnswer(e);
    const std::string why = FailureSentence(d.record);
    return why.empty() ? d.record.message : why;
}

// The value read with key A is `expected`; empty when it is, else why not.
std::string ReadsBack(Runner& r, std::string_view rule, std::int32_t expected,
                      std::vector<std::size_t>& exchanges, const std::string& key = {}) {
    // An empty key stands for the configured key A. KeyOldRefused passes the test key instead,
    // because the trailer holds that one by then.
    const Runner::Done d =
        r.ReadB(rule, "read the value block", key.empty() ? r.Config().key : key);
    // The index is noted before the result is looked at, so a failed read is among the verdict's
    // exchanges too.
    exchanges.push_back(d.exchange);
    if (!d.record.ok())
        return "reading the value block back failed: " + NotDone(r, d);
    // The value is dereferenced without a test of its own; the return on a failed record above is
    // what allows it.
    if (*d.record.value != expected) {
        return "the value block reads " + std::to_string(*d.record.value) + ", " +
               std::to_string(expected) + " expected";
    }
    return {};
}

// A request that must be refused; empty when it was, else why not. Its code goes to `codes`.
std::string Refusal(Runner& r, std::string_view rule, std::size_t exchange,
                    std::vector<std::size_t>& exchanges, std::set<std::string>& codes) {
    exchanges.push_back(exchange);
    const Exchange& e = r.At(exchange);
    // The status is kept whether or not the request was refused, so a wrongly accepted request
    // shows its code in the verdict. An answer without a status adds nothing.
    if (!e.status.empty())
        codes.insert(e.status);
    // An empty string means refused, here as in the other helpers that return a reason; the
    // exchange's purpose goes in front so a rule with several requests says which one failed.
    const std::string why = r.NotRefused(rule, e);
    return why.empty() ? why : e.purpose + ": " + why;
}

// Turns the codes and the reason into a verdict: an empty `failure` is a pass. The set makes the
// codes distinct and sorted, so two refusals with the same status list it once.
Verdict Refusals(std::vector<std::size_t> exchanges, const std::set<std::string>& codes,
                 const std::string& failure) {
    std::string list;
    for (const std::string& c : codes) list += (list.empty() ? "" : ", ") + Printable(c);
    Verdict v =
        failure.empty() ? Passed("refused, status " + list, exchanges) : Failed(failure, exchanges);
    // Set after the verdict is chosen, so a failure carries the codes as well as a pass.
    v.code = list;
    return v;
}

// ---- identification ----------------------------------------------------------------------------

// The `size` characters of an answer from position 3 as a trace shows them: when the answer's
// payload reads like a card command's text ("<letter>60" and a key), everything after its "60" is
// masked, as the key mask masks such a frame. What is compared is the answer as it came.
std::string Shown(const std::string& answer, std::size_t size) {
    // Position 3 is index 2. substr throws when it starts past the end, so the start is held to
    // the size and an answer of one byte gives an empty field.
    std::string field = answer.substr(std::min<std::size_t>(2, answer.size()), size);
    // Index 0 is the start byte and index 1 the letter, so the field itself must begin with the
    // "60". An eight-character field "60A1B2C3" keeps its first two characters and has the other
    // six masked.
    if (answer.size() > 1 && IsCardCommandLetter(answer[1]) &&
        field.compare(0, kAuthKeyA.size(), kAuthKeyA) == 0) {
        for (std::size_t i = kAuthKeyA.size(); i < field.size(); ++i) field[i] = kMaskedByte;
    }
    return field;
}

// An identification answer: valid, of its length, its field (from position 3) printable; the
// field goes into the report as a trace shows it (`shown`), and as it came into `field`. `name`
// is the field's in a failure, `label` in a pass.
Verdict Identification(Runner& r, const char* id, const char* ask, char command, std::size_t size,
                       const char* name, const char* label, std::string& shown,
                       std::string& field) {
    // Shared by the serial and version rules. It tests in turn for a valid answer, for its length
    // and for a printable field, and each failure has its own message.
    const std::string letter(1, command);
    const Runner::Answer a = r.Raw(id, ask, letter);
    const Exchange& e = r.At(a.exchange);
    if (!a.exchanged)
        return Failed("no valid answer to " + letter + ": " + NoAnswer(e), {a.exchange});
    // This has to come before the field is cut out: with the right length the field is whole. Both
    // answers have five bytes around it, 13 - 8 for S and 21 - 16 for V.
    if (e.length != ExpectedLength(command)) {
        return Failed("the answer to " + letter + " has " + std::to_string(e.length) + " bytes, " +
                          std::to_string(ExpectedLength(command)) + " expected",
                      {a.exchange});
    }
    // Both outputs are set before the test for printable bytes, so a caller has them even when
    // that test fails.
    field = a.text.substr(2, size);
    // Masked twice: Shown hides what looks like a card command, then the Runner masks the result
    // again. The raw `field` must not go into a message.
    shown = r.Masked(Shown(a.text, size));
    if (!IsPrintable(field))
        return Failed(
            std::string("the ") + name + " " + Printable(shown) + " holds unprintable bytes",
            {a.exchange});
    return Passed(std::string(label) + " " + shown, {a.exchange});
}

// The raw serial goes into SerialAnswer, which IdentStable and NoCardIdent compare with later; the
// report gets the masked form.
Verdict IdentSerial(Runner& r) {
    return Identification(r, "ident-serial", "ask the serial number", 'S', 8, "serial number",
                          "serial", r.Report().serial, r.SerialAnswer());
}

// The raw version is dropped on return, as no later rule compares it; what stays is the form in
// the report.
Verdict IdentVersion(Runner& r) {
    std::string version;
    return Identification(r, "ident-version", "ask the version", 'V', 16, "version", "version",
                          r.Report().version, version);
}

Verdict IdentStable(Runner& r) {
    const Runner::Answer a = r.Raw("ident-stable", "ask the serial number again", "S");
    const Exchange& e = r.At(a.exchange);
    if (!a.exchanged || e.length != kSerialResponseLength)
        return Failed("no well-formed answer to S at the end: " + NoAnswer(e), {a.exchange});
    // Compares the raw characters, not the shown ones: two serials that differ in a masked place
    // would look equal otherwise. The message then uses the masked forms.
    if (a.text.substr(2, 8) != r.SerialAnswer()) {
        return Failed("the serial number changed from " + Printable(r.Report().serial) + " to " +
                          Printable(r.Masked(Shown(a.text, 8))),
                      {a.exchange});
    }
    return Passed("serial " + Printable(r.Masked(Shown(a.text, 8))) + " at the start and the end",
                  {a.exchange});
}

// ---- the card
// ------------------------------------------------------------------------------------

Verdict CardPrecheck(Runner& r) {
    // Reads the block once with the configured key A before any rule that changes it, and so
    // establishes both the key and the value the later rules build on.
    const Runner::Done d = r.ReadB("card-precheck", "read the value block", r.Config().key);
    if (!d.record.ok()) {
        return Failed(
            "the reader did not read block " + r.AddressHex() + " with key A: " + NotDone(r, d),
            {d.exchange});
    }
    // This is the value that ValueRestored writes back and that the key and no-card rules expect
    // to read. It is set after a successful read, together with the card's ready state.
    r.SetFirstValue(*d.record.value);
    r.SetCardReady(true);
    return Passed("block " + r.AddressHex() + " holds " + std::to_string(*d.record.value),
                  {d.exchange});
}

Verdict RefuseWrongKey(Runner& r) {
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    // WrongKey serves two purposes in this file: here as a key the card must not accept, and in
    // the key rules as the test key that is written to the trailer.
    const Runner::Done d = r.ReadB("refuse-wrong-key", "read with a wrong key A", r.WrongKey());
    std::string why = Refusal(r, "refuse-wrong-key", d.exchange, ex, codes);
    // A refusal alone is not enough: the right key must still read the first value afterwards,
    // which shows that the refused request left the reader and the block usable.
    if (why.empty()) {
        why = ReadsBack(r, "refuse-wrong-key", r.FirstValue(), ex);
        if (!why.empty())
            why = "after the refusal, " + why;
    }
    return Refusals(ex, codes, why);
}

Verdict RefuseBeyondSector(Runner& r) {
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    // Block 16 of sector 39: address 256, three digits, as the tool's block rule gives it.
    Request request;
    request.operation = Operation::Read;
    request.sector = kSectorCount - 1;
    // Blocks count from 0, so the number of blocks is the first number past the end. Sector 39
    // starts at 128 + 7 * 16 = 240, and 240 + 16 = 256, which is 100 in hex.
    request.block = BlocksInSector(kSectorCount - 1);
    request.key = r.Config().key;
    const Runner::Done d =
        r.Op("refuse-beyond-sector", "read block 16 of sector 39 (address 100)", request);
    return Refusals(ex, codes, Refusal(r, "refuse-beyond-sector", d.exchange, ex, codes));
}

// Sends requests built from text with Raw, since a key or an address of the wrong shape is the
// point of the test.
Verdict RefuseMalformed(Runner& r) {
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    const std::string& key = r.Config().key;
    const std::string address = r.AddressHex();
    // Each case breaks one part and keeps the other right, so a refusal can be put down to that
    // part. With the address "04" the last two cases send "4" and "G4".
    const struct {
        const char* purpose;
        std::string key;
        std::string address;
    } cases[] = {
        {"read with a key holding a G", key.substr(0, 11) + "G", address},
        {"read with an 11-digit key", key.substr(0, 11), address},
        {"read with a 1-digit address", key, address.substr(1)},
        {"read with an address holding a G", key, "G" + address.substr(1)},
    };
    // Stops at the first request that was not refused; the verdict then holds the exchanges and
    // codes up to and including that one.
    for (const auto& c : cases) {
        const Runner::Answer a = r.Raw("refuse-malformed", c.purpose,
                                       BuildValueCommand(ValueCommand::Read, c.key, c.address));
        if (std::string why = Refusal(r, "refuse-malformed", a.exchange, ex, codes); !why.empty())
            return Refusals(ex, codes, why);
    }
    // An empty failure makes this the pass, reached after all the cases were refused.
    return Refusals(ex, codes, {});
}

// Asks for a value read of a block that holds no value, with the right key, so that the kind of
// block is the reason to refuse.
Verdict RefuseReadOf(Runner& r, std::string_view rule, int sector, int block, std::string purpose) {
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    Request request;
    request.operation = Operation::Read;
    request.sector = sector;
    request.block = block;
    request.key = r.Config().key;
    const Runner::Done d = r.Op(rule, std::move(purpose), request);
    return Refusals(ex, codes, Refusal(r, rule, d.exchange, ex, codes));
}

Verdict RefuseNotValue(Runner& r) {
    return RefuseReadOf(r, "refuse-not-value", 0, 0, "read block 00 (not a value block)");
}

// The trailer is the last block of its sector, so its number depends on the sector's size: 3 in a
// sector of 4 blocks, 15 in one of 16.
Verdict RefuseTrailerValue(Runner& r) {
    const int sector = r.Config().sector;
    return RefuseReadOf(r, "refuse-trailer-value", sector, BlocksInSector(sector) - 1,
                        "read the sector trailer " + r.TrailerHex() + " as a value block");
}

// ---- values
// --------------------------------------------------------------------------------------

// Writes `value`; empty when the reader took it.
std::string Write(Runner& r, std::string_view rule, std::int32_t value,
                  std::vector<std::size_t>& ex) {
    // Reports success on the reader's word alone; the callers follow it with ReadsBack or with a
    // step that depends on the value.
    const Runner::Done d = r.WriteB(rule, "write " + std::to_string(value), value);
    ex.push_back(d.exchange);
    return d.record.ok() ? std::string()
                         : "writing " + std::to_string(value) + " failed: " + NotDone(r, d);
}

// Sends one increment or decrement of the configured block with key A and leaves the judgement to
// the caller: ValueSteps wants success, ValueLimit a refusal.
Runner::Done Change(Runner& r, std::string_view rule, Operation op, std::int32_t operand) {
    Request request;
    request.operation = op;
    request.sector = r.Config().sector;
    request.block = r.Config().block;
    request.value = operand;
    request.key = r.Config().key;
    return r.Op(
        rule,
        (op == Operation::Increment ? "increment by " : "decrement by ") + std::to_string(operand),
        request);
}

Verdict ValueWriteRead(Runner& r) {
    // The phase is announced before the first write goes out, as in the other rules that call
    // Changing.
    r.Changing(Phase::Values);
    std::vector<std::size_t> ex;
    // The bytes of 0x12345678 all differ, so an order swapped in one direction alone would read
    // back as 0x78563412. -1 and the two ends of the range cover the sign bit and the widest
    // values.
    static constexpr std::int32_t kValues[] = {0, 1, -1, 1000, 0x12345678, INT32_MAX, INT32_MIN};
    // The first write or read that goes wrong ends the rule, and the block then keeps whatever
    // that step left.
    for (const std::int32_t v : kValues) {
        std::string why = Write(r, "value-write-read", v, ex);
        if (why.empty())
            why = ReadsBack(r, "value-write-read", v, ex);
        if (!why.empty())
            return Failed(why, ex);
    }
    return Passed("7 values written and read back, 0x12345678 in its byte order", ex);
}

// Steps of an increment or decrement and the value read after each.
Verdict ValueSteps(Runner& r, std::string_view rule, Operation op, std::int32_t start,
                   std::initializer_list<std::pair<std::int32_t, std::int32_t>> steps) {
    // Writes the start value, then alternates one operation and one read. Each expected value is
    // also the start of the next step, so the pairs must form a chain.
    r.Changing(Phase::Values);
    std::vector<std::size_t> ex;
    if (std::string why = Write(r, rule, start, ex); !why.empty())
        return Failed(why, ex);
    // Grows into the whole calculation as text: an increment from -3 gives "-3 + 5 = 2; +
    // 305419896 = 305419898", the last operand being 0x12345678 in decimal.
    std::string measured = std::to_string(start);
    for (const auto& [operand, expected] : steps) {
        const Runner::Done d = Change(r, rule, op, operand);
        ex.push_back(d.exchange);
        if (!d.record.ok())
            return Failed(r.At(d.exchange).purpose + " failed: " + NotDone(r, d), ex);
        // The purpose of the operation goes in front, since the failed read by itself would not
        // say which step led to the wrong value.
        if (std::string why = ReadsBack(r, rule, expected, ex); !why.empty())
            return Failed(r.At(d.exchange).purpose + ": " + why, ex);
        measured += (op == Operation::Increment ? " + " : " - ") + std::to_string(operand) + " = " +
                    std::to_string(expected);
        measured += ";";
    }
    // Takes off the semicolon after the last step. It needs at least one step; with none it would
    // cut a digit off the start value.
    measured.pop_back();
    return Passed(measured, ex);
}

// The first step crosses zero, -3 + 5 = 2, and the second adds an operand with four different
// bytes: 2 + 0x12345678 = 0x1234567A.
Verdict ValueIncrement(Runner& r) {
    return ValueSteps(r, "value-increment", Operation::Increment, -3,
                      {{5, 2}, {0x12345678, 0x1234567A}});
}

// The first step crosses zero downwards, 2 - 4 = -2. The second lands exactly on the lowest value,
// -2 - 2147483646 = -2147483648, without going past it.
Verdict ValueDecrement(Runner& r) {
    return ValueSteps(r, "value-decrement", Operation::Decrement, 2,
                      {{4, -2}, {0x7FFFFFFE, INT32_MIN}});
}

// Puts the block at an end of the range and asks for one step beyond. The step must be refused and
// the block must still hold the limit; wrapping round would turn 2147483647 + 1 into -2147483648.
Verdict ValueLimit(Runner& r, std::string_view rule, Operation op, std::int32_t limit) {
    r.Changing(Phase::Values);
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    if (std::string why = Write(r, rule, limit, ex); !why.empty())
        return Failed(why, ex);
    const Runner::Done d = Change(r, rule, op, 1);
    std::string why = Refusal(r, rule, d.exchange, ex, codes);
    // Read back just after a proper refusal, because the first reason found is the one reported.
    if (why.empty())
        why = ReadsBack(r, rule, limit, ex);
    return Refusals(ex, codes, why);
}

Verdict ValueLimitMax(Runner& r) {
    return ValueLimit(r, "value-limit-max", Operation::Increment, INT32_MAX);
}

// Leaves the block at the lowest value, and RefuseBadChecksum counts on finding it there.
Verdict ValueLimitMin(Runner& r) {
    return ValueLimit(r, "value-limit-min", Operation::Decrement, INT32_MIN);
}

// Unlike the other refusals this one also passes when the reader stays silent, so it does not go
// through Refusal and builds its verdict itself.
Verdict RefuseBadChecksum(Runner& r) {
    r.Changing(Phase::Values);
    std::vector<std::size_t> ex;
    // The block holds the lowest value now; the request would write another.
    const Runner::Answer a =
        r.Raw("refuse-bad-checksum", "write 0 with wrong checksum digits",
              BuildValueCommand(ValueCommand::Write, r.Config().key, r.AddressHex(), "00000000"),
              false, FrameChecksum::Wrong);
    ex.push_back(a.exchange);
    const Exchange& e = r.At(a.exchange);
    // Status 00 fails the rule at once, whatever the block holds, because it says that the request
    // was taken.
    if (a.exchanged && e.status == "00")
        return Failed("the reader took a request with a wrong checksum (status 00)", ex);
    // The request asked for 0, so reading the lowest value shows that nothing was written. This
    // holds only if ValueLimitMin ran before and left that value.
    if (std::string why = ReadsBack(r, "refuse-bad-checksum", INT32_MIN, ex); !why.empty())
        return Failed("after the request with a wrong checksum, " + why, ex);
    Verdict v = Passed(a.exchanged ? "refused, status " + Printable(e.status)
                                   : "ignored (no answer), the block unchanged",
                       ex);
    // The code stays empty when no answer came, so silence is not shown as a status.
    v.code = a.exchanged ? e.status : std::string();
    return v;
}

// Undoes the value rules by writing back what CardPrecheck read. The key and no-card rules compare
// the block with that same first value, so they depend on this step.
Verdict ValueRestored(Runner& r) {
    std::vector<std::size_t> ex;
    std::string why = Write(r, "value-restored", r.FirstValue(), ex);
    if (why.empty())
        why = ReadsBack(r, "value-restored", r.FirstValue(), ex);
    if (!why.empty())
        return Failed(why, ex);
    return Passed("block " + r.AddressHex() + " holds " + std::to_string(r.FirstValue()) + " again",
                  ex);
}

// ---- the key
// -------------------------------------------------------------------------------------

// The trailer written: status 00, 39 bytes, positions 17-36 the declared tail. Empty when so.
std::string TrailerWritten(Runner& r, const Runner::Answer& a) {
    // The tests go from the link to the content: an answer at all, its full length, its status,
    // then the tail. The tail's positions exist only in an answer of full length.
    const Exchange& e = r.At(a.exchange);
    if (!a.exchanged)
        return NoAnswer(e);
    if (e.length != kTrailerResponseLength)
        return "the answer has " + std::to_string(e.length) + " bytes, 39 expected";
    if (e.status != "00")
        return "the reader answered status " + Printable(e.status);
    return r.TailReadBack(a);
}

// `key` opens the sector and `newKey` is what gets written. The declared tail goes along with
// every such write, so a tail that does not match the card would change it too. With the same key
// twice the key stays as it is.
std::string TrailerCommand(Runner& r, const std::string& key, const std::string& newKey) {
    return BuildTrailerCommand(key, r.TrailerHex(), newKey, r.Config().trailerTail);
}

Verdict KeyWrongRefused(Runner& r) {
    // Sends a trailer write that must be refused, opened with a key that the card does not have.
    r.Changing(Phase::Key);
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    // The new key A is key A itself: a wrong success writes what is there.
    const Runner::Answer a = r.Raw("key-wrong-refused", "write the trailer with a wrong key A",
                                   TrailerCommand(r, r.WrongKey(), r.Config().key));
    // A write taken all the same must at least have left the declared tail.
    r.TailReadBack(a);
    std::string why = Refusal(r, "key-wrong-refused", a.exchange, ex, codes);
    // Reading with key A shows that the refused write left the key in place as well as the value.
    if (why.empty())
        why = ReadsBack(r, "key-wrong-refused", r.FirstValue(), ex);
    return Refusals(ex, codes, why);
}

// From a confirmed write on, the card opens with the test key instead of key A, until KeyRestore
// puts key A back. The verdict rests on the answer to the write; KeyOldRefused tries the keys
// themselves.
Verdict KeyWrite(Runner& r) {
    r.Changing(Phase::Key);
    const Runner::Answer a = r.Raw("key-write", "write the test key A into the trailer",
                                   TrailerCommand(r, r.Config().key, r.WrongKey()));
    if (std::string why = TrailerWritten(r, a); !why.empty())
        return Failed("the key write was not confirmed: " + why, {a.exchange});
    return Passed("confirmed, the declared tail read back", {a.exchange});
}

// Looks up the outcome of key-write in the report, so that result must be stored before the later
// key rules run. If it is absent or anything but a pass, the answer is no.
bool KeyWritten(Runner& r) {
    for (const RuleResult& result : r.Report().rules) {
        if (result.rule && result.rule->id == "key-write")
            return result.verdict.outcome == Outcome::Pass;
    }
    return false;
}

Verdict KeyOldRefused(Runner& r) {
    // Without a confirmed write it is not known which key the trailer holds, so neither a refusal
    // nor a read would prove anything.
    if (!KeyWritten(r))
        return Skip("the key write was not confirmed");
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    const Runner::Done d = r.ReadB("key-old-refused", "read with the old key A", r.Config().key);
    std::string why = Refusal(r, "key-old-refused", d.exchange, ex, codes);
    // The other half of the proof: the old key must fail and the test key must read the same first
    // value, or the refusal could have another cause.
    if (why.empty())
        why = ReadsBack(r, "key-old-refused", r.FirstValue(), ex, r.WrongKey());
    return Refusals(ex, codes, why);
}

Verdict KeyRestore(Runner& r) {
    if (!KeyWritten(r))
        return Skip("the key write was not confirmed");
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    // The reverse of KeyWrite: the test key opens the sector and key A is written.
    const Runner::Answer a = r.Raw("key-restore", "write key A back with the test key",
                                   TrailerCommand(r, r.WrongKey(), r.Config().key));
    ex.push_back(a.exchange);
    if (std::string why = TrailerWritten(r, a); !why.empty())
        return Failed("writing key A back was not confirmed: " + why, ex);
    // Key A is tried first, because having it back matters more than the test key's refusal, which
    // is checked last.
    if (std::string why = ReadsBack(r, "key-restore", r.FirstValue(), ex); !why.empty())
        return Failed("with key A back, " + why, ex);
    const Runner::Done d = r.ReadB("key-restore", "read with the test key", r.WrongKey());
    return Refusals(ex, codes, Refusal(r, "key-restore", d.exchange, ex, codes));
}

// ---- no card
// -------------------------------------------------------------------------------------

Verdict NoCardIdent(Runner& r) {
    std::vector<std::size_t> ex;
    // MoveCard adds its own exchanges to the list. When the card was not lifted the rule ends
    // here, as answers with the card in place would say nothing about working without one.
    if (!r.MoveCard("nocard-ident", CardMove::Lift, ex))
        return Failed("the card was not lifted: the reader still reads the value block", ex);
    const Runner::Answer s = r.Raw("nocard-ident", "ask the serial number without a card", "S");
    ex.push_back(s.exchange);
    if (!s.exchanged || r.At(s.exchange).length != kSerialResponseLength)
        return Failed("no well-formed answer to S without a card: " + NoAnswer(r.At(s.exchange)),
                      ex);
    // Compared with the raw answer kept by IdentSerial, while the message shows the masked form.
    if (s.text.substr(2, 8) != r.SerialAnswer())
        return Failed(
            "without a card the serial number reads " + Printable(r.Masked(Shown(s.text, 8))), ex);
    const Runner::Answer v = r.Raw("nocard-ident", "ask the version without a card", "V");
    ex.push_back(v.exchange);
    if (!v.exchanged || r.At(v.exchange).length != ExpectedLength('V'))
        return Failed("no well-formed answer to V without a card: " + NoAnswer(r.At(v.exchange)),
                      ex);
    return Passed("S and V answered without a card, same serial", ex);
}

// Sends requests that need a card while none is there, then has the card put back and reads it. It
// follows NoCardIdent, which had the card lifted.
Verdict NoCardRefuse(Runner& r) {
    std::vector<std::size_t> ex;
    std::set<std::string> codes;
    if (!r.CardLifted())
        return Skip("the card was not lifted");
    std::string why;
    {
        r.Changing(Phase::NoCard);
        const std::string& key = r.Config().key;
        // The value travels as eight hex digits; the first value is used so that the write would
        // change nothing if a card were there after all.
        const std::string value = IntToHex(r.FirstValue(), 8);
        const Runner::Done read = r.ReadB("nocard-refuse", "read without a card", key);
        why = Refusal(r, "nocard-refuse", read.exchange, ex, codes);
        struct Step {
            const char* purpose;
            std::string command;
        };
        // Each step keeps the card's content if it is carried out: the first value again, plus 0,
        // minus 0.
        std::vector<Step> steps = {
            {"write the first value without a card",
             BuildValueCommand(ValueCommand::Write, key, r.AddressHex(), value)},
            {"increment by 0 without a card",
             BuildValueCommand(ValueCommand::Increment, key, r.AddressHex(), "00000000")},
            {"decrement by 0 without a card",
             BuildValueCommand(ValueCommand::Decrement, key, r.AddressHex(), "00000000")},
        };
        // The trailer is touched only when the key test is enabled, and then with key A as both
        // the old and the new key.
        if (r.Config().keyTest)
            steps.push_back(
                {"write the trailer as it is without a card", TrailerCommand(r, key, key)});
        for (const Step& s : steps) {
            // A request that was not refused stops the remaining steps but not the rule: the card
            // still has to come back below.
            if (!why.empty())
                break;
            const Runner::Answer a = r.Raw("nocard-refuse", s.purpose, s.command);
            r.TailReadBack(a);
            why = Refusal(r, "nocard-refuse", a.exchange, ex, codes);
        }
    }
    std::vector<std::size_t> back;
    // Asked for even after a failed step, because the read below and the rest of the run need the
    // card.
    if (!r.MoveCard("nocard-refuse", CardMove::PutBack, back)) {
        ex.insert(ex.end(), back.begin(), back.end());
        // Both reasons are kept, joined by a semicolon, so the missing card does not hide a
        // request that was wrongly accepted.
        return Failed((why.empty() ? std::string() : why + "; ") + "the card did not come back",
                      ex);
    }
    ex.insert(ex.end(), back.begin(), back.end());
    if (why.empty())
        why = ReadsBack(r, "nocard-refuse", r.FirstValue(), ex);
    return Refusals(ex, codes, why);
}

// ---- the line
// ------------------------------------------------------------------------------------

bool Judged(const Exchange& e) {
    // Exchanges that were not sent, were cut off or expected no answer cannot show a missing or
    // late answer and are left out.
    return e.sent && !e.cut && e.expectAnswer;
}

// The first few of the exchanges that broke a rule, for its report.
std::vector<std::size_t> FirstOf(const std::vector<std::size_t>& bad) {
    // At most three, in the order of the run; an empty list gives an empty list.
    return {bad.begin(), bad.begin() + std::min<std::size_t>(bad.size(), 3)};
}

// Counts the answers that began and collects those with bytes ahead of the start byte. The indices
// refer to the full exchange list, so skipped entries still count in the numbering.
Verdict FrameStart(const Rule&, const std::vector<Exchange>& all) {
    std::vector<std::size_t> bad;
    std::size_t judged = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Exchange& e = all[i];
        if (!Judged(e) || !e.firstByteMs)
            continue;
        ++judged;
        if (e.bytesBeforeFrame > 0)
            bad.push_back(i);
    }
    if (judged == 0)
        return Skip("no answer to judge");
    if (bad.empty())
        return Passed(std::to_string(judged) + " answers, each starting with 0x02");
    // The first offender serves as the example in the message, and the count covers all of them.
    const Exchange& e = all[bad.front()];
    return Failed(std::to_string(bad.size()) + " of " + std::to_string(judged) +
                      " answers had bytes before their start byte (" +
                      std::to_string(e.bytesBeforeFrame) + " before the answer to " + e.purpose +
                      ")",
                  FirstOf(bad));
}

// Judges complete answers even where none was expected, so an answer to a request with wrong
// checksum digits counts here too.
Verdict FrameChecksum(const Rule&, const std::vector<Exchange>& all) {
    std::vector<std::size_t> bad;
    std::size_t judged = 0;
    std::size_t lower = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Exchange& e = all[i];
        if (!e.sent || e.cut || !e.complete)
            continue;
        ++judged;
        if (!e.checksumUpper) {
            bad.push_back(i);
            // Separates the right value in lowercase digits from a wrong value; both are bad, but
            // the message names the first kind.
            if (e.checksumRight)
                ++lower;
        }
    }
    if (judged == 0)
        return Skip("no complete answer to judge");
    if (bad.empty())
        return Passed(std::to_string(judged) + " answers with right uppercase checksums");
    return Failed(std::to_string(bad.size()) + " of " + std::to_string(judged) +
                      " answers with a bad checksum" +
                      (lower > 0 ? " (" + std::to_string(lower) +
                                       " of them the right value in "
                                       "lowercase digits)"
                                 : std::string()),
                  FirstOf(bad));
}

// Every answer as long as its command calls for; an answer that never ended (the link gave it up
// at its bound on the bytes) is too long whatever else it is.
Verdict FrameLength(const Rule&, const std::vector<Exchange>& all) {
    std::vector<std::size_t> bad;
    std::size_t judged = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Exchange& e = all[i];
        // A length of 0 marks a letter with no known answer length, and such an exchange is left
        // out.
        const std::size_t expected = ExpectedLength(e.letter);
        if (!e.sent || e.cut || expected == 0)
            continue;
        const bool unended = !e.unended.empty() && e.length > 0;
        // A broken or incomplete answer has no length worth judging and is left to the other line
        // rules. An unended one is judged all the same, because it is too long in any case.
        if (!unended && (!e.complete || !e.checksumRight))
            continue;
        ++judged;
        if (unended || e.length != expected)
            bad.push_back(i);
    }
    if (judged == 0)
        return Skip("no answer to judge");
    if (bad.empty())
        return Passed(std::to_string(judged) + " answers of the right length");
    const Exchange& e = all[bad.front()];
    const std::string letter(1, e.letter);
    // An unended answer has no final length to quote, so its reason is given in place of a byte
    // count.
    const std::string length =
        e.complete ? std::to_string(e.length) + " bytes to " + letter + ", " +
                         std::to_string(ExpectedLength(e.letter)) + " expected"
                   : "the answer to " + letter + " had no end: " + e.unended + ", " +
                         std::to_string(ExpectedLength(e.letter)) + " bytes expected";
    return Failed(std::to_string(bad.size()) + " of " + std::to_string(judged) +
                      " answers of the wrong length (" + length + ")",
                  FirstOf(bad));
}

// The worst value the rule measures over the exchanges, judged against its limits. A time the
// host may have stretched counts only as far as its verdict holds whatever the host did; one sent
// again is judged by its repeat. Where no sure measurement decides, the verdict is an error: the
// host was too busy to tell.
Verdict Worst(const Rule& rule, const std::vector<Exchange>& all, const char* what) {
    // Needs a rule with both a limit and a value function, since neither is tested before use.
    const Limit& limit = *rule.measured;
    std::optional<std::size_t> worst;
    // Starts below any time that can be measured, so that a worst value of 0 still selects an
    // exchange.
    double worstValue = -1;
    std::size_t judged = 0;
    std::optional<std::size_t> unsure;
    double unsureLate = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Exchange& e = all[i];
        const std::optional<double> v = rule.value(e);
        // No value means that the measure does not apply to this exchange; againIn marks one that
        // was sent again, and the repeat is judged in its place.
        if (!v || e.againIn)
            continue;
        const LateJudgement judgement = JudgeLate(limit, *v, HostLate(e));
        if (!judgement.Sure()) {
            // Of the unsure measurements the one with the greatest host delay is kept, as the
            // clearest example for the message.
            if (!unsure || HostLate(e) > unsureLate) {
                unsure = i;
                unsureLate = HostLate(e);
            }
            continue;
        }
        ++judged;
        if (*v > worstValue) {
            worstValue = *v;
            worst = i;
        }
    }
    // A sure failure stands whatever the unsure measurements were. A pass or a marginal result
    // does not, since an unsure one might have been worse, and the verdict becomes an error.
    const bool failed = worst && Judge(limit, worstValue) == Outcome::Fail;
    if (unsure && !failed) {
        Verdict v;
        v.outcome = Outcome::Error;
        v.message = "the host was too busy (" + Ms(unsureLate) + " late) to time the answer to: " +
                    all[*unsure].purpose;
        v.measured = v.message;
        v.exchanges = {*unsure};
        return v;
    }
    if (judged == 0)
        return Skip("no answer to judge");
    // `worst` is set whenever something was judged, because any judged time is above the starting
    // -1.
    const Exchange& e = all[*worst];
    const std::string measured =
        std::string(what) + " " + Amount(limit, worstValue) + " (" + e.purpose + ")";
    switch (Judge(limit, worstValue)) {
        case Outcome::Fail:
            return Failed(measured + " > " + Amount(limit, limit.fail), {*worst}, measured);
        case Outcome::Marginal: {
            // Starts from a pass to fill in the measured text and the exchange, then changes the
            // outcome and adds the message.
            Verdict v = Passed(measured, {*worst});
            v.outcome = Outcome::Marginal;
            v.message = measured + " > " + Amount(limit, limit.marginal) + ", within the limit of " +
                        Amount(limit, limit.fail);
            return v;
        }
        default:
            return Passed(measured, {*worst});
    }
}

std::optional<double> FirstByte(const Exchange& e) {
    return Judged(e) ? e.firstByteMs : std::nullopt;
}

// Any received byte is enough, even in an answer that was not expected or did not complete.
std::optional<double> Gap(const Exchange& e) {
    return e.sent && !e.cut && e.length > 0 ? std::optional<double>(e.maxGapMs) : std::nullopt;
}

std::optional<double> BeyondWireTime(const Exchange& e) {
    if (!e.sent || e.cut || !e.answerMs)
        return std::nullopt;
    // Takes off one byte time fewer than there are bytes, 12 for an answer of 13, and holds a
    // small negative rest at 0. The length is unsigned, so answerMs may be present only with at
    // least one byte.
    return std::max(0.0, *e.answerMs - static_cast<double>(e.length - 1) * kByteMs);
}

Verdict TimeFirstByte(const Rule& rule, const std::vector<Exchange>& all) {
    // An answer that never came is the worst of all, unless the host stalled while it waited.
    for (std::size_t i = 0; i < all.size(); ++i) {
        // This pass over the whole run comes first, so one answer that is surely missing decides
        // the rule even if an earlier exchange was unsure.
        const Exchange& e = all[i];
        if (Judged(e) && !e.firstByteMs && !e.hostUnsure && !e.againIn)
            return Failed("no byte within " + Amount(*rule.measured, rule.measured->fail) +
                              " of the request (" + e.purpose + ")",
                          {i});
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The sure cases have already returned above, so what matches here is a missing answer
        // during a host delay. Worst would pass over it, as it has no first byte to measure.
        const Exchange& e = all[i];
        if (Judged(e) && !e.firstByteMs && !e.againIn) {
            Verdict v;
            v.outcome = Outcome::Error;
            v.message = "the host was too busy (" + Ms(e.hostLateMs) +
                        " late) to tell whether the reader answered " + e.purpose;
            v.measured = v.message;
            v.exchanges = {i};
            return v;
        }
    }
    return Worst(rule, all, "slowest first byte");
}

// The gap itself comes from the value function that the table pairs with this rule; Worst calls it
// for each exchange.
Verdict TimeGap(const Rule& rule, const std::vector<Exchange>& all) {
    return Worst(rule, all, "longest gap");
}

Verdict TimeRate(const Rule& rule, const std::vector<Exchange>& all) {
    return Worst(rule, all, "slowest answer beyond its time on the wire:");
}

// No byte outside an answer: what came before the run's first request was on the line before the
// run, and is not the reader's.
Verdict TimeQuiet(const Rule& rule, const std::vector<Exchange>& all) {
    std::size_t stray = 0;
    std::vector<std::size_t> where;
    std::size_t watched = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Exchange& e = all[i];
        // These exchanges are not counted as watched either, so a run with nothing else is skipped
        // instead of passed.
        if (e.cut || e.firstOnThePort)
            continue;
        ++watched;
        if (e.strayBefore > 0) {
            stray += e.strayBefore;
            // The sum takes in all stray bytes, while the report points at the first three places.
            if (where.size() < 3)
                where.push_back(i);
        }
    }
    if (watched == 0)
        return Skip("no exchange to judge");
    const Limit& limit = *rule.measured;
    // The limit is 0, so a single stray byte over the whole run fails the rule. Failing also means
    // that `where` has an entry, which the message below relies on.
    if (Judge(limit, static_cast<double>(stray)) == Outcome::Pass)
        return Passed("no byte outside an answer (" + std::to_string(watched) +
                      " quiet lines of " + std::to_string(kQuietLine.count()) + " ms)");
    return Failed(Amount(limit, static_cast<double>(stray)) +
                      " outside any answer, the first before: " + all[where.front()].purpose,
                  where);
}

// The failing limit comes first, then the marginal one, then the unit and the words that LimitText
// adds. A value has to exceed a limit to count against it.
constexpr Limit kFirstByteLimit{300, 150, Unit::Ms, "after the request"};
constexpr Limit kGapLimit{300, 150, Unit::Ms, "between two bytes of an answer"};
constexpr Limit kRateLimit{100, 50, Unit::Ms, "beyond the answer's time on the wire at 115200 baud"};
// Both limits are equal, so this one has no marginal band.
constexpr Limit kQuietLimit{0, 0, Unit::Bytes, "outside any answer"};

// The order carries meaning: value-limit-min leaves the value that refuse-bad-checksum expects,
// value-restored must come before the key rules, key-write before the two that follow it, and
// nocard-ident before nocard-refuse. The ids are repeated as literals in the functions above, so a
// renamed rule has to be changed in both places. Rules with a limit leave their pass text empty,
// because LimitText builds it.
constexpr Rule kRules[] = {
    {"ident-serial", "identification", Kind::Gate, "S", "13 bytes, checksum valid", {},
     IdentSerial},
    {"ident-version", "identification", Kind::Gate, "V", "21 bytes, checksum valid", {},
     IdentVersion},
    {"frame-start", "framing", Kind::Line, "every request of the run",
     "no byte before the start byte", {}, nullptr, FrameStart},
    {"frame-checksum", "framing", Kind::Line, "every request of the run",
     "0x02 XOR payload, uppercase hex", {}, nullptr, FrameChecksum},
    {"frame-length", "framing", Kind::Line, "every request of the run",
     "S 13, V 21, J/K/L/M 15, I 39 bytes", {}, nullptr, FrameLength},
    {"time-first-byte", "timing", Kind::Line, "every request of the run", {}, kFirstByteLimit,
     nullptr, TimeFirstByte, FirstByte},
    {"time-gap", "timing", Kind::Line, "every request of the run", {}, kGapLimit, nullptr, TimeGap,
     Gap},
    {"time-rate", "timing", Kind::Line, "every request of the run", {}, kRateLimit, nullptr,
     TimeRate, BeyondWireTime},
    {"time-quiet", "timing", Kind::Line, "every request of the run", {}, kQuietLimit, nullptr,
     TimeQuiet},
    {"card-precheck", "card", Kind::Card, "J60 key A, block B", "status 00, 15 bytes", {},
     CardPrecheck},
    {"refuse-wrong-key", "refusals", Kind::Card, "J60 wrong key A, block B; then J60 key A",
     "status other than 00", {}, RefuseWrongKey},
    {"refuse-beyond-sector", "refusals", Kind::Card, "J60 key A, address 100 (block 16 of 39)",
     "status other than 00", {}, RefuseBeyondSector},
    {"refuse-malformed", "refusals", Kind::Card,
     "J60 with a G in the key, an 11-digit key, a 1-digit address, a G in the address",
     "status other than 00", {}, RefuseMalformed},
    {"refuse-not-value", "refusals", Kind::Card, "J60 key A, block 00", "status other than 00", {},
     RefuseNotValue},
    {"refuse-trailer-value", "refusals", Kind::Card, "J60 key A, the sector trailer",
     "status other than 00", {}, RefuseTrailerValue},
    {"value-write-read", "values", Kind::Changes,
     "K60 then J60 with 0, 1, -1, 1000, 0x12345678, 2147483647, -2147483648", "the value written",
     {}, ValueWriteRead},
    {"value-increment", "values", Kind::Changes, "K60 -3; L60 5; L60 0x12345678; J60 after each",
     "the sums", {}, ValueIncrement},
    {"value-decrement", "values", Kind::Changes, "K60 2; M60 4; M60 0x7FFFFFFE; J60 after each",
     "the differences", {}, ValueDecrement},
    {"value-limit-max", "values", Kind::Changes, "K60 2147483647; L60 1; J60",
     "status other than 00", {}, ValueLimitMax},
    {"value-limit-min", "values", Kind::Changes, "K60 -2147483648; M60 1; J60",
     "status other than 00", {}, ValueLimitMin},
    {"refuse-bad-checksum", "refusals", Kind::Changes, "K60 0 with wrong checksum digits; J60",
     "no status 00", {}, RefuseBadChecksum},
    {"value-restored", "values", Kind::Changes, "K60 first value; J60", "the first value", {},
     ValueRestored},
    {"key-wrong-refused", "key", Kind::Key, "I60 wrong key A, trailer, key A, declared tail",
     "status other than 00", {}, KeyWrongRefused},
    {"key-write", "key", Kind::Key, "I60 key A, trailer, test key, declared tail",
     "the declared tail read back", {}, KeyWrite},
    {"key-old-refused", "key", Kind::Key, "J60 key A; J60 test key", "status other than 00", {},
     KeyOldRefused},
    {"key-restore", "key", Kind::Key, "I60 test key, trailer, key A, declared tail; J60 both",
     "status other than 00", {}, KeyRestore},
    {"nocard-ident", "nocard", Kind::NoCard, "S and V with the card lifted", "13 and 21 bytes", {},
     NoCardIdent},
    {"nocard-refuse", "nocard", Kind::NoCard,
     "J60, K60 first value, L60 0, M60 0 (and I60 as it is) without a card; J60 once back",
     "status other than 00", {}, NoCardRefuse},
    {"ident-stable", "identification", Kind::Final, "S at the end", "the same 8 characters", {},
     IdentStable},
};

// Kept out of the table, so Rules() and RuleNamed() do not return it. It has no function of its
// own, so its verdict must come from whoever uses it.
constexpr Rule kTeardown = {"card-restored", "card", Kind::Final,
                            "J60 key A (writes back what is needed)", "checked back as found",
                            {}, nullptr, nullptr, nullptr};

}  // namespace

// A value equal to a limit is still within it: with 300 and 150, 300 is marginal and 150 passes.
// The failing limit is tested first, as a value above it is above the marginal one too.
Outcome Judge(const Limit& limit, double value) {
    if (value > limit.fail)
        return Outcome::Fail;
    if (value > limit.marginal)
        return Outcome::Marginal;
    return Outcome::Pass;
}

// Byte counts arrive as double because limits share one type; the cast drops any fraction, and 1
// takes the singular.
std::string Amount(const Limit& limit, double value) {
    if (limit.unit == Unit::Bytes) {
        const auto bytes = static_cast<long long>(value);
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    return Ms(value);
}

// Rules without a limit give their fixed text. The others are put together from the limit: the
// quiet limit reads "0 bytes outside any answer", and the marginal part is added only where that
// limit is lower than the failing one.
std::string LimitText(const Rule& rule) {
    if (!rule.measured)
        return std::string(rule.passes);
    const Limit& l = *rule.measured;
    std::string text = Amount(l, l.fail) + " " + std::string(l.of);
    if (l.marginal < l.fail)
        text += " (marginal above " + Amount(l, l.marginal) + ")";
    return text;
}

double HostLate(const Exchange& e) {
    // Within this a scheduler keeps a thread waiting on any host; it changes no verdict.
    constexpr double kOrdinaryJitterMs = 5;
    // A delay of up to 5 ms counts as none, but a longer one counts in full: 6 ms gives 6, not 1.
    return e.hostLateMs <= kOrdinaryJitterMs ? 0 : e.hostLateMs;
}

// Judges the value as measured and again with the whole host delay taken off, never below 0.
// Against 300 and 150, a value of 320 with 40 ms of delay is a failure or, at 280, marginal, so it
// is unsure; 400 with the same delay fails both ways.
LateJudgement JudgeLate(const Limit& limit, double value, double lateMs) {
    return {Judge(limit, value), Judge(limit, std::max(0.0, value - lateMs))};
}

const Rule& TeardownRule() {
    return kTeardown;
}

// The names are indexed by the enum's number, so they must stay in its order, and a new outcome
// needs a name here or the lookup runs past the array.
const char* OutcomeName(Outcome outcome) {
    static constexpr const char* kNames[] = {"pass", "marginal", "fail", "skipped", "error"};
    return kNames[static_cast<int>(outcome)];
}

// The span refers to a constant array with static storage, so it and pointers into it stay valid
// for the whole program.
std::span<const Rule> Rules() {
    return kRules;
}

// Finds a rule by its exact id and returns null for an unknown one, which a caller has to test.
const Rule* RuleNamed(std::string_view id) {
    for (const Rule& r : kRules) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

}  // namespace torven::qualify
