/*
 * Runs a table of rules against one card reader, restores the card and builds a report with an
 * exit status. Run opens the port, takes the rules in order, restores the card through a scope
 * guard, then judges the line rules from the recorded exchanges; Recover does the restore alone,
 * from a journal entry. Raw and Op check a request with Guard and send it through Record and
 * RecordOnce, which append to report_.exchanges; a thrown Stop ends the rules. Changing must
 * journal and set phase_ before a rule changes the card, because Teardown restores only when
 * phase_ is set.
 */
#include "qualify/runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>
#include <utility>

#include "qualify/durable_file.h"
#include "qualify/text.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "reader/key_mask.h"
#include "serial/frame.h"
#include "session/failure_text.h"
#include "session/operation_table.h"
#include "session/record_json.h"
#include "session/settings_store.h"

namespace torven::qualify {
namespace {

using Clock = std::chrono::steady_clock;

// The access bytes of every trailer the qualification writes.
constexpr std::string_view kAccessBytes = "FF0780";
// How often an exchange the host was too late to measure is sent again, at most.
constexpr int kAgainAtMost = 3;
// The host being late by up to this much is the ordinary jitter of a busy scheduler: an exchange
// without an answer is the reader's unless the host was later than this while it waited.
constexpr double kHostJitterMs = 20;
// How often a wait (the quiet line, the card moved) looks for an interrupt.
constexpr std::chrono::milliseconds kInterruptLook{50};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Turns each hexadecimal digit d into 15 - d, so A0 becomes 5F. The result differs from the key in
// every digit, and a second pass gives the key back in upper case. The mask with 0xF keeps the
// index inside the table.
std::string Complement(const std::string& key) {
    std::string out;
    for (const char c : key) out.push_back("FEDCBA9876543210"[HexDigitValue(c) & 0xF]);
    return out;
}

std::string Upper(std::string text) {
    // toupper is undefined for a negative argument other than EOF, so a char of 0x80 or more has
    // to go through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Orders the exit statuses by how much they matter, since their numbers need not be in that order.
// A status without a case of its own, such as kExitReader, ranks 1, just above kExitOk.
int Rank(int status) {
    switch (status) {
        case kExitNotRestored:
            return 6;
        case kExitInterrupted:
            return 5;
        case kExitPort:
            return 4;
        case kExitUsage:
            return 3;
        case kExitRefused:
            return 2;
        case kExitOk:
            return 0;
        default:
            return 1;
    }
}

// The link's reason when it gave a wait up at its bound on an answer's bytes or time.
std::string Unended(ExchangeFailure failure) {
    // An empty result means that the exchange did not run into either bound. RecordOnce relies on
    // this: it stops the run on a text that is not empty.
    return failure == ExchangeFailure::NoFrameInBytes || failure == ExchangeFailure::NoFrameInTime
               ? std::string(ExchangeFailureText(failure))
               : std::string();
}

std::string PortWhy(const std::string& device, const RawOutcome& outcome) {
    std::string why = device + " cannot be opened: " + PortErrorName(outcome.portError);
    if (!outcome.message.empty())
        why += " (" + outcome.message + ")";
    return why;
}

}  // namespace

// For kExitPort and kExitInterrupted the ranks are 4 and 5, so the result is kExitInterrupted
// whichever comes first.
int WorseExit(int a, int b) {
    return Rank(a) >= Rank(b) ? a : b;
}

// Returns an empty string when the settings can be used. Otherwise refused tells the two kinds of
// problem apart: false for a value that is malformed or out of range, true for a well-formed
// request that the write rules forbid.
std::string SettingsProblem(const Settings& s, bool& refused) {
    refused = false;
    if (s.sector < 0 || s.sector >= kSectorCount)
        return "--sector " + std::to_string(s.sector) + ": the card has sectors 0 to 39";
    // The sector has to be checked before this line, because the number of blocks is looked up by
    // sector.
    if (s.block < 0 || s.block >= BlocksInSector(s.sector)) {
        return "--block " + std::to_string(s.block) + ": sector " + std::to_string(s.sector) +
               " has blocks 0 to " + std::to_string(BlocksInSector(s.sector) - 1);
    }
    if (!IsHexDigits(s.key, kKeyDigits))
        return "--key: key A must be 12 hexadecimal digits";
    if (s.keyTest && !IsHexDigits(s.trailerTail, kTrailerTailDigits))
        return "--trailer-tail: 20 hexadecimal digits (access bytes, general-purpose byte, key B) "
               "are needed with --key-test";
    // From here on the values are well formed, so each return up to the reset below is a refusal.
    // The address can be computed now that sector and block are known to be in range.
    refused = true;
    const int address = BlockAddress(s.sector, s.block);
    if (address == 0)
        return "block 0 of sector 0 holds the card's maker data: the value rules never write it";
    if (IsTrailerBlock(address))
        return "block " + std::to_string(s.block) + " of sector " + std::to_string(s.sector) +
               " is the sector trailer: the value rules never write it";
    if (s.keyTest && s.sector == 0)
        return "--key-test never writes the trailer of sector 0";
    // Compared in upper case, so ff0780 is accepted too; the constructor stores the tail in upper
    // case before it is sent.
    if (s.keyTest && Upper(s.trailerTail).substr(0, kAccessBytes.size()) != kAccessBytes)
        return "--trailer-tail: the access bytes must be FF0780, the ones the tool writes";
    refused = false;
    return {};
}

// Builds the report of a run that ended without a Runner's own report: its one result is a
// teardown in error that carries the reason.
ReaderReport FailedRun(std::string device, const std::string& journal, std::string why) {
    ReaderReport report;
    report.device = std::move(device);
    report.started = std::chrono::system_clock::now();
    report.settings.journalFile = journal;
    std::error_code ec;
    // A journal on disk means that the card may have been changed and not restored, so both the
    // card state and the exit status follow from it. The error_code overload reports a failed
    // lookup as false instead of throwing.
    const bool journaled = !journal.empty() && std::filesystem::exists(journal, ec);
    report.card = journaled ? CardState::NotVerified : CardState::NothingWritten;
    report.cardDetail = why;
    report.portProblem.clear();
    RuleResult teardown;
    teardown.rule = &TeardownRule();
    teardown.verdict.outcome = Outcome::Error;
    teardown.verdict.message = std::move(why);
    report.rules.push_back(std::move(teardown));
    report.exitStatus = journaled ? kExitNotRestored : kExitReader;
    return report;
}

// Runs the teardown when it goes out of scope, whichever way the rules ended.
class Runner::TeardownGuard {
  public:
    explicit TeardownGuard(Runner& runner) : runner_(runner) {}
    // Teardown is noexcept, so this destructor can run during unwinding without a second
    // exception. Copying is deleted because a copy would run the restore twice.
    ~TeardownGuard() { runner_.Teardown(); }
    TeardownGuard(const TeardownGuard&) = delete;
    TeardownGuard& operator=(const TeardownGuard&) = delete;

