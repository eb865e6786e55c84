/*
 * Runs one operation at a time against the reader and returns the record of it. Run starts a fresh
 * record and hands over to LinkToReader, ValueOperation or KeyWrite, which open the port, let it
 * settle, exchange frames through link_ and have the answers examined. On the way AddStatus and
 * the Because methods write into the shared record_, and each path ends in End, which settles the
 * failure, takes the duration and returns a copy. While the link waits it calls back through the
 * hooks set in HooksForLink, so that a cancel and the trace reach the operation under way. A
 * cancel outlives its operation and holds until Resume.
 */
#include "session/reader_session.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "session/settings_store.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"

namespace torven {

namespace {

std::string ResultLine(std::string_view caption, std::string_view value) {
    std::string line(caption);
    line += " = [ ";
    line += value;
    line += " ] ..... OK";
    return line;
}

// Pads to two characters at least: 3 gives "03", 15 stays "15".
std::string TwoDigits(int number) {
    std::string text = std::to_string(number);
    return text.size() < 2 ? "0" + text : text;
}

std::string UpperCase(std::string text) {
    // The lambda takes an unsigned char because std::toupper is undefined for negative values
    // other than EOF, which a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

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
        case ExchangeFailure::NoFrameInBytes:
            return Cause::NoFrameInBytes;
        case ExchangeFailure::NoFrameInTime:
            return Cause::NoFrameInTime;
    }
    return Cause::None;
}

// Ok needs no cause, and NoFrame has none of its own: BecauseOfTheAnswer takes that one from the
// exchange failure instead of coming here.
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

// The status line of a refused key write, naming the field; empty when the three keys are fine.
std::string KeyRefusal(std::string_view keyA, std::string_view newKeyA, std::string_view keyB) {
    const struct {
        std::string_view key;
        const char* name;
    } keys[] = {{keyA, "Key A"}, {newKeyA, "New key A"}, {keyB, "Key B (setting Keys/KeyB)"}};
    // The keys are checked in the order of the table and the first malformed one is named, so two
    // bad keys are reported one at a time.
    for (const auto& k : keys) {
        if (!IsHexDigits(k.key, kKeyDigits))
            return std::string(k.name) + " must be 12 hexadecimal digits";
    }
    return {};
}

}  // namespace

// hooks_ is declared before link_ and is therefore built when HooksForLink runs. The lambdas made
// there capture this and use members declared after link_, such as mask_ and record_, so they may
// be called only once the constructor is done. The captured this is also why a session cannot be
// copied.
ReaderSession::ReaderSession(SettingsStore& store, SessionHooks hooks, LinkHooks link)
    : store_(store), hooks_(std::move(hooks)), link_(HooksForLink(std::move(link))) {}

ReaderSession::~ReaderSession() = default;

LinkHooks ReaderSession::HooksForLink(LinkHooks link) {
    // The number the link passes is ignored. Device decides, so a mapped port number and a device
    // named directly are opened the same way.
    link.devicePath = [this](int) { return Device(); };
    // A cancel ends the exchange that waits: the link finds its port closed, and no request goes
    // out after it.
    link.processMessages = [this] {
        // The hook runs before the poll, so a cancel made while the window processes its messages
        // closes the port within this same call.
        if (hooks_.processMessages)
            hooks_.processMessages();
        if (PollCancel())
            link_.CloseCommPort();
    };
    link.stopRequested = [this] { return PollCancel(); };
    link.notice = [this](const std::string& notice) {
        if (hooks_.notice)
            hooks_.notice(notice);
    };
    link.trace = [this](LinkTrace kind, std::string_view bytes) {
        // The bytes are masked before anything else sees them, so the hook and the record get the
        // same masked copy. The mask is applied even when nothing is being recorded, and so sees
        // every piece in order.
        TracedBytes traced{std::chrono::system_clock::now(), kind, mask_(kind, bytes)};
        if (hooks_.trace)
            hooks_.trace(traced);
        // Traffic outside an operation, such as that of Send, reaches the trace hook but belongs
        // to no record.
        if (!recording_)
            return;
        // The first kMaxTraced pieces are kept and the later ones only counted: 70 pieces leave 64
        // in traced and 6 in tracedOmitted.
        if (record_.traced.size() < OperationRecord::kMaxTraced)
            record_.traced.push_back(std::move(traced));
        else
            ++record_.tracedOmitted;
    };
    return link;
}

