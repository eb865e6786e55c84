/*
 * Runs the reader operations behind the window's buttons and keeps a record of how each one went.
 * BeginFrame resets record_, then AddStatus and the Because functions fill it while the operation
 * talks to the reader through link_. The value operations and the key write finish through
 * EndFrame or ConversionFailed, whereas Link has its own ending; these endings pass the record to
 * the listener before the window is enabled again. The port opened is the one in portNumber_,
 * which a link, the settings store or UsePort sets beforehand. RunHandler wraps all this for click
 * handlers and turns exceptions into outcomes.
 */
#include "app/operations.h"

#include <algorithm>
#include <cctype>

#include "app/settings_store.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "serial/link.h"

namespace torven {

namespace {

// A MIFARE Classic key is six bytes, so twelve hexadecimal digits.
constexpr std::size_t kKeyDigits = 12;

std::string ResultLine(std::string_view caption, std::string_view value) {
    std::string line(caption);
    line += " = [ ";
    line += value;
    line += " ] ..... OK";
    return line;
}

// Pads with one leading zero: 3 gives "03", 15 stays "15".
std::string TwoDigits(int number) {
    std::string text = std::to_string(number);
    return text.size() < 2 ? "0" + text : text;
}

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which a
// plain char above 127 can have.
std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The entry as the window labels it.
const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::Sector:
            return "Sector";
        case Entry::Block:
            return "Block";
        case Entry::WriteValue:
            return "Write Value";
        case Entry::IncValue:
            return "Increment Value";
        case Entry::DecValue:
            return "Decrement Value";
        case Entry::KeyA:
            return "Load Key";
        case Entry::NewKeyA:
            return "Write key to card";
        case Entry::KeySector:
            return "Sector of the key write";
    }
    return "";
}

// Maps a failure of the exchange itself, where no frame came back to examine; None maps to
// Cause::None.
Cause CauseOf(ExchangeFailure failure) {
    switch (failure) {
        case ExchangeFailure::None:
            break;
        case ExchangeFailure::NoAnswer:
            return Cause::NoAnswer;
        case ExchangeFailure::BadChecksum:
            return Cause::BadChecksum;
        case ExchangeFailure::DeviceLost:
            return Cause::DeviceLost;
        case ExchangeFailure::NotOpen:
            return Cause::PortNotOpen;
        case ExchangeFailure::NotSent:
            return Cause::NotSent;
    }
    return Cause::None;
}

// Maps a fault found in a frame that did arrive. NoFrame yields no cause here, since
// BecauseOfTheAnswer takes that case from the link's own failure instead.
Cause CauseOf(ResponseCheck check) {
    switch (check) {
        case ResponseCheck::WrongLength:
            return Cause::Length;
        case ResponseCheck::BadStatus:
            return Cause::Status;
        case ResponseCheck::TailMismatch:
            return Cause::KeyNotWrittenBack;
        case ResponseCheck::ValueNotHex:
            return Cause::ValueNotHex;
        case ResponseCheck::Ok:
        case ResponseCheck::NoFrame:
            break;
    }
    return Cause::None;
}

// Picks the field that holds the command's number. A read has none, and Value asks only for the
// other commands, so the final return is just a fallback.
Entry ValueEntry(ValueCommand command) {
    switch (command) {
        case ValueCommand::Write:
            return Entry::WriteValue;
        case ValueCommand::Increment:
            return Entry::IncValue;
        case ValueCommand::Decrement:
            return Entry::DecValue;
        case ValueCommand::Read:
            break;
    }
    return Entry::WriteValue;
}

}  // namespace

// The codes are compared as unsigned, so a last byte above 127, as in UTF-8 text, counts as higher
// than "." and gets one. "Failed" becomes "Failed.", while "Failed." and "Failed!" stay as they
// are, "!" having a lower code.
std::string ErrorDisplayText(std::string_view message) {
    std::string text(message);
    if (!text.empty() &&
        static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text += '.';
    }
    return text;
}

namespace {

// The status line of a refused key write, naming the field; empty when the three keys are fine.
std::string KeyRefusal(std::string_view keyA, std::string_view newKeyA, std::string_view keyB) {
    const struct {
        std::string_view key;
        const char* name;
    } keys[] = {{keyA, "Key A"}, {newKeyA, "New key A"}, {keyB, "Key B (setting Keys/KeyB)"}};
    // The first malformed key in the order key A, new key A, key B is the one named, even when
    // several are wrong.
    for (const auto& k : keys) {
        if (!IsHexDigits(k.key, kKeyDigits)) {
            return std::string(k.name) + " must be 12 hexadecimal digits";
        }
    }
    return {};
}

}  // namespace

ReaderOperations::ReaderOperations(OperationHost& host, SerialLink& link, SettingsStore& store)
    : host_(host), link_(link), store_(store) {}