  private:
    Runner& runner_;
};

// The watch and the tap read settings_, not the moved-from parameter, and members are initialised
// in the order the class declares them. settings_ must therefore stay declared before watch_ and
// tap_.
Runner::Runner(SettingsStore& store, std::string device, std::int32_t port, Settings settings)
    : store_(store),
      settings_(std::move(settings)),
      watch_(settings_.hostWatch ? settings_.hostWatch : std::make_shared<HostWatch>()),
      tap_(settings_.clock) {
    // The masking compares upper-cased text with these strings, so a key kept in lower case would
    // never be found and would reach the report.
    settings_.key = Upper(settings_.key);
    settings_.trailerTail = Upper(settings_.trailerTail);
    SessionHooks hooks;
    hooks.cancelRequested = [this] { return Interrupted(); };
    hooks.trace = [this](const TracedBytes& bytes) {
        TracedBytes masked = bytes;
        // Done before the checks below, even for an event that is then dropped: MaskedTrace
        // remembers the end of what it has seen, and a skipped event would hide the first half of
        // a key split over two.
        masked.bytes = MaskedTrace(bytes);
        // An event is kept while tracing_ points at the exchange being recorded, and at most
        // kMaxTraced of them, so a reader that never stops sending cannot grow the report without
        // end.
        if (tracing_ == nullptr || tracing_->size() >= OperationRecord::kMaxTraced)
            return;
        tracing_->push_back(std::move(masked));
    };
    LinkHooks link;
    // The session gets its ports from the tap, which is how RecordOnce can read a capture of the
    // bytes and their times after each request.
    link.makePort = tap_.PortFactory();
    // A reader's thread has no window: its reads wake seldom, and a rack of readers leaves a busy
    // host's processors to the readers' bytes.
    link.pollInterval = kQuietPollInterval;
    session_ = std::make_unique<ReaderSession>(store_, std::move(hooks), std::move(link));
    // A device name wins over a port number; the number is used, and kept in the report, only when
    // the name is empty.
    if (!device.empty())
        session_->UseDevice(DeviceFromName(device));
    else
        session_->UsePort(port);
    report_.device = session_->Device();
    report_.port = device.empty() ? port : 0;
    report_.settings = settings_;
    // The report never holds a key: key A goes, and of the tail only the access bytes and the
    // general-purpose byte stay.
    report_.settings.key.clear();
    // The tail has 20 digits: 6 of access bytes, 2 of the general-purpose byte and 12 of key B.
    // The first 8 therefore leave out the whole of key B.
    report_.settings.trailerTail = report_.settings.trailerTail.substr(0, 8);
}

Runner::~Runner() = default;

// The stop request ends the rules but must not end the restore that follows it, so once restoring_
// is set only an abandon request counts. The session's cancel hook asks here as well.
bool Runner::Interrupted() const {
    return restoring_ ? settings_.abandonRequested() : settings_.stopRequested();
}

// Guard compares this text with the address digits inside a command, so both need the same width;
// address 62 is written 3E.
std::string Runner::AddressHex() const {
    return IntToHex(BlockAddress(settings_.sector, settings_.block), 2);
}

std::string Runner::TrailerHex() const {
    return IntToHex(TrailerAddress(settings_.sector), 2);
}

// Key A inverted. It serves as the test key too, which is why RestoreAndCheck logs in with it when
// key A no longer opens the sector.
std::string Runner::WrongKey() const {
    return Complement(settings_.key);
}

// Lists the keys that must not appear in a report: key A, its inverse, and key B from the last 12
// digits of the tail, which start at 20 - 12 = 8.
std::vector<std::string> Runner::KnownKeys() const {
    std::vector<std::string> keys = {settings_.key, WrongKey()};
    if (settings_.trailerTail.size() == kTrailerTailDigits)
        keys.push_back(settings_.trailerTail.substr(kTrailerTailDigits - kKeyDigits));
    // An entry of another length is no key to search for; an empty one would match at every
    // position.
    std::erase_if(keys, [](const std::string& key) { return key.size() != kKeyDigits; });
    return keys;
}

// Masks keys in the traffic even when one is split over several received events. The last 11
// received characters are kept and put before the next event, and only the part that is new is
// returned. If a key comes as 5 digits and then 7, the loop below hides the 5 at once and the
// joined text shows the whole key, so the 7 are hidden too.
std::string Runner::MaskedTrace(const TracedBytes& bytes) {
    if (bytes.kind == LinkTrace::Sent) {
        // A new request starts a new answer, so the end of the earlier answer must not be joined
        // to what comes next.
        receivedTail_.clear();
        return Masked(bytes.bytes);
    }
    const std::size_t before = receivedTail_.size();
    const std::string joined = receivedTail_ + bytes.bytes;
    std::string masked = Masked(joined);
    // The end of the event that begins a key: the rest of it may come in the next event.
    for (const std::string& key : KnownKeys()) {
        // Tries the longest possible beginning of the key first, 11 digits at most, since 12 would
        // be a whole key that Masked has already found. The price is a false match now and then:
        // an event that happens to end in the key's first digit loses that one character.
        for (std::size_t n = std::min(joined.size(), kKeyDigits - 1); n > 0; --n) {
            if (Upper(joined.substr(joined.size() - n)) == key.substr(0, n)) {
                std::fill_n(masked.end() - static_cast<std::ptrdiff_t>(n), n, kMaskedByte);
                break;
            }
        }
    }
    // Kept from the unmasked text, because the next search needs the real digits to recognise the
    // key.
    receivedTail_ = joined.substr(joined.size() - std::min(joined.size(), kKeyDigits - 1));
    // This cut works because masking replaces character for character and leaves the length as it
    // was.
    return masked.substr(before);
}

// Overwrites each known key in place and keeps the length of the text, which MaskedTrace depends
// on. The loop adds to the position rather than subtracting from the size, so a text shorter than
// a key is simply not searched instead of wrapping around.
std::string Runner::Masked(std::string text) const {
    for (const std::string& key : KnownKeys()) {
        // Either case: a reader may send a key in lowercase digits.
        for (std::size_t at = 0; at + key.size() <= text.size(); ++at) {
            if (Upper(text.substr(at, key.size())) == key)
                std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), key.size(),
                            kMaskedByte);
        }
    }
    return text;
}

