#include "qualify/runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "session/failure_text.h"
#include "session/operation_table.h"
#include "session/record_json.h"
#include "session/settings_store.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "reader/key_mask.h"
#include "serial/frame.h"

namespace torven::qualify {
namespace {

using Clock = std::chrono::steady_clock;

// Every request waits for this much line after the answer before it (or after the open), and the
// bytes that came meanwhile are stray. Longer than the latest stray frame the simulated reader
// sends (100 ms), so a stray frame is never taken for the next answer.
constexpr std::chrono::milliseconds kQuietLine{150};
// The access bytes of every trailer the qualification writes.
constexpr std::string_view kAccessBytes = "FF0780";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Complement(const std::string& key) {
    std::string out;
    for (const char c : key) out.push_back("FEDCBA9876543210"[HexDigitValue(c) & 0xF]);
    return out;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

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

}  // namespace

int WorseExit(int a, int b) {
    return Rank(a) >= Rank(b) ? a : b;
}

std::string SettingsProblem(const Settings& s, bool& refused) {
    refused = false;
    if (s.sector < 0 || s.sector >= kSectorCount)
        return "--sector " + std::to_string(s.sector) + ": the card has sectors 0 to 39";
    if (s.block < 0 || s.block >= BlocksInSector(s.sector)) {
        return "--block " + std::to_string(s.block) + ": sector " + std::to_string(s.sector) +
               " has blocks 0 to " + std::to_string(BlocksInSector(s.sector) - 1);
    }
    if (!IsHexDigits(s.key, kKeyDigits))
        return "--key: key A must be 12 hexadecimal digits";
    if (s.keyTest && !IsHexDigits(s.trailerTail, kTrailerTailDigits))
        return "--trailer-tail: 20 hexadecimal digits (access bytes, general-purpose byte, key B) "
               "are needed with --key-test";
    refused = true;
    const int address = BlockAddress(s.sector, s.block);
    if (address == 0)
        return "block 0 of sector 0 holds the card's maker data: the value rules never write it";
    if (IsTrailerBlock(address))
        return "block " + std::to_string(s.block) + " of sector " + std::to_string(s.sector) +
               " is the sector trailer: the value rules never write it";
    if (s.keyTest && s.sector == 0)
        return "--key-test never writes the trailer of sector 0";
    if (s.keyTest && Upper(s.trailerTail).substr(0, kAccessBytes.size()) != kAccessBytes)
        return "--trailer-tail: the access bytes must be FF0780, the ones the tool writes";
    refused = false;
    return {};
}

Runner::Runner(SettingsStore& store, std::string device, std::int32_t port, Settings settings)
    : store_(store), settings_(std::move(settings)) {
    settings_.key = Upper(settings_.key);
    settings_.trailerTail = Upper(settings_.trailerTail);
    SessionHooks hooks;
    hooks.cancelRequested = [this] { return Interrupted(); };
    hooks.trace = [this](const TracedBytes& bytes) {
        if (tracing_ != nullptr && tracing_->size() < OperationRecord::kMaxTraced)
            tracing_->push_back(bytes);
    };
    LinkHooks link;
    link.makePort = tap_.PortFactory();
    session_ = std::make_unique<ReaderSession>(store_, std::move(hooks), std::move(link));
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
    report_.settings.trailerTail = report_.settings.trailerTail.substr(0, 8);
}

Runner::~Runner() = default;

bool Runner::Interrupted() const {
    return settings_.interrupts() >= interruptLimit_;
}

std::string Runner::AddressHex() const {
    return IntToHex(BlockAddress(settings_.sector, settings_.block), 2);
}

std::string Runner::TrailerHex() const {
    return IntToHex(TrailerAddress(settings_.sector), 2);
}

std::string Runner::WrongKey() const {
    return Complement(settings_.key);
}

void Runner::QuietLine(std::chrono::milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    while (!Interrupted()) {
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, std::chrono::milliseconds(5)));
    }
}