void ReaderOperations::LoadCommPort() {
    portNumber_ = store_.LoadCommPort();
}

void ReaderOperations::SaveCommPort() {
    store_.SaveCommPort(portNumber_);
}

void ReaderOperations::Close() {
    link_.CloseCommPort();
}

// Both clocks are read here: the steady one measures the duration, unaffected by changes of the
// system time, and the system one dates the record. The fresh record keeps sector, value or cause
// of the previous operation from leaking into this one. Link is left out of the disabling because
// it has already disabled the window itself.
void ReaderOperations::BeginFrame(Operation operation) {
    started_ = std::chrono::steady_clock::now();
    record_ = OperationRecord{};
    record_.time = std::chrono::system_clock::now();
    record_.operation = operation;
    if (operation != Operation::Link)
        host_.SetWindowEnabled(false);
    host_.ClearStatus();
}

// The window gets the line itself, the record the masked text where one is given; this is how a
// new key A stays out of the record.
void ReaderOperations::AddStatus(const std::string& line, const std::string& recorded) {
    host_.AddStatus(line);
    record_.lines.push_back(recorded.empty() ? line : recorded);
}

// Completes the record and hands it over, so the status lines and the cause must be in place
// before the call. The duration is taken before the listener runs and before the beep, so neither
// counts in it. A success clears any cause noted on the way.
void ReaderOperations::Record(bool succeeded, OperationFailure failure) {
    record_.port = portNumber_;
    record_.device = link_.Hooks().devicePath(portNumber_);
    record_.failure = succeeded ? OperationFailure::None : failure;
    if (succeeded)
        Because(Cause::None, {});
    record_.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
            .count();
    if (recordListener_)
        recordListener_(record_);
}

void ReaderOperations::Because(Cause cause, std::string reason) {
    record_.cause = cause;
    record_.reason = std::move(reason);
}

// Reads the link's state of the last exchange, so it has to run before another exchange is made.
// Only a request that could not be sent carries the system's message, which goes both into the
// reason and into the record's message.
void ReaderOperations::BecauseOfTheExchange() {
    const ExchangeFailure failure = link_.LastExchangeFailure();
    std::string reason = ExchangeFailureText(failure);
    if (failure == ExchangeFailure::NotSent) {
        record_.message = link_.LastOsMessage();
        reason += ": " + record_.message;
    }
    Because(CauseOf(failure), std::move(reason));
}

// Does nothing for ResponseCheck::Ok, so Value can call it before it looks at the result.
void ReaderOperations::BecauseOfTheAnswer(ResponseCheck check, const std::string& reason) {
    if (check == ResponseCheck::NoFrame)
        BecauseOfTheExchange();
    else if (check != ResponseCheck::Ok)
        Because(CauseOf(check), reason);
}

// The system's message is joined on only when there is one, so the reason never ends in a bare
// colon.
void ReaderOperations::BecauseOfThePort() {
    record_.message = link_.LastOsMessage();
    std::string reason = PortErrorName(link_.LastPortError());
    if (const std::string os = link_.LastOsMessage(); !os.empty())
        reason += ": " + os;
    Because(Cause::Port, std::move(reason));
}

// The window stays disabled until the tone has sounded, since Beep returns only then; clicks
// cannot start a second operation in between.
OperationOutcome ReaderOperations::EndFrame(bool succeeded, OperationFailure failure) {
    host_.ProcessMessages();
    Record(succeeded, failure);
    host_.Beep(succeeded ? kBeepSuccessHz : kBeepFailureHz, kBeepMs);
    host_.SetWindowEnabled(true);
    return {succeeded, std::nullopt, succeeded ? OperationFailure::None : failure};
}

// Besides returning nothing, a failed conversion notes the cause with the entry's name, so callers
// only need to pass the message on to ConversionFailed.
std::optional<std::int32_t> ReaderOperations::EntryNumber(Entry entry,
                                                          std::string& conversionError) {
    const std::string text = host_.EntryText(entry);
    const auto value = StrToInt(text);
    if (!value) {
        conversionError = InvalidIntegerMessage(text);
        Because(Cause::Entry, std::string(EntryName(entry)) + ": " + conversionError);
    }
    return value;
}

// Ends the frame without a beep or a status line, because the caller shows the message in the
// error display. The record gets the text as that display shows it, with its final dot, while the
// outcome carries the raw message.
OperationOutcome ReaderOperations::ConversionFailed(std::string message, OperationFailure failure) {
    record_.message = ErrorDisplayText(message);
    Record(false, failure);
    host_.SetWindowEnabled(true);
    return {false, std::move(message), failure};
}

OperationOutcome ReaderOperations::PortFailed(const std::string& line) {
    AddStatus(line);
    BecauseOfThePort();
    return EndFrame(false, OperationFailure::Port);
}