void ReaderSession::UsePort(std::int32_t number) {
    portNumber_ = number;
    // An empty device_ is what selects the port number: Device, PortLine and LinkToReader all test
    // for it.
    device_.clear();
}

void ReaderSession::UseStoredPort() {
    UsePort(store_.LoadCommPort());
}

void ReaderSession::UseDevice(std::string device) {
    // Zero stands for "no COM port number" in the record, and RecordJson writes it as null.
    portNumber_ = 0;
    device_ = std::move(device);
}

std::string ReaderSession::Device() const {
    return device_.empty() ? store_.DevicePath(portNumber_) : DeviceFromName(device_);
}

void ReaderSession::Close() {
    link_.CloseCommPort();
}

bool ReaderSession::PollCancel() {
    // The hook is asked only while no cancel is set, so a later false from it cannot take a cancel
    // back.
    if (!cancelled_ && hooks_.cancelRequested && hooks_.cancelRequested())
        Cancel();
    return cancelled_;
}

void ReaderSession::Begin(Operation operation) {
    // The duration is measured on the steady clock, which does not jump when the system time is
    // set. The record's own time is a calendar time and needs the system clock.
    started_ = std::chrono::steady_clock::now();
    record_ = OperationRecord{};
    record_.time = std::chrono::system_clock::now();
    record_.operation = operation;
    // cancelled_ is left as it is, so a cancel made between two operations still stops the next
    // one in Run.
    recording_ = true;
}

void ReaderSession::AddStatus(const std::string& line, const std::string& recorded) {
    if (hooks_.statusLine)
        hooks_.statusLine(line);
    // An empty second text means the line holds nothing to hide and is recorded as it was shown.
    record_.lines.push_back(recorded.empty() ? line : recorded);
}

void ReaderSession::Because(Cause cause, std::string reason) {
    record_.cause = cause;
    record_.reason = std::move(reason);
}

void ReaderSession::BecauseOfTheExchange() {
    // This reads the link's last failure, so it has to be called before another exchange replaces
    // it.
    const ExchangeFailure failure = link_.LastExchangeFailure();
    std::string reason = ExchangeFailureText(failure);
    // A device that went away, or a request that could not be sent, says how, in the system's
    // words.
    if (failure == ExchangeFailure::DeviceLost || failure == ExchangeFailure::NotSent)
        record_.message = link_.LastOsMessage();
    if (failure == ExchangeFailure::NotSent)
        reason += ": " + record_.message;
    Because(CauseOf(failure), std::move(reason));
}

void ReaderSession::BecauseOfTheAnswer(ResponseCheck check, const std::string& reason) {
    // NoFrame says only that no answer came, so the link is asked why; the other failures bring
    // their own reason. Ok leaves the record untouched, which lets ValueOperation call this before
    // it looks at the result.
    if (check == ResponseCheck::NoFrame)
        BecauseOfTheExchange();
    else if (check != ResponseCheck::Ok)
        Because(CauseOf(check), reason);
}

void ReaderSession::BecauseOfThePort() {
    record_.portError = link_.LastPortError();
    record_.message = link_.LastOsMessage();
    std::string reason = PortErrorName(link_.LastPortError());
    // Without a system message the reason is the error's name alone, with no colon after it.
    if (!record_.message.empty())
        reason += ": " + record_.message;
    Because(Cause::Port, std::move(reason));
}

void ReaderSession::ProcessMessages() {
    if (hooks_.processMessages)
        hooks_.processMessages();
}

// How an operation ended, once a cancel is taken into account: one that failed after a cancel was
// cut short by it; one whose answer was complete and accepted is done.
OperationRecord ReaderSession::End(bool succeeded, OperationFailure failure, bool pump) {
    // The messages are processed before cancelled_ is read below, so a cancel made in them still
    // marks a failed operation as interrupted. Their time counts in ms.
    if (pump)
        ProcessMessages();
    record_.port = portNumber_;
    record_.device = Device();
    record_.failure = succeeded ? OperationFailure::None : failure;
    if (succeeded)
        Because(Cause::None, {});
    else if (cancelled_) {
        record_.failure = OperationFailure::Interrupted;
        // A message already there, such as the system's words for a port that did not open, is
        // kept. Cause and reason are replaced in either case.
        if (record_.message.empty())
            record_.message = "interrupted";
        Because(Cause::Interrupted, "interrupted");
    }
    record_.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
            .count();
    recording_ = false;
    return record_;
}