// A verdict may quote what the reader sent, so the results of the rules, the restore and the line
// are masked here before the front end is shown them.
void Runner::MaskVerdict(Verdict& v) const {
    v.measured = Masked(std::move(v.measured));
    v.message = Masked(std::move(v.message));
    v.code = Masked(std::move(v.code));
}

void Runner::QuietLine(std::chrono::milliseconds wait) {
    // One wait, looked into for an interrupt now and then: a reader's thread that wakes rarely
    // leaves the processors to the readers' bytes on a busy host.
    const Clock::time_point until = Clock::now() + wait;
    while (!Interrupted()) {
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return;
        // A wait of 120 ms sleeps 50, 50 and 20 ms. On an interrupt the function just returns;
        // RecordOnce notices the cancelled session itself.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kInterruptLook));
    }
}

// Only value commands to the value block, and trailer writes with the fixed access bytes to the
// trailer of the sector (never sector 0), ever go out: whatever a rule asks.
void Runner::Guard(const std::string& command) const {
    // Works on the bytes about to be sent, so it holds even if a rule builds a wrong command. A
    // command too short to hold an address gets an empty one, which matches neither block and is
    // refused for the letters checked below. Other letters, such as the S of a serial number
    // request, pass unchecked.
    const char letter = command.empty() ? 0 : command[0];
    const std::string address = command.size() >= kKeyAOffset + kKeyDigits + kAddressDigits
                                    ? command.substr(kKeyAOffset + kKeyDigits, kAddressDigits)
                                    : std::string();
    if (letter == 'K' || letter == 'L' || letter == 'M') {
        const int block = BlockAddress(settings_.sector, settings_.block);
        if (address != AddressHex() || block == 0 || IsTrailerBlock(block))
            throw std::logic_error("a value command to another block than the value block");
    } else if (letter == kTrailerCommand) {
        // The exact length leaves no room for anything after key B, and the access bytes are
        // looked up right behind the new key A.
        if (settings_.sector == 0 || address != TrailerHex() ||
            command.size() != kKeyBOffset + kKeyDigits ||
            command.substr(kNewKeyAOffset + kKeyDigits, kAccessBytes.size()) != kAccessBytes) {
            throw std::logic_error("a trailer write other than the sector's with FF0780");
        }
    }
}

// Sends one request and adds one exchange to the report, whatever its outcome. It returns an index
// and not a reference, because the vector may move its elements when it grows.
std::size_t Runner::RecordOnce(std::string_view rule, std::string purpose, char letter,
                               bool expectAnswer, const std::function<void()>& send) {
    QuietLine(kQuietLine);
    Exchange e;
    e.rule = rule;
    e.purpose = std::move(purpose);
    e.letter = letter;
    e.expectAnswer = expectAnswer;
    e.time = std::chrono::system_clock::now();
    // Whatever waited on the line before the run's first request was there before the run.
    e.firstOnThePort = !sentBefore_;
    tracing_ = &e.traced;
    tap_.Begin();
    // Op's callback sets this only when an answer had no end, so a text left from an earlier
    // request would stop the run here.
    unended_.clear();
    send();
    e.unended = unended_;
    // Taken right after the send returns, so that the time spent examining the capture does not
    // count as waiting for the answer.
    const SteadyTime ended = tap_.Now();
    tracing_ = nullptr;
    Examine(tap_.Capture(), ended, e);
    if (e.sent) {
        sentBefore_ = true;
        // The host as the watch saw it while the answer was awaited.
        e.hostLateMs = std::max(e.hostLateMs, watch_->LateBetween(*tap_.Capture().sent, ended));
    }
    e.cut = session_->Cancelled();
    // Stored before any Stop is thrown: RunRule and Teardown list the exchanges of a rule that was
    // cut short by their place in this vector.
    report_.exchanges.push_back(std::move(e));
    const std::size_t index = report_.exchanges.size() - 1;
    const Exchange& kept = report_.exchanges[index];
    // Checked first, since an interrupt can also leave the answer without an end, and the reader
    // must not be blamed for that.
    if (session_->Cancelled())
        throw Stop{"interrupted"};
    if (kept.lost)
        throw Stop{"the device went away"};
    if (!kept.unended.empty())
        throw Stop{"the reader's answer had no end (" + kept.unended + ")"};
    return index;
}

// Tells whether the host's lateness, and not the reader, could have decided what this exchange
// shows. Record then sends it again or marks it.
bool Runner::HostUnsure(const Exchange& e) const {
    const double late = HostLate(e);
    if (!e.sent || late <= 0)
        return false;
    // No answer while the host stalled: the answer may have waited in the host.
    if (e.expectAnswer && !e.Valid() && late > kHostJitterMs)
        return true;
    // A time whose verdict the host's lateness could have changed.
    for (const Rule& rule : Rules()) {
        // Only rules with both a limit and a way to take their value from one exchange can be
        // decided by a late time. An exchange that a rule does not measure gives no value and is
        // passed over.
        if (!rule.measured || rule.value == nullptr)
            continue;
        if (const auto value = rule.value(e);
            value && !JudgeLate(*rule.measured, *value, late).Sure())
            return true;
    }
    return false;
}