OperationOutcome ReaderOperations::Run(Operation operation) {
    switch (operation) {
        case Operation::Link:
            return Link();
        case Operation::Read:
            return Value(ValueCommand::Read);
        case Operation::Write:
            return Value(ValueCommand::Write);
        case Operation::Increment:
            return Value(ValueCommand::Increment);
        case Operation::Decrement:
            return Value(ValueCommand::Decrement);
        case Operation::WriteKey:
            return WriteKey();
    }
    return {};
}

// Any exception is reported as a reader failure with its text in conversionError.
OperationOutcome ReaderOperations::RunHandler(Operation operation) {
    OperationOutcome outcome;
    try {
        outcome = Run(operation);
    } catch (const std::exception& e) {
        outcome = {false, e.what(), OperationFailure::Reader};
    } catch (...) {
        // The message is empty but present, so conversionError still tests true and the window is
        // restored below.
        outcome = {false, std::string(), OperationFailure::Reader};
    }
    if (outcome.conversionError) {
        // Whatever stopped the operation, the window takes input again before the display shows.
        host_.SetWindowEnabled(true);
        host_.SetHourglassCursor(false);
    }
    return outcome;
}

OperationOutcome ReaderOperations::Link() {
    bool succeeded = false;
    OperationFailure failure = OperationFailure::Reader;
    host_.SetHourglassCursor(true);
    host_.SetWindowEnabled(false);
    BeginFrame(Operation::Link);
    // The buttons come back only after the reader has answered with its serial number, so a failed
    // link leaves them disabled.
    host_.SetOperationButtonsEnabled(false);
    host_.ProcessMessages();

    // List positions start at 0 and port numbers at 1: the first entry is port 1, and no selection
    // (-1) gives port 0. The number is kept even if the link fails, but stored in the settings
    // only on success.
    portNumber_ = host_.PortListIndex() + 1;
    if (link_.OpenCommPort(portNumber_, kLineSettings)) {
        host_.Sleep(kSettleMs);
        const std::string port = std::to_string(portNumber_);
        AddStatus("Link Device COM Port = [ " + port + " ]");
        host_.ProcessMessages();
        if (!link_.TransactFrame("S")) {
            BecauseOfTheExchange();
        } else if (link_.RxLength() != kSerialResponseLength) {
            Because(Cause::Length, LengthReason(link_.RxLength(), kSerialResponseLength));
        } else {
            const std::string serial(ResponseField(link_.ResponseText(), 3, 8));
            AddStatus("Link Device COM Port = [ " + port + " ] ..... OK");
            AddStatus(ResultLine("Reader S/N", serial));
            // The version is extra: without an answer its line is left out and the link still
            // succeeds.
            if (link_.TransactFrame("V")) {
                AddStatus(ResultLine("Reader Version", ResponseField(link_.ResponseText(), 3, 16)));
            }
            host_.SetOperationButtonsEnabled(true);
            SaveCommPort();
            succeeded = true;
        }
    } else {
        failure = OperationFailure::Port;
        BecauseOfThePort();
    }

    // The error line is added before Record, so that the listener sees it among the record's
    // lines.
    host_.ProcessMessages();
    if (!succeeded)
        AddStatus("Error!");
    Record(succeeded, failure);
    host_.Beep(succeeded ? kBeepSuccessHz : kBeepFailureHz, kBeepMs);
    host_.SetWindowEnabled(true);
    host_.SetHourglassCursor(false);
    return {succeeded, std::nullopt, succeeded ? OperationFailure::None : failure};
}