// Only value commands to the value block, and trailer writes with the fixed access bytes to the
// trailer of the sector (never sector 0), ever go out: whatever a rule asks.
void Runner::Guard(const std::string& command) const {
    const char letter = command.empty() ? 0 : command[0];
    const std::string address = command.size() >= kKeyAOffset + kKeyDigits + kAddressDigits
                                    ? command.substr(kKeyAOffset + kKeyDigits, kAddressDigits)
                                    : std::string();
    if (letter == 'K' || letter == 'L' || letter == 'M') {
        const int block = BlockAddress(settings_.sector, settings_.block);
        if (address != AddressHex() || block == 0 || IsTrailerBlock(block))
            throw std::logic_error("a value command to another block than the value block");
    } else if (letter == kTrailerCommand) {
        if (settings_.sector == 0 || address != TrailerHex() ||
            command.size() != kKeyBOffset + kKeyDigits ||
            command.substr(kNewKeyAOffset + kKeyDigits, kAccessBytes.size()) != kAccessBytes) {
            throw std::logic_error("a trailer write other than the sector's with FF0780");
        }
    }
}

std::size_t Runner::Record(std::string_view rule, std::string purpose, char letter,
                           bool expectAnswer, const std::function<void()>& send) {
    QuietLine(kQuietLine);
    Exchange e;
    e.rule = rule;
    e.purpose = std::move(purpose);
    e.letter = letter;
    e.expectAnswer = expectAnswer;
    e.time = std::chrono::system_clock::now();
    tracing_ = &e.traced;
    tap_.Begin();
    send();
    const Clock::time_point ended = Clock::now();
    tracing_ = nullptr;
    Examine(tap_.Capture(), ended, e);
    e.cut = session_->Cancelled();
    report_.exchanges.push_back(std::move(e));
    const std::size_t index = report_.exchanges.size() - 1;
    if (session_->Cancelled())
        throw Stop{"interrupted"};
    if (report_.exchanges[index].lost)
        throw Stop{"the device went away"};
    return index;
}

void Runner::OpenPort() {
    if (session_->Link().OpenCommPort(session_->PortNumber(), kLineSettings))
        return;
    std::string why =
        report_.device + " cannot be opened: " + PortErrorName(session_->Link().LastPortError());
    if (const std::string os = session_->Link().LastOsMessage(); !os.empty())
        why += " (" + os + ")";
    throw Stop{why};
}

Runner::Answer Runner::Raw(std::string_view rule, std::string purpose, const std::string& command,
                           bool expectAnswer, bool badChecksum) {
    Guard(command);
    Answer a;
    bool opened = true;
    a.exchange =
        Record(rule, std::move(purpose), command.empty() ? 0 : command[0], expectAnswer, [&] {
            opened = session_->Link().OpenCommPort(session_->PortNumber(), kLineSettings);
            if (!opened)
                return;
            if (badChecksum)
                tap_.CorruptNextChecksum();
            a.exchanged = session_->Link().TransactFrame(command);
            if (a.exchanged)
                a.text = session_->Link().ResponseText();
        });
    if (!opened)
        OpenPort();  // says why
    return a;
}

Runner::Done Runner::Op(std::string_view rule, std::string purpose, const Request& request) {
    const OperationRow& row = RowOf(request.operation);
    const std::string value = row.value == Field::None ? std::string() : IntToHex(request.value, 8);
    Guard(BuildValueCommand(static_cast<ValueCommand>(row.letter), request.key,
                            IntToHex(BlockAddress(request.sector, request.block), 2), value));
    Done d;
    d.exchange = Record(rule, std::move(purpose), row.letter, true,
                        [&] { d.record = session_->Run(request); });
    if (d.record.failure == OperationFailure::Port)
        throw Stop{FailureSentence(d.record)};
    return d;
}

Runner::Done Runner::ReadB(std::string_view rule, std::string purpose, const std::string& key) {
    Request request;
    request.operation = Operation::Read;
    request.sector = settings_.sector;
    request.block = settings_.block;
    request.key = key;
    return Op(rule, std::move(purpose), request);
}