// Sends a request and repeats it while the host was too late to trust the measurement. Superseded
// exchanges stay in the report, linked by againIn. With Again::Same the index of the last attempt
// comes back, with Again::Twin that of the first.
std::size_t Runner::Record(std::string_view rule, std::string purpose, char letter,
                           bool expectAnswer, Again again,
                           const std::function<void(bool twin)>& send) {
    std::size_t index =
        RecordOnce(rule, purpose, letter, expectAnswer, [&] { send(false); });
    const std::size_t first = index;
    // At most three repeats, so one call puts up to four exchanges on the line. Again::Never skips
    // the loop, but its exchange can still be marked unsure below.
    for (int times = 0; times < kAgainAtMost && again != Again::Never; ++times) {
        Exchange& e = report_.exchanges[index];
        if (!HostUnsure(e))
            break;
        e.hostUnsure = true;
        // A twin measures the time again; only the request itself can answer for the reader's
        // answer to it.
        const bool twin = again == Again::Twin;
        // A twin can give a new time but not the answer that the request itself lacks. The first
        // exchange stays marked unsure without a successor, which lets RunRule turn a failure into
        // an error.
        if (twin && !e.Valid())
            break;
        // Copied out before the next send: RecordOnce appends to the vector, and the reference e
        // may be dangling after that.
        const std::string late = Ms(e.hostLateMs);
        const std::size_t next = RecordOnce(
            rule, purpose + (twin ? " (its twin by 0, again" : " (again") + ": the host was " +
                      late + " late)",
            letter, expectAnswer, [&] { send(twin); });
        report_.exchanges[index].againIn = next;
        report_.exchanges[next].again = true;
        index = next;
    }
    // The last attempt has not been marked by the loop if the repeats ran out or were not allowed.
    if (HostUnsure(report_.exchanges[index]))
        report_.exchanges[index].hostUnsure = true;
    // A twin answers for the time only: the rule judges the request's own answer.
    return again == Again::Twin ? first : index;
}

void Runner::OpenPort() {
    const RawOutcome opened = session_->OpenPort();
    if (!opened.opened)
        throw Stop{PortWhy(report_.device, opened)};
    // What waited in the input before the run (an earlier program's answers) is not the
    // reader's: it goes unseen, and what still comes before the first request is not counted.
    session_->DiscardInput();
}

// Sends a command given as bytes. The callback runs once per attempt and overwrites outcome, so
// after a repeat both outcome and the returned exchange belong to the last attempt.
Runner::Answer Runner::Raw(std::string_view rule, std::string purpose, const std::string& command,
                           bool expectAnswer, FrameChecksum checksum) {
    Guard(command);
    const char letter = command.empty() ? 0 : command[0];
    Answer a;
    RawOutcome outcome;
    a.exchange = Record(rule, std::move(purpose), letter, expectAnswer,
                        letter == kTrailerCommand ? Again::Never : Again::Same, [&](bool) {
                            outcome = session_->Send({command, checksum});
                            a.exchanged = outcome.answered;
                            unended_ = Unended(outcome.failure);
                        });
    if (!outcome.opened)
        throw Stop{PortWhy(report_.device, outcome)};
    // The answer as it came, whatever its bytes: not the link's text, which ends at a zero byte.
    if (a.exchanged)
        a.text = At(a.exchange).frame;
    return a;
}

// Sends a value operation through the session and hands its record to the rule. A refusal comes
// back in the record; only a port failure stops the run here.
Runner::Done Runner::Op(std::string_view rule, std::string purpose, const Request& request) {
    const OperationRow& row = RowOf(request.operation);
    const std::string value = row.value == Field::None ? std::string() : IntToHex(request.value, 8);
    // The session takes a request and not bytes, so the command is built here just for Guard to
    // check its letter and address.
    Guard(BuildValueCommand(static_cast<ValueCommand>(row.letter), request.key,
                            IntToHex(BlockAddress(request.sector, request.block), 2), value));
    // An increment by 5 sent twice would add 10, so these two are measured again with a twin that
    // changes by 0. The other operations can be repeated as they are.
    const bool changesBy = request.operation == Operation::Increment ||
                           request.operation == Operation::Decrement;
    Done d;
    d.exchange = Record(rule, std::move(purpose), row.letter, true,
                        changesBy ? Again::Twin : Again::Same, [&](bool twin) {
                            Request sent = request;
                            if (twin)
                                sent.value = 0;
                            OperationRecord record = session_->Run(sent);
                            if (record.cause == Cause::NoFrameInBytes ||
                                record.cause == Cause::NoFrameInTime)
                                unended_ = record.reason;
                            // With a twin, Record returns the first exchange, and the record must
                            // be the one of that same request. Without one, the last attempt
                            // replaces the earlier record, again matching the exchange returned.
                            if (!twin)
                                d.record = std::move(record);
                        });
    if (d.record.failure == OperationFailure::Port)
        throw Stop{FailureSentence(d.record)};
    return d;
}

// The key is a parameter so that the block can also be read with a key other than key A.
Runner::Done Runner::ReadB(std::string_view rule, std::string purpose, const std::string& key) {
    Request request;
    request.operation = Operation::Read;
    request.sector = settings_.sector;
    request.block = settings_.block;
    request.key = key;
    return Op(rule, std::move(purpose), request);
}

// Does not journal anything itself. A rule has to call Changing first, otherwise Teardown takes
// the card as unwritten and restores nothing.
Runner::Done Runner::WriteB(std::string_view rule, std::string purpose, std::int32_t value) {
    Request request;
    request.operation = Operation::Write;
    request.sector = settings_.sector;
    request.block = settings_.block;
    request.value = value;
    request.key = settings_.key;
    return Op(rule, std::move(purpose), request);
}