// Opens the port before it reads any entry, so a port failure is reported ahead of a bad number.
// Sector, block and operand go into the record as soon as each is converted, so a later failure
// still shows what was known.
OperationOutcome ReaderOperations::Value(ValueCommand command) {
    static constexpr Operation kOperations[] = {Operation::Read, Operation::Write,
                                                Operation::Increment, Operation::Decrement};
    BeginFrame(kOperations[command == ValueCommand::Read        ? 0
                           : command == ValueCommand::Write     ? 1
                           : command == ValueCommand::Increment ? 2
                                                                : 3]);
    host_.ProcessMessages();

    if (!link_.OpenCommPort(portNumber_, kLineSettings))
        return PortFailed("Open COM Port = [ " + std::to_string(portNumber_) + " ] ..... Err");
    host_.Sleep(kSettleMs);

    std::string conversionError;
    const auto sector = EntryNumber(Entry::Sector, conversionError);
    if (!sector)
        return ConversionFailed(conversionError);
    sectorNumber_ = *sector;
    record_.sector = sectorNumber_;
    const auto block = EntryNumber(Entry::Block, conversionError);
    if (!block)
        return ConversionFailed(conversionError);
    blockNumber_ = *block;
    record_.block = blockNumber_;
    const int address = BlockAddress(sectorNumber_, blockNumber_);
    blockAddressHex_ = IntToHex(address, 2);

    // A value written into a sector trailer would replace its keys and access bits and lock the
    // sector for good; the card would not refuse it, so the tool does.
    if (command == ValueCommand::Write && address >= 0 && address < kBlockCount &&
        IsTrailerBlock(address)) {
        // Named from the address itself: a block number beyond its sector's end lands in the
        // trailer of a later sector.
        const int trailerSector = SectorOfBlock(address);
        // On a MIFARE Classic card, address 7 is the last of the four blocks of sector 1, so the
        // line reads "Block 03 of sector 01", whatever sector was entered.
        const std::string refusal =
            "Block " + TwoDigits(address - FirstBlockOfSector(trailerSector)) + " of sector " +
            TwoDigits(trailerSector) + " is the sector trailer: value write refused";
        AddStatus(refusal);
        Because(Cause::Refused, refusal);
        return EndFrame(false, OperationFailure::Refused);
    }

    std::string valueHex;
    // A read carries no number, so its command is built with an empty value.
    if (command != ValueCommand::Read) {
        const auto value = EntryNumber(ValueEntry(command), conversionError);
        if (!value)
            return ConversionFailed(conversionError);
        record_.operand = *value;
        valueHex = IntToHex(*value, 8);
    }
    const std::string key = host_.EntryText(Entry::KeyA);
    const std::string text = BuildValueCommand(command, key, blockAddressHex_, valueHex);

    const bool exchanged = link_.TransactFrame(text);
    const ValueExamination exam =
        ExamineValueResponse(exchanged, link_.ResponseText(), link_.RxLength());
    BecauseOfTheAnswer(exam.check, exam.reason);
    // An unreadable value field takes the conversion path, with no beep and no "Error!" line, but
    // counts as the reader's failure, not an entry's.
    if (exam.check == ResponseCheck::ValueNotHex)
        return ConversionFailed(exam.conversionError, OperationFailure::Reader);
    if (exam.check != ResponseCheck::Ok) {
        AddStatus("Error!");
        return EndFrame(false);
    }
    std::string decimal = std::to_string(exam.value);
    // The value goes through the window's field and is read back, so the status line shows what
    // the field holds.
    if (command == ValueCommand::Read) {
        host_.SetReadValueText(decimal);
        decimal = host_.ReadValueText();
    }
    record_.value = exam.value;
    AddStatus(ResultLine("Value", decimal));
    return EndFrame(true);
}

// Checks the sector and all three keys before the port is opened, so a refused write sends nothing
// to the reader.
OperationOutcome ReaderOperations::WriteKey() {
    BeginFrame(Operation::WriteKey);
    host_.ProcessMessages();

    std::string conversionError;
    const auto sector = EntryNumber(Entry::KeySector, conversionError);
    if (!sector)
        return ConversionFailed(conversionError);
    sectorNumber_ = *sector;
    record_.sector = sectorNumber_;
    blockAddressHex_ = IntToHex(TrailerAddress(sectorNumber_), 2);

    // A trailer written from a malformed key can lock the sector for good: such keys are refused
    // before the port is asked for.
    const std::string keyA = host_.EntryText(Entry::KeyA);
    const std::string newKeyA = host_.EntryText(Entry::NewKeyA);
    const std::string keyB = store_.KeyB();
    if (std::string refusal = KeyRefusal(keyA, newKeyA, keyB); !refusal.empty()) {
        AddStatus(refusal);
        Because(Cause::Refused, refusal);
        return EndFrame(false, OperationFailure::Refused);
    }
    // The tail is kept because the answer is compared with it below; a difference means the key
    // was not written back.
    trailerTail_ = MakeTrailerTail(UpperCase(keyB));
    const std::string text = BuildTrailerCommand(keyA, blockAddressHex_, newKeyA, trailerTail_);

    if (!link_.OpenCommPort(portNumber_, kLineSettings))
        return PortFailed("Open COM Port [ " + std::to_string(portNumber_) + " ] Error!");
    host_.Sleep(kSettleMs);
    const bool exchanged = link_.TransactFrame(text);
    const TrailerExamination exam =
        ExamineTrailerResponse(exchanged, link_.ResponseText(), link_.RxLength(), trailerTail_);
    if (exam.check != ResponseCheck::Ok) {
        BecauseOfTheAnswer(exam.check, exam.reason);
        AddStatus("Error!");
        return EndFrame(false);
    }
    // The record never holds a key: the new key A shows as stars there.
    AddStatus(ResultLine("Write Key Data", newKeyA),
              ResultLine("Write Key Data", std::string(newKeyA.size(), '*')));
    return EndFrame(true);
}

}  // namespace torven