Runner::Done Runner::WriteB(std::string_view rule, std::string purpose, std::int32_t value) {
    Request request;
    request.operation = Operation::Write;
    request.sector = settings_.sector;
    request.block = settings_.block;
    request.value = value;
    request.key = settings_.key;
    return Op(rule, std::move(purpose), request);
}

std::string Runner::NotRefused(std::string_view rule, const Exchange& e) const {
    const int expected = ExpectedLength(e.letter);
    if (!e.Valid()) {
        if (!e.firstByteMs)
            return "no answer (a refusal must be answered)";
        return e.complete ? "an answer with a bad checksum" : "an incomplete answer";
    }
    if (expected != 0 && e.length != expected)
        return "a refusal of " + std::to_string(e.length) + " bytes, " + std::to_string(expected) +
               " expected";
    if (e.status == "00")
        return "not refused: status 00";
    if (const auto pinned = settings_.codes.find(rule); pinned != settings_.codes.end()) {
        if (e.status != pinned->second)
            return "refused with status " + e.status + ", " + pinned->second + " pinned";
    }
    return {};
}

void Runner::JournalPhase(Phase phase) {
    if (settings_.journalFile.empty())
        return;
    JournalEntry entry;
    entry.device = report_.device;
    entry.port = report_.port;
    entry.sector = settings_.sector;
    entry.block = settings_.block;
    entry.firstValue = firstValue_;
    entry.phase = phase;
    if (settings_.keyTest)
        entry.trailerAccess = settings_.trailerTail.substr(0, 8);
    entry.started = IsoTime(report_.started);
    if (const auto error = WriteJournal(settings_.journalFile, entry))
        throw Stop{"the recovery journal cannot be written: " + *error};
}

void Runner::Changing(Phase phase) {
    // The key phase stays the journal's until the end: the sector may be under the test key.
    if (phase_ == phase || (phase_ == Phase::Key && phase != Phase::Key))
        return;
    if (phase_ && phase == Phase::Values)
        return;
    JournalPhase(phase);
    phase_ = phase;
}