// Returns an empty string when the reader refused properly, and otherwise the reason it did not.
// The checks go from the answer's form to its status, because a status means little in an answer
// that is incomplete or of the wrong length.
std::string Runner::NotRefused(std::string_view rule, const Exchange& e) const {
    const std::size_t expected = ExpectedLength(e.letter);
    if (!e.Valid()) {
        if (!e.firstByteMs)
            return "no answer (a refusal must be answered)";
        return e.complete ? "an answer with a bad checksum" : "an incomplete answer";
    }
    // An expected length of 0 means that there is no length to compare.
    if (expected != 0 && e.length != expected)
        return "a refusal of " + std::to_string(e.length) + " bytes, " + std::to_string(expected) +
               " expected";
    if (e.status == "00")
        return "not refused: status 00";
    // Without a pinned code for this rule, any status other than 00 counts as a refusal.
    if (const auto pinned = settings_.codes.find(rule); pinned != settings_.codes.end()) {
        if (e.status != pinned->second)
            return "refused with status " + Printable(e.status) + ", " + pinned->second +
                   " pinned";
    }
    return {};
}

// Compares the tail in the answer to a confirmed trailer write with the declared one. An empty
// result means either that they match or that the write was not confirmed, so a caller that needs
// certainty has to check the status as well.
std::string Runner::TailReadBack(const Answer& a) {
    const Exchange& e = At(a.exchange);
    if (!a.exchanged || e.status != "00" || e.length != kTrailerResponseLength)
        return {};
    if (ResponseField(a.text, kTrailerTailPosition, kTrailerTailDigits) == settings_.trailerTail)
        return {};
    const std::string why = "the trailer read back after \"" + e.purpose +
                            "\" differs from the declared tail (access bytes, general-purpose "
                            "byte or key B)";
    // The first mismatch is kept for RestoreAndCheck, which writes the trailer once more because
    // of it; later ones are only returned.
    if (tailProblem_.empty())
        tailProblem_ = why;
    return why;
}

// Records what a recovery needs: which reader, which block, its first value and how far the run
// went. serialAnswer_ and firstValue_ must be known before the first call. Without a journal file
// the run goes on with no record.
void Runner::JournalPhase(Phase phase) {
    if (settings_.journalFile.empty())
        return;
    JournalEntry entry;
    entry.serial = serialAnswer_;
    entry.device = report_.device;
    entry.port = report_.port;
    entry.sector = settings_.sector;
    entry.block = settings_.block;
    entry.firstValue = firstValue_;
    entry.phase = phase;
    // Only the first 8 digits of the tail go to disk, so key B is left out of the journal.
    if (settings_.keyTest)
        entry.trailerAccess = settings_.trailerTail.substr(0, 8);
    entry.started = IsoTime(report_.started);
    // Thrown before the caller sends its change, so a journal that cannot be written leaves the
    // card as it is.
    if (const auto error = WriteJournal(settings_.journalFile, entry))
        throw Stop{"the recovery journal cannot be written, so nothing changes the card: " +
                   *error};
}

void Runner::RemoveJournal() {
    if (settings_.journalFile.empty())
        return;
    // A journal left behind only asks for a recovery that finds the card as it should be.
    RemoveDurably(settings_.journalFile);
}

// Has to be called before a rule changes the card. The phase moves forward only: the calls Values,
// Key, Values write the journal twice and leave Key.
void Runner::Changing(Phase phase) {
    // The key phase stays the journal's until the end: the sector may be under the test key.
    if (phase_ == phase || (phase_ == Phase::Key && phase != Phase::Key))
        return;
    if (phase_ && phase == Phase::Values)
        return;
    // The journal comes before phase_. If writing it throws on the first change, phase_ stays
    // empty and Teardown rightly reports that nothing was written.
    JournalPhase(phase);
    phase_ = phase;
}

// Brings the card back to its first value under key A and proves it by reading. It returns false
// with the reason in report_.cardDetail, and adds its exchanges to ex as it goes. A Stop from the
// port or an abandon passes through to Teardown.
bool Runner::RestoreAndCheck(std::vector<std::size_t>& ex) {
    constexpr std::string_view rule = "card-restored";
    std::string& detail = report_.cardDetail;
    detail.clear();
    // Reading first means that a card already in order gets no value write.
    Done read = ReadB(rule, "read the value block with key A", settings_.key);
    ex.push_back(read.exchange);
    // Writing the trailer needs the declared tail, so a recovery of the key phase must have
    // keyTest and the tail in its settings. In the other phases key A was not replaced, and a
    // failed read has another cause.
    if (!read.record.ok() && phase_ == Phase::Key && settings_.keyTest) {
        // Key A may still be the test key: write the trailer back with it.
        const Answer back = Raw(
            rule, "write key A back with the test key",
            BuildTrailerCommand(WrongKey(), TrailerHex(), settings_.key, settings_.trailerTail));
        ex.push_back(back.exchange);
        // The result can be dropped here because a mismatch is also kept in tailProblem_, which is
        // handled further down.
        TailReadBack(back);
        read = ReadB(rule, "read the value block with key A", settings_.key);
        ex.push_back(read.exchange);
    }
    if (!read.record.ok()) {
        detail = "key A does not read block " + AddressHex() + " (" + FailureSentence(read.record) +
                 ")" +
                 (phase_ == Phase::Key ? "; key A of sector " + std::to_string(settings_.sector) +
                                             " may be the test key (key A inverted)"
                                       : std::string()) +
                 "; block " + AddressHex() + " may hold another value than " +
                 std::to_string(firstValue_);
        return false;
    }
    // If the first value was 100 and the block now holds 103, then 100 is written and the block is
    // read again. The answer to the write is not judged, since the read after it decides.
    if (*read.record.value != firstValue_) {
        const Done write = WriteB(rule, "write the first value back", firstValue_);
        ex.push_back(write.exchange);
        read = ReadB(rule, "read the value block with key A", settings_.key);
        ex.push_back(read.exchange);
    }
    if (!read.record.ok() || *read.record.value != firstValue_) {
        detail = "block " + AddressHex() + " holds " +
                 (read.record.value ? std::to_string(*read.record.value) : std::string("?")) +
                 ", not its first value " + std::to_string(firstValue_);
        return false;
    }
    report_.cardChecked = "block " + std::to_string(settings_.block) + " of sector " +
                          std::to_string(settings_.sector) + " holds its first value " +
                          std::to_string(firstValue_) + " again and key A opens the sector";
    if (phase_ == Phase::Key) {
        // A card gives no trailer before it is written: what the trailer held before the run
        // cannot be read, only that every write left the tail that was declared.
        report_.cardDeclared = "the trailer's access bytes, general-purpose byte " +
                               settings_.trailerTail.substr(6, 2) +
                               " and key B are those of --trailer-tail, read back after every "
                               "trailer write; what they were before the run cannot be read";
    }
    if (!tailProblem_.empty()) {
        // A trailer write the reader confirmed read back another tail than declared: the trailer
        // is written once more as declared, with key A as key A, and must read back so.
        const std::string earlier = std::exchange(tailProblem_, std::string());
        const Answer again =
            Raw(rule, "write the trailer again as declared",
                BuildTrailerCommand(settings_.key, TrailerHex(), settings_.key,
                                    settings_.trailerTail));
        ex.push_back(again.exchange);
        const Exchange& e = At(again.exchange);
        // The status has to be checked before the tail, because TailReadBack also returns an empty
        // string for a write that was not confirmed.
        if (!again.exchanged || e.status != "00" || !TailReadBack(again).empty()) {
            detail = earlier + ", and writing the trailer again as declared was not confirmed: "
                     "the trailer of sector " + std::to_string(settings_.sector) +
                     " may hold other access bytes, general-purpose byte or key B than declared";
            return false;
        }
    }
    return true;
}