OperationRecord ReaderSession::EntryFailed(const Request& request, const EntryProblem& problem) {
    // This is also called from outside Run, when no record has been started. Within Run the record
    // under way is kept, with its start time and whatever was already filled in.
    if (!recording_)
        Begin(request.operation);
    // The value is read once the address is known.
    const OperationRow& row = RowOf(request.operation);
    if (problem.field == row.value) {
        record_.sector = request.sector;
        if (row.block)
            record_.block = request.block;
    }
    Because(Cause::Entry, std::string(FieldLabel(problem.field)) + ": " + problem.message);
    record_.message = ErrorDisplayText(problem.message);
    return End(false, OperationFailure::Entry, false);
}

bool ReaderSession::Fill(RequestEntries* entries, Request& request, RequestEntries::Part part) {
    // Without entries the request is taken as complete. When this returns false, entryProblem_
    // holds a value, which is why the callers dereference it without a test.
    if (entries == nullptr)
        return true;
    entryProblem_ = entries->Fill(request, part);
    return !entryProblem_;
}

void ReaderSession::Settle() {
    // The wait ends at once on a cancel, which closes the port before the request that follows
    // could go out. No messages are processed meanwhile.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kSettleMs);
    // Each step sleeps 1 ms at most, so a cancel is noticed soon, and the last step is trimmed to
    // what is left of kSettleMs. PollCancel stands first in the condition and is therefore asked
    // at least once.
    for (Clock::time_point now = Clock::now(); !PollCancel() && now < until; now = Clock::now())
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(1), until - now));
    if (cancelled_)
        link_.CloseCommPort();
}

std::string ReaderSession::PortLine(std::string_view before, std::string_view after) const {
    std::string line(before);
    if (device_.empty())
        return line + std::to_string(portNumber_) + std::string(after);
    // "Open COM Port = [ " becomes "Open Device = [ ", "Link Device COM Port = [ " "Link Device = [
    // ".
    constexpr std::string_view kPort = "COM Port";
    constexpr std::string_view kDevice = "Device";
    const auto at = line.find(kPort);
    if (at != std::string::npos) {
        // In "Link Device COM Port = [ " the port's name starts at 12, so the six characters from
        // 5 are compared with "Device" and match; erasing nine characters from 11 leaves "Link
        // Device = [ ". In "Open COM Port = [ " it starts at 5, below the 7 needed, and is
        // replaced. The bound also keeps the unsigned subtraction from wrapping.
        const bool named =
            at >= kDevice.size() + 1 &&
            std::string_view(line).substr(at - kDevice.size() - 1, kDevice.size()) == kDevice;
        if (named)
            line.erase(at - 1, kPort.size() + 1);
        else
            line.replace(at, kPort.size(), kDevice);
    }
    return line + device_ + std::string(after);
}

// The same text serves as the status line and as the reason. ValueOperation refuses with the port
// already open, and this leaves it open; KeyWrite refuses before opening it.
OperationRecord ReaderSession::Refuse(const std::string& refusal) {
    AddStatus(refusal);
    Because(Cause::Refused, refusal);
    return End(false, OperationFailure::Refused);
}

bool ReaderSession::Open() {
    if (!link_.OpenCommPort(portNumber_, kLineSettings)) {
        const OperationRow& row = RowOf(record_.operation);
        // An operation whose row has no failure text adds no line here; LinkToReader adds its own
        // "Error!" later. The cause is recorded either way.
        if (!row.portFailureBefore.empty())
            AddStatus(PortLine(row.portFailureBefore, row.portFailureAfter));
        BecauseOfThePort();
        return false;
    }
    // True is returned even if a cancel cut the wait short. The port is closed by then, so the
    // next exchange fails and End reports the operation as interrupted.
    Settle();
    return true;
}

RawOutcome ReaderSession::OpenPort() {
    RawOutcome outcome;
    // The outcome carries the error itself, as there may be no operation and so no record to write
    // it to.
    outcome.opened = link_.OpenCommPort(portNumber_, kLineSettings);
    if (!outcome.opened) {
        outcome.portError = link_.LastPortError();
        outcome.message = link_.LastOsMessage();
    }
    return outcome;
}