bool Runner::RestoreAndCheck(std::string_view rule, std::vector<std::size_t>* exchanges) {
    const auto keep = [&](std::size_t i) {
        if (exchanges != nullptr)
            exchanges->push_back(i);
    };
    std::string& detail = report_.cardDetail;
    detail.clear();
    Done read = ReadB(rule, "read the value block with key A", settings_.key);
    keep(read.exchange);
    if (!read.record.ok() && phase_ == Phase::Key && settings_.keyTest) {
        // Key A may still be the test key: write the trailer back with it.
        const Answer back = Raw(
            rule, "write key A back with the test key",
            BuildTrailerCommand(WrongKey(), TrailerHex(), settings_.key, settings_.trailerTail));
        keep(back.exchange);
        read = ReadB(rule, "read the value block with key A", settings_.key);
        keep(read.exchange);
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
    if (*read.record.value != firstValue_) {
        const Done write = WriteB(rule, "write the first value back", firstValue_);
        keep(write.exchange);
        read = ReadB(rule, "read the value block with key A", settings_.key);
        keep(read.exchange);
    }
    if (!read.record.ok() || *read.record.value != firstValue_) {
        detail = "block " + AddressHex() + " holds " +
                 (read.record.value ? std::to_string(*read.record.value) : std::string("?")) +
                 ", not its first value " + std::to_string(firstValue_);
        return false;
    }
    return true;
}

bool Runner::MoveCard(std::string_view rule, CardMove move, std::vector<std::size_t>& exchanges) {
    if (!settings_.moveCard || !settings_.moveCard(move))
        return false;
    if (move == CardMove::Lift)
        cardLifted_ = true;
    const Clock::time_point until = Clock::now() + settings_.cardWait;
    for (;;) {
        const Done d = ReadB(
            rule, move == CardMove::Lift ? "read: is the card gone?" : "read: is the card back?",
            settings_.key);
        exchanges.push_back(d.exchange);
        const Exchange& e = At(d.exchange);
        if (move == CardMove::Lift && e.WellFormed(kValueResponseLength) && e.status != "00")
            return true;
        if (move == CardMove::PutBack && d.record.ok())
            return true;
        if (Clock::now() >= until)
            return false;
    }
}

void Runner::RunRule(std::size_t index) {
    const Rule& rule = Rules()[index];
    RuleResult& result = report_.rules[index];
    if (settings_.ruleStarted) {
        int left = 0;
        for (std::size_t i = index + 1; i < report_.rules.size(); ++i)
            left += report_.rules[i].rule == nullptr ? 1 : 0;
        settings_.ruleStarted(rule, left);
    }
    const Clock::time_point start = Clock::now();
    const std::size_t before = report_.exchanges.size();
    try {
        result.verdict = rule.run(*this);
    } catch (const Stop& stop) {
        stopped_ = true;
        stopReason_ = stop.why;
        result.verdict.outcome = Outcome::Error;
        result.verdict.message = stop.why;
        result.verdict.measured = stop.why;
        for (std::size_t i = before; i < report_.exchanges.size(); ++i)
            result.verdict.exchanges.push_back(i);
    } catch (const std::logic_error& e) {
        stopped_ = true;
        stopReason_ = std::string("refused to send: ") + e.what();
        result.verdict.outcome = Outcome::Error;
        result.verdict.message = stopReason_;
    }
    result.seconds = Seconds(Clock::now() - start);
    result.rule = &rule;
    if (rule.kind == Kind::Gate && result.verdict.outcome != Outcome::Pass &&
        result.verdict.outcome != Outcome::Marginal) {
        gatePassed_ = false;
    }
    if (settings_.ruleEnded)
        settings_.ruleEnded(rule, result.verdict);
}

ReaderReport Runner::Run() {
    report_.started = std::chrono::system_clock::now();
    start_ = Clock::now();
    const auto rules = Rules();
    report_.rules.assign(rules.size(), RuleResult{});
    const auto skip = [&](std::size_t i, std::string why) {
        report_.rules[i].rule = &rules[i];
        report_.rules[i].verdict.outcome = Outcome::Skipped;
        report_.rules[i].verdict.message = std::move(why);
        if (settings_.ruleEnded)
            settings_.ruleEnded(rules[i], report_.rules[i].verdict);
    };
    try {
        OpenPort();
    } catch (const Stop& stop) {
        report_.portProblem = stop.why;
        stopped_ = true;
        stopReason_ = stop.why;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        if (rule.kind == Kind::Line)
            continue;
        const bool final = rule.kind == Kind::Final;
        const bool card = rule.kind != Kind::Gate && rule.id != "card-precheck";
        if (final && rule.id == "card-restored")
            continue;  // after everything else, below
        if (stopped_)
            skip(i, stopReason_);
        else if (!gatePassed_)
            skip(i, "the identification failed: nothing else runs");
        else if (rule.kind == Kind::Key && !settings_.keyTest)
            skip(i, "--key-test not given");
        else if (rule.kind == Kind::NoCard && !settings_.noCardStep)
            skip(i, "--no-card-step not given");
        else if (card && !final && !cardReady_)
            skip(i, "card-precheck failed: no rule of the card runs");
        else
            RunRule(i);
    }
    Finish();
    return report_;
}

void Runner::Finish() {
    const auto rules = Rules();
    // An interrupt ended the rules: the restore runs all the same, and a second interrupt ends it.
    if (session_->Cancelled() || Interrupted()) {
        report_.interrupted = true;
        interruptLimit_ = 2;
        session_->Resume();
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].id != "card-restored")
            continue;
        if (!phase_) {
            report_.rules[i].rule = &rules[i];
            report_.rules[i].verdict.outcome = Outcome::Skipped;
            report_.rules[i].verdict.message = "nothing was written to the card";
            if (settings_.ruleEnded)
                settings_.ruleEnded(rules[i], report_.rules[i].verdict);
            continue;
        }
        // A lost device may be back: the restore opens it afresh.
        const bool wasStopped = stopped_;
        stopped_ = false;
        RunRule(i);
        const Verdict& v = report_.rules[i].verdict;
        report_.card = v.outcome == Outcome::Pass ? CardState::Restored : CardState::NotVerified;
        if (report_.card == CardState::NotVerified && report_.cardDetail.empty())
            report_.cardDetail = v.message;
        stopped_ = stopped_ || wasStopped;
    }
    // The line after the last answer.
    if (!stopped_ && gatePassed_ && !report_.interrupted) {
        QuietLine(kQuietLine);
        Exchange watch;
        watch.rule = "time-quiet";
        watch.purpose = "the line after the last answer";
        watch.expectAnswer = false;
        watch.time = std::chrono::system_clock::now();
        const std::vector<TimedByte> stray = tap_.ReadWaiting();
        watch.strayBefore = stray.size();
        if (!stray.empty()) {
            std::string bytes;
            for (const TimedByte& b : stray) bytes.push_back(static_cast<char>(b.byte));
            KeyMask mask(true);
            watch.traced.push_back(
                {watch.time, LinkTrace::Drained, mask(LinkTrace::Drained, bytes)});
        }
        report_.exchanges.push_back(std::move(watch));
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].kind != Kind::Line)
            continue;
        report_.rules[i].rule = &rules[i];
        report_.rules[i].verdict = rules[i].judge(report_.exchanges);
        if (settings_.ruleEnded)
            settings_.ruleEnded(rules[i], report_.rules[i].verdict);
    }
    session_->Close();
    if (report_.card != CardState::NotVerified && !settings_.journalFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(settings_.journalFile, ec);
    }
    report_.seconds = Seconds(Clock::now() - start_);

    int status = kExitOk;
    for (const RuleResult& r : report_.rules) {
        if (r.verdict.outcome == Outcome::Fail || r.verdict.outcome == Outcome::Error)
            status = kExitReader;
    }
    if (!report_.portProblem.empty())
        status = kExitPort;
    if (report_.interrupted)
        status = kExitInterrupted;
    if (report_.card == CardState::NotVerified)
        status = kExitNotRestored;
    report_.exitStatus = status;
}