// Asks the operator to move the card and then reads until the reader agrees. It returns false if
// there is no one to ask, the operator declines, or cardWait runs out.
bool Runner::MoveCard(std::string_view rule, CardMove move, std::vector<std::size_t>& exchanges) {
    if (!settings_.moveCard || !settings_.moveCard(move)) {
        // An operator who interrupts at the prompt stops the run; the reader is not to blame.
        if (Interrupted())
            throw Stop{"interrupted"};
        return false;
    }
    // Set on the operator's word, before a read confirms it, so it holds even if the wait below
    // ends without success.
    if (move == CardMove::Lift)
        cardLifted_ = true;
    const Clock::time_point until = Clock::now() + settings_.cardWait;
    // The loop needs no sleep of its own, as each read first waits for a quiet line. The time is
    // checked after the read, so even a cardWait of zero gives one attempt.
    for (;;) {
        const Done d = ReadB(
            rule, move == CardMove::Lift ? "read: is the card gone?" : "read: is the card back?",
            settings_.key);
        exchanges.push_back(d.exchange);
        const Exchange& e = At(d.exchange);
        // Only a well-formed refusal shows that the card is gone. Silence or a broken answer could
        // just as well be a reader that stopped working.
        if (move == CardMove::Lift && e.WellFormed(kValueResponseLength) && e.status != "00")
            return true;
        if (move == CardMove::PutBack && d.record.ok())
            return true;
        if (Clock::now() >= until)
            return false;
    }
}

// Runs one rule and stores its result at the same index as in Rules(). Nothing thrown by the rule
// leaves this method; it becomes an error verdict that ends the rules.
void Runner::RunRule(std::size_t index) {
    const Rule& rule = Rules()[index];
    RuleResult& result = report_.rules[index];
    const Clock::time_point start = Clock::now();
    const std::size_t before = report_.exchanges.size();
    const auto error = [&](std::string why) {
        result.verdict = {};
        EndRules(result.verdict, std::move(why));
        // The rule did not return its own list, so all exchanges recorded since it started are put
        // in the verdict.
        for (std::size_t i = before; i < report_.exchanges.size(); ++i)
            result.verdict.exchanges.push_back(i);
    };
    // Whatever is thrown here (a rule, a front end's callback, memory) ends the rules with an
    // error of this rule; the teardown restores the card all the same.
    try {
        if (settings_.ruleStarted) {
            int left = 0;
            // A result's rule pointer stays null until that rule has run or been skipped, so this
            // counts the rules still to come, the line rules among them. The teardown's extra slot
            // lies past the end of the loop.
            for (std::size_t i = index + 1; i < Rules().size(); ++i)
                left += report_.rules[i].rule == nullptr ? 1 : 0;
            settings_.ruleStarted(rule, left);
        }
        result.verdict = rule.run(*this);
    } catch (const Stop& stop) {
        error(stop.why);
    } catch (const std::logic_error& e) {
        // This is how a command stopped by Guard is reported. The handler must stay before the one
        // for std::exception, the base class, which would otherwise catch it.
        error(std::string("refused to send: ") + e.what());
    } catch (const std::exception& e) {
        error(std::string("the run failed: ") + e.what());
    } catch (...) {
        error("the run failed");
    }
    // A failure decided by an exchange the host was too late to measure is not the reader's.
    if (result.verdict.outcome == Outcome::Fail) {
        for (const std::size_t i : result.verdict.exchanges) {
            const Exchange& e = At(i);
            // Three things must hold: the host was late, no later attempt replaced this exchange,
            // and it has no valid answer. The failure then becomes an error, so it is not counted
            // against the reader.
            if (e.hostUnsure && !e.againIn && !e.Valid()) {
                result.verdict.outcome = Outcome::Error;
                result.verdict.message =
                    "the host was too busy (" + Ms(e.hostLateMs) + " late): " +
                    result.verdict.message;
                break;
            }
        }
    }
    MaskVerdict(result.verdict);
    result.seconds = Seconds(Clock::now() - start);
    result.rule = &rule;
    // A marginal gate still counts as passed. Any other outcome makes RunRules skip the rules that
    // follow.
    if (rule.kind == Kind::Gate && result.verdict.outcome != Outcome::Pass &&
        result.verdict.outcome != Outcome::Marginal) {
        gatePassed_ = false;
    }
    Ended(rule, result.verdict);
}

void Runner::Ended(const Rule& rule, Verdict& verdict) noexcept {
    if (!settings_.ruleEnded)
        return;
    // A front end that fails to show a rule ends the rules with an error of that rule, not the
    // run: the card is restored and the reports written all the same.
    std::string why;
    try {
        settings_.ruleEnded(rule, verdict);
        return;
    } catch (const std::exception& e) {
        why = std::string("the run failed: ") + e.what();
    } catch (...) {
        why = "the run failed";
    }
    // Building the message can itself run out of memory, and an exception leaving a noexcept
    // function would end the program before the card is restored.
    try {
        EndRules(verdict, std::move(why));
    } catch (...) {
    }
}