RawOutcome ReaderSession::Send(const RawRequest& request) {
    RawOutcome outcome = OpenPort();
    if (!outcome.opened)
        return outcome;
    outcome.answered = link_.TransactFrame(request.command, request.checksum);
    outcome.failure = link_.LastExchangeFailure();
    // Only these two failures come with the system's words. For the others portError and message
    // keep their defaults, so that an older message of the link is not taken for this request's.
    if (outcome.failure == ExchangeFailure::DeviceLost ||
        outcome.failure == ExchangeFailure::NotSent) {
        outcome.portError = link_.LastPortError();
        outcome.message = link_.LastOsMessage();
    }
    return outcome;
}

OperationRecord ReaderSession::Run(const Request& request, RequestEntries* entries) {
    Begin(request.operation);
    // A cancel still in force ends the operation before the port is touched or an entry is read.
    if (cancelled_)
        return End(false, OperationFailure::Interrupted, false);
    switch (request.operation) {
        case Operation::Link:
            return LinkToReader();
        case Operation::WriteKey:
            return KeyWrite(request, entries);
        case Operation::Read:
        case Operation::Write:
        case Operation::Increment:
        case Operation::Decrement:
            break;
    }
    return ValueOperation(request, entries);
}

OperationRecord ReaderSession::LinkToReader() {
    bool succeeded = false;
    // Whatever goes wrong once the port is open counts as the reader's failure; only a failed Open
    // changes this to Port.
    OperationFailure failure = OperationFailure::Reader;
    if (Open()) {
        AddStatus(PortLine("Link Device COM Port = [ ", " ]"));
        ProcessMessages();
        if (!link_.TransactFrame("S")) {
            BecauseOfTheExchange();
        } else if (link_.RxLength() != kSerialResponseLength) {
            Because(Cause::Length, LengthReason(link_.RxLength(), kSerialResponseLength));
        } else {
            // The length was checked first, so an answer of another length is not cut up by
            // position and shown as a serial number.
            const std::string serial(ResponseField(link_.ResponseText(), 3, 8));
            AddStatus(PortLine("Link Device COM Port = [ ", " ] ..... OK"));
            AddStatus(ResultLine("Reader S/N", serial));
            const bool version = link_.TransactFrame("V");
            if (version)
                AddStatus(ResultLine("Reader Version", ResponseField(link_.ResponseText(), 3, 16)));
            if (!version && cancelled_) {
                // The version's exchange was cut short: the link did not end. A version that
                // merely did not come leaves the link done.
                BecauseOfTheExchange();
            } else {
                if (hooks_.linked)
                    hooks_.linked();
                // portNumber_ is 0 while a device is named directly, and saving it would overwrite
                // the stored port with a number that names none.
                if (device_.empty())
                    store_.SaveCommPort(portNumber_);
                succeeded = true;
            }
        }
    } else {
        failure = OperationFailure::Port;
    }
    // The link's one failure line comes after the messages, whatever failed.
    ProcessMessages();
    if (!succeeded)
        AddStatus("Error!");
    // The messages have just been processed, so End is told not to do it again.
    return End(succeeded, failure, false);
}