ReaderReport Runner::Recover(const JournalEntry& entry) {
    report_.started = std::chrono::system_clock::now();
    start_ = Clock::now();
    firstValue_ = entry.firstValue;
    phase_ = entry.phase;
    cardReady_ = true;
    const auto rules = Rules();
    report_.rules.assign(rules.size(), RuleResult{});
    for (std::size_t i = 0; i < rules.size(); ++i) {
        report_.rules[i].rule = &rules[i];
        report_.rules[i].verdict.outcome = Outcome::Skipped;
        report_.rules[i].verdict.message = "a recovery runs only the restore";
    }
    try {
        OpenPort();
    } catch (const Stop& stop) {
        report_.portProblem = stop.why;
        report_.card = CardState::NotVerified;
        report_.cardDetail = stop.why;
        report_.exitStatus = kExitNotRestored;
        return report_;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].id == "card-restored")
            RunRule(i);
    }
    const Verdict& v =
        report_.rules[static_cast<std::size_t>(RuleNamed("card-restored") - rules.data())].verdict;
    report_.card = v.outcome == Outcome::Pass ? CardState::Restored : CardState::NotVerified;
    if (report_.card == CardState::NotVerified && report_.cardDetail.empty())
        report_.cardDetail = v.message;
    session_->Close();
    if (report_.card == CardState::Restored && !settings_.journalFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(settings_.journalFile, ec);
    }
    report_.interrupted = Interrupted();
    report_.exitStatus = report_.card == CardState::Restored
                             ? (report_.interrupted ? kExitInterrupted : kExitOk)
                             : kExitNotRestored;
    report_.seconds = Seconds(Clock::now() - start_);
    return report_;
}

}  // namespace torven::qualify