void Runner::EndRules(Verdict& verdict, std::string why) {
    // RunRules looks at stopped_ before each rule and gives stopReason_ as the reason for skipping
    // the rest.
    stopped_ = true;
    stopReason_ = why;
    verdict.outcome = Outcome::Error;
    verdict.message = why;
    verdict.measured = std::move(why);
}

// Runs or skips the rules in table order. A skipped rule still gets a result and is announced, so
// the report accounts for it.
void Runner::RunRules() {
    const auto rules = Rules();
    const auto skip = [&](std::size_t i, std::string why) {
        report_.rules[i].rule = &rules[i];
        report_.rules[i].verdict.outcome = Outcome::Skipped;
        report_.rules[i].verdict.message = std::move(why);
        Ended(rules[i], report_.rules[i].verdict);
    };
    try {
        OpenPort();
    } catch (const Stop& stop) {
        // No return here: the loop below still runs, so that the rules get a skipped result with
        // this reason.
        report_.portProblem = stop.why;
        stopped_ = true;
        stopReason_ = stop.why;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        // These rules look at the whole run, the restore included, so JudgeTheLine takes them
        // after the teardown.
        if (rule.kind == Kind::Line)
            continue;
        // Gate rules and the precheck itself run before the card is known to be usable. Final
        // rules run without a ready card too, as long as nothing stopped the run and the gate
        // passed. The tests below go from the broadest reason to the narrowest, and the first that
        // applies is reported.
        const bool card = rule.kind != Kind::Gate && rule.id != "card-precheck";
        if (stopped_)
            skip(i, stopReason_);
        else if (!gatePassed_)
            skip(i, "the identification failed: nothing else runs");
        else if (rule.kind == Kind::Key && !settings_.keyTest)
            skip(i, "--key-test not given");
        else if (rule.kind == Kind::NoCard && !settings_.noCardStep)
            skip(i, "--no-card-step not given");
        else if (card && rule.kind != Kind::Final && !cardReady_)
            skip(i, "card-precheck failed: no rule of the card runs");
        else
            RunRule(i);
    }
}

// Restores the card if phase_ says that it may have been changed, and writes the last result in
// the report. Called from a destructor in Run and directly in Recover, it turns what is thrown
// into a verdict.
void Runner::Teardown() noexcept {
    RuleResult& result = report_.rules.back();
    result.rule = &TeardownRule();
    Verdict& v = result.verdict;
    const Clock::time_point start = Clock::now();
    try {
        if (!phase_) {
            v.outcome = Outcome::Skipped;
            v.message = "nothing was written to the card";
            report_.card = CardState::NothingWritten;
        } else {
            // An interrupt ended the rules: the restore runs all the same, and only an abandon
            // ends it.
            if (session_->Cancelled() || settings_.stopRequested())
                report_.interrupted = true;
            // Set before Resume, so that the cancel hook already asks for an abandon. With the old
            // stop request still counting, the first exchange of the restore would be cancelled
            // again.
            restoring_ = true;
            session_->Resume();
            // What the front end throws while it shows the restore begin never keeps it from
            // running.
            try {
                if (settings_.restoreStarted)
                    settings_.restoreStarted();
                if (settings_.ruleStarted)
                    settings_.ruleStarted(TeardownRule(), 0);
            } catch (...) {
            }
            const std::size_t before = report_.exchanges.size();
            std::vector<std::size_t> ex;
            try {
                const bool restored = RestoreAndCheck(ex);
                // A fresh verdict has to mean Pass: the restored branch sets no outcome, and the
                // card's state is derived from it below.
                v = {};
                v.exchanges = ex;
                if (restored) {
                    v.measured = report_.cardChecked;
                } else {
                    v.outcome = Outcome::Fail;
                    v.message =
                        "the card could not be checked back as it was: " + report_.cardDetail;
                    v.measured = v.message;
                }
            } catch (const Stop& stop) {
                v = {};
                v.outcome = Outcome::Error;
                v.message = stop.why;
                v.measured = stop.why;
                for (std::size_t i = before; i < report_.exchanges.size(); ++i)
                    v.exchanges.push_back(i);
                // RestoreAndCheck may already have noted something more exact about the card,
                // which is then kept.
                if (report_.cardDetail.empty())
                    report_.cardDetail = "the restore stopped: " + stop.why;
            }
            report_.card =
                v.outcome == Outcome::Pass ? CardState::Restored : CardState::NotVerified;
            if (report_.card == CardState::NotVerified && report_.cardDetail.empty())
                report_.cardDetail = v.message;
        }
    } catch (const std::exception& e) {
        v = {};
        v.outcome = Outcome::Error;
        v.message = std::string("the restore failed: ") + e.what();
        report_.card = CardState::NotVerified;
        report_.cardDetail = v.message;
    } catch (...) {
        v = {};
        v.outcome = Outcome::Error;
        v.message = "the restore failed";
        report_.card = CardState::NotVerified;
        report_.cardDetail = v.message;
    }
    // Kept apart from the restore, so that a front end that throws while showing the result cannot
    // change the card's state.
    try {
        MaskVerdict(v);
        report_.cardDetail = Masked(report_.cardDetail);
        result.seconds = Seconds(Clock::now() - start);
        if (settings_.ruleEnded)
            settings_.ruleEnded(TeardownRule(), v);
    } catch (...) {
    }
}