// The request is taken by value because Fill writes the entries into it. Address, value and keys
// are read in that order with the checks in between, so the first bad entry or refusal ends the
// operation and the later entries are not read.
OperationRecord ReaderSession::ValueOperation(Request request, RequestEntries* entries) {
    const OperationRow& row = RowOf(request.operation);
    if (!Open())
        return End(false, OperationFailure::Port);
    if (!Fill(entries, request, RequestEntries::Part::Address))
        return EntryFailed(request, *entryProblem_);
    record_.sector = request.sector;
    record_.block = request.block;
    const int address = BlockAddress(request.sector, request.block);
    blockAddressHex_ = IntToHex(address, 2);

    // A value written into a sector trailer would replace its keys and access bits and lock the
    // sector for good; the card would not refuse it, so the tool does.
    if (request.operation == Operation::Write && address >= 0 && address < kBlockCount &&
        IsTrailerBlock(address)) {
        // Named from the address itself: a block number beyond its sector's end lands in the
        // trailer of a later sector.
        const int trailerSector = SectorOfBlock(address);
        // Subtracting the first block of the sector turns the card-wide address back into a block
        // number within that sector.
        return Refuse("Block " + TwoDigits(address - FirstBlockOfSector(trailerSector)) +
                      " of sector " + TwoDigits(trailerSector) +
                      " is the sector trailer: value write refused");
    }

    std::string valueHex;
    // An operation whose row names no value field sends an empty valueHex and leaves the record's
    // operand unset.
    if (row.value != Field::None) {
        if (!Fill(entries, request, RequestEntries::Part::Value))
            return EntryFailed(request, *entryProblem_);
        record_.operand = request.value;
        valueHex = IntToHex(request.value, 8);
    }
    if (!Fill(entries, request, RequestEntries::Part::Keys))
        return EntryFailed(request, *entryProblem_);
    // A value command carries key A alone, so the default key fills the other two places. Key A is
    // checked first and has just failed, so it is the one named.
    if (refuseMalformedKeyA_ && !IsHexDigits(request.key, kKeyDigits))
        return Refuse(KeyRefusal(request.key, kDefaultKey, kDefaultKey));
    // The cast takes the letter of the row as the command, so the letters in the operation table
    // must agree with the values of ValueCommand.
    const auto command = static_cast<ValueCommand>(row.letter);
    const bool exchanged =
        link_.TransactFrame(BuildValueCommand(command, request.key, blockAddressHex_, valueHex));
    const ValueExamination exam =
        ExamineValueResponse(exchanged, link_.ResponseText(), link_.RxLength());
    BecauseOfTheAnswer(exam.check, exam.reason);
    // This ends like a bad entry: the text goes to message for the error display, no "Error!" line
    // is added and no messages are processed.
    if (exam.check == ResponseCheck::ValueNotHex) {
        record_.message = ErrorDisplayText(exam.conversionError);
        return End(false, OperationFailure::Reader, false);
    }
    if (exam.check != ResponseCheck::Ok) {
        AddStatus("Error!");
        return End(false, OperationFailure::Reader);
    }
    std::string decimal = std::to_string(exam.value);
    // The hook may change the text of the status line, but the record keeps the number the reader
    // reported.
    if (request.operation == Operation::Read && hooks_.showRead)
        decimal = hooks_.showRead(decimal);
    record_.value = exam.value;
    AddStatus(ResultLine("Value", decimal));
    return End(true, OperationFailure::None);
}

OperationRecord ReaderSession::KeyWrite(Request request, RequestEntries* entries) {
    if (!Fill(entries, request, RequestEntries::Part::Address))
        return EntryFailed(request, *entryProblem_);
    record_.sector = request.sector;
    blockAddressHex_ = IntToHex(TrailerAddress(request.sector), 2);

    // A trailer written from a malformed key can lock the sector for good: such keys are refused
    // before the port is asked for.
    if (!Fill(entries, request, RequestEntries::Part::Keys))
        return EntryFailed(request, *entryProblem_);
    // Key B comes from the settings and not from the request, so a malformed setting refuses the
    // write even when both typed keys are good.
    const std::string keyB = store_.KeyB();
    if (std::string refusal = KeyRefusal(request.key, request.newKey, keyB); !refusal.empty())
        return Refuse(refusal);
    // The same tail is sent in the command and later handed to ExamineTrailerResponse to hold the
    // answer against, so it must not change in between. Only key B is put in upper case; the other
    // two keys go on as given.
    trailerTail_ = MakeTrailerTail(UpperCase(keyB));
    const std::string text =
        BuildTrailerCommand(request.key, blockAddressHex_, request.newKey, trailerTail_);

    if (!Open())
        return End(false, OperationFailure::Port);
    const bool exchanged = link_.TransactFrame(text);
    const TrailerExamination exam =
        ExamineTrailerResponse(exchanged, link_.ResponseText(), link_.RxLength(), trailerTail_);
    if (exam.check != ResponseCheck::Ok) {
        BecauseOfTheAnswer(exam.check, exam.reason);
        AddStatus("Error!");
        return End(false, OperationFailure::Reader);
    }
    // The record never holds a key: the new key A shows as stars there.
    AddStatus(ResultLine("Write Key Data", request.newKey),
              ResultLine("Write Key Data", std::string(request.newKey.size(), kMaskedByte)));
    return End(true, OperationFailure::None);
}

std::string ErrorDisplayText(std::string_view message) {
    std::string text(message);
    // A message ending in "e" (0x65) gets a period, as "." is 0x2E; one ending in ".", "!" (0x21)
    // or ")" (0x29) stays as it is. The unsigned casts make bytes above 0x7F count as higher, not
    // as negative.
    if (!text.empty() &&
        static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text += '.';
    }
    return text;
}

}  // namespace torven