void Runner::JudgeTheLine() {
    const auto rules = Rules();
    // The line after the last answer.
    if (!stopped_ && gatePassed_ && !report_.interrupted) {
        // Skipped after a stop, a failed gate or an interrupt; the line rules then judge the
        // exchanges there are.
        QuietLine(kQuietLine);
        Exchange watch;
        watch.rule = "time-quiet";
        watch.purpose = "the line after the last answer";
        watch.expectAnswer = false;
        watch.time = std::chrono::system_clock::now();
        std::string stray;
        // This exchange has no request of its own. Bytes counted here came after the last answer
        // had ended, so they belong to no answer.
        watch.strayBefore = tap_.CountWaiting(&stray);
        if (!stray.empty()) {
            // These bytes are added to the trace here and not by the trace hook, so they have to
            // be masked here as well.
            KeyMask mask(true);
            watch.traced.push_back({watch.time, LinkTrace::Drained,
                                    Masked(mask(LinkTrace::Drained, stray))});
        }
        report_.exchanges.push_back(std::move(watch));
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].kind != Kind::Line)
            continue;
        report_.rules[i].rule = &rules[i];
        report_.rules[i].verdict = rules[i].judge(rules[i], report_.exchanges);
        MaskVerdict(report_.rules[i].verdict);
        Ended(rules[i], report_.rules[i].verdict);
    }
}

ReaderReport Runner::Run() {
    report_.started = std::chrono::system_clock::now();
    start_ = Clock::now();
    // One slot more than there are rules: the last belongs to the teardown, which finds it with
    // back().
    report_.rules.assign(Rules().size() + 1, RuleResult{});
    {
        // The inner block ends the guard's life before the next steps. JudgeTheLine then sees the
        // exchanges of the restore too, and Finish finds the card's final state.
        const TeardownGuard teardown(*this);
        RunRules();
    }
    JudgeTheLine();
    Finish();
    return report_;
}

// Closes the session and settles the exit status. The journal is removed only for a restored card,
// so after a failed restore it is still there for a recovery.
void Runner::Finish() {
    session_->Close();
    if (report_.card == CardState::Restored)
        RemoveJournal();
    report_.seconds = Seconds(Clock::now() - start_);

    // Each later test overrides the earlier ones, in the same order as Rank. A run with a failed
    // rule that was then interrupted ends as interrupted, and a card that could not be verified
    // outweighs both.
    int status = kExitOk;
    for (const RuleResult& r : report_.rules) {
        if (r.verdict.outcome == Outcome::Fail || r.verdict.outcome == Outcome::Error)
            status = kExitReader;
    }
    if (!report_.portProblem.empty())
        status = kExitPort;
    if (report_.interrupted || settings_.stopRequested())
        status = kExitInterrupted;
    if (report_.card == CardState::NotVerified)
        status = kExitNotRestored;
    report_.interrupted = report_.interrupted || settings_.stopRequested();
    report_.exitStatus = status;
}

// Restores a card from the journal of an earlier run. The entry supplies the first value and the
// phase; the key and the tail must come from the settings, as the journal holds no keys.
ReaderReport Runner::Recover(const JournalEntry& entry) {
    report_.started = std::chrono::system_clock::now();
    start_ = Clock::now();
    firstValue_ = entry.firstValue;
    cardReady_ = true;
    const auto rules = Rules();
    report_.rules.assign(rules.size() + 1, RuleResult{});
    for (std::size_t i = 0; i < rules.size(); ++i) {
        report_.rules[i].rule = &rules[i];
        report_.rules[i].verdict.outcome = Outcome::Skipped;
        report_.rules[i].verdict.message = "a recovery runs only the restore";
    }
    report_.rules.back().rule = &TeardownRule();
    // Ends the recovery before anything is written to the card. The journal stays in place, so
    // another attempt can be made with the right reader.
    const auto refuse = [&](std::string why) {
        report_.card = CardState::NotVerified;
        report_.cardDetail = Masked(std::move(why));
        report_.rules.back().verdict.outcome = Outcome::Error;
        report_.rules.back().verdict.message = report_.cardDetail;
        session_->Close();
        report_.exitStatus = kExitNotRestored;
        report_.seconds = Seconds(Clock::now() - start_);
        return report_;
    };
    const std::string journalReader =
        "the journal is of the reader with serial number " + Printable(entry.serial) + " on " +
        Printable(entry.device.empty() ? "COM" + std::to_string(entry.port) : entry.device);
    // The reader first says who it is: nothing is sent to a card on another reader.
    Answer asked;
    try {
        OpenPort();
        asked = Raw("card-restored", "ask the serial number", "S");
    } catch (const Stop& stop) {
        report_.portProblem = stop.why;
        return refuse(stop.why + "; nothing was written; " + journalReader);
    }
    const Exchange& e = At(asked.exchange);
    // The length is checked before the answer is cut up below, so that the serial number is taken
    // from a full answer.
    if (!asked.exchanged || e.length != kSerialResponseLength) {
        return refuse("the reader on " + Printable(report_.device) +
                      " gives no serial number (" +
                      (asked.exchanged ? "an answer of " + std::to_string(e.length) + " bytes"
                                       : std::string("no valid answer")) +
                      "): nothing was written; " + journalReader);
    }
    serialAnswer_ = asked.text.substr(2, 8);
    report_.serial = Masked(Printable(serialAnswer_));
    // The raw answer is compared, and the printable, masked form is only for the report.
    if (serialAnswer_ != entry.serial) {
        return refuse("the reader on " + Printable(report_.device) + " has serial number " +
                      Printable(serialAnswer_) + ", not the journal's: nothing was written; " +
                      journalReader);
    }
    // The serial number decides, not the name of the port: the same reader may be connected
    // elsewhere now, and the report then also names the device of the earlier run.
    if (entry.device != report_.device || entry.port != report_.port)
        report_.runDevice =
            entry.device.empty() ? "COM" + std::to_string(entry.port) : entry.device;
    // Without a phase Teardown would report that nothing was written and skip the restore.
    phase_ = entry.phase;
    Teardown();
    session_->Close();
    if (report_.card == CardState::Restored)
        RemoveJournal();
    report_.interrupted = settings_.abandonRequested() || settings_.stopRequested();
    // The skipped rules do not count here. An interrupt shows in the status only if the card was
    // restored; otherwise kExitNotRestored stands.
    report_.exitStatus = report_.card == CardState::Restored
                             ? (report_.interrupted ? kExitInterrupted : kExitOk)
                             : kExitNotRestored;
    report_.seconds = Seconds(Clock::now() - start_);
    return report_;
}

}  // namespace torven::qualify
