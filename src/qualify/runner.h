// Qualifies one reader: runs the rules in order over a reader session of its own, keeps a
// recovery journal before each step that changes the card, and restores the card in a teardown
// that runs on every way out of the rules (a failed rule, an interrupt, a lost device, an
// exception), then checks it. One runner, one session, one thread: several readers are qualified
// by several runners, each on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qualify/exchange.h"
#include "qualify/host_watch.h"
#include "qualify/journal.h"
#include "qualify/rules.h"
#include "qualify/wire_tap.h"
#include "session/reader_session.h"

namespace torven {
class SettingsStore;
}

namespace torven::qualify {

// The steps of the no-card rules that the operator (or a rig) takes.
enum class CardMove { Lift, PutBack };

struct Settings {
    int sector = 1;
    int block = 1;
    std::string key;  // key A of the sector, 12 hex digits
    bool keyTest = false;
    std::string trailerTail;  // 20 hex digits: FF0780, the general-purpose byte, key B
    bool noCardStep = false;
    // Pinned refusal codes, by rule id (codes.h); a rule not named takes any status but "00".
    std::map<std::string, std::string, std::less<>> codes;
    // The recovery journal of this reader; written before each step that changes the card and
    // removed once the card is back and checked.
    std::string journalFile;
    // The command that finishes the restore, as the report and standard error give it.
    std::string recoverCommand;

    // Asked while the rules run: true ends them (Ctrl-C, SIGTERM, Stop); the card is then
    // restored.
    std::function<bool()> stopRequested = [] { return false; };
    // Asked while the card is restored: true abandons the restore (a person's second Ctrl-C);
    // the journal stays and the report says what to do.
    std::function<bool()> abandonRequested = [] { return false; };
    // Told when the restore starts, once anything may have changed the card.
    std::function<void()> restoreStarted;
    // Asks the operator to lift the card or put it back; true when done (or when a rig does it),
    // false when it cannot be asked or the operator interrupted.
    std::function<bool(CardMove)> moveCard;
    // How long the reader is watched for the card to go or come back after moveCard.
    std::chrono::milliseconds cardWait{30000};
    // Progress: a rule starts (with the number of rules left after it), a rule ends (the restore
    // too, as TeardownRule()).
    std::function<void(const Rule& rule, int left)> ruleStarted;
    std::function<void(const Rule& rule, const Verdict& verdict)> ruleEnded;
    // The clock the line is timed with; the steady clock when empty (a test hands in one that
    // stands for a host that runs the tool late).
    SteadyClockFunction clock;
    // The watch of the host's lateness, shared by the readers of a run; a runner without one
    // starts its own.
    std::shared_ptr<HostWatch> hostWatch;
};

enum class CardState {
    NothingWritten,  // no request that could change the card went out
    Restored,        // changed, and checked back as it was
    NotVerified,     // changed (or maybe), and not checked back: the journal says what to do
};

struct RuleResult {
    const Rule* rule = nullptr;
    Verdict verdict;
    double seconds = 0;
};

// Everything one reader's run gives the reports.
struct ReaderReport {
    std::string device;
    std::int32_t port = 0;  // 0: a device named directly
    std::string serial;     // as the reader sent it, what a trace masks masked (may hold any
                            // byte; reports escape it)
    std::string version;
    std::chrono::system_clock::time_point started;
    double seconds = 0;
    Settings settings;  // what was asked (the key and key B are never reported)
    // The rules in the table's order, then the restore (TeardownRule()).
    std::vector<RuleResult> rules;
    std::vector<Exchange> exchanges;
    CardState card = CardState::NothingWritten;
    std::string cardDetail;  // what state the card may be in, when not verified
    // What the restore checked on the card, and what it took as declared without reading it
    // back from before the run ("" when nothing was).
    std::string cardChecked;
    std::string cardDeclared;
    // A recovery on another device than the run's (a port renumbered since): the run's device.
    std::string runDevice;
    bool interrupted = false;
    std::string portProblem;  // why the port did not open
    int exitStatus = 0;
};

// What stands against qualifying with `settings`: empty when nothing does. `refused` is set when
// the card would be put at risk (block 0 or a trailer as the value block, the key step on sector
// 0, a trailer tail with other access bytes than FF0780), else the settings are malformed.
std::string SettingsProblem(const Settings& settings, bool& refused);

// The report of a reader's run that ended in an exception: the card is taken to be changed while
// its journal is there.
ReaderReport FailedRun(std::string device, const std::string& journal, std::string why);

// The exit status of a run whose card could not be checked back as it was.
inline constexpr int kExitNotRestored = 5;
// The worst of two exit statuses: 5, 130, 3, 2, 4, 1, 0 in that order.
int WorseExit(int a, int b);

class Runner {
  public:
    // The reader at `device` (a device name, as --device takes it) or, when it is empty, at COM
    // port `port` as the settings map it.
    Runner(SettingsStore& store, std::string device, std::int32_t port, Settings settings);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    ReaderReport Run();
    // Finishes a restore that a run left undone, from its journal, on the reader the journal
    // names by its serial number: a reader that answers another serial number is not touched.
    ReaderReport Recover(const JournalEntry& entry);

    // What the rules use.
    struct Answer {
        bool exchanged = false;    // the link took a frame with a valid checksum
        std::string text;          // that frame as it came (raw: never reported)
        std::size_t exchange = 0;  // index of the exchange
    };
    // Sends `command` as it is (for what no operation sends), after the quiet line.
    Answer Raw(std::string_view rule, std::string purpose, const std::string& command,
               bool expectAnswer = true, FrameChecksum checksum = FrameChecksum::Right);
    // Runs one operation of the session, after the quiet line.
    struct Done {
        OperationRecord record;
        std::size_t exchange = 0;
    };
    Done Op(std::string_view rule, std::string purpose, const Request& request);
    // Reads the value block with `key`.
    Done ReadB(std::string_view rule, std::string purpose, const std::string& key);
    Done WriteB(std::string_view rule, std::string purpose, std::int32_t value);

    const Settings& Config() const { return settings_; }
    const Exchange& At(std::size_t i) const { return report_.exchanges.at(i); }
    std::int32_t FirstValue() const { return firstValue_; }
    void SetFirstValue(std::int32_t value) { firstValue_ = value; }
    std::string AddressHex() const;
    std::string TrailerHex() const;
    std::string WrongKey() const;  // the bitwise complement of key A
    ReaderReport& Report() { return report_; }
    // The serial number of the first answer to S as it came: compared, never reported.
    std::string& SerialAnswer() { return serialAnswer_; }
    // A text the reader sent, as the reports may show it: every key the run knows (key A, the
    // test key, key B) masked wherever it stands.
    std::string Masked(std::string text) const;
    // A trace event's bytes with every key masked, also a key that began in the event received
    // before it or goes on in the next (its end that could begin a key is masked).
    std::string MaskedTrace(const TracedBytes& bytes);
    // Key A, the test key and key B (when the trailer tail is declared).
    std::vector<std::string> KnownKeys() const;

    // A refusal as the rule wants it: a well-formed answer with a status other than "00" (the
    // pinned code when there is one); empty when it is one, else why not.
    std::string NotRefused(std::string_view rule, const Exchange& exchange) const;
    // A trailer write the reader confirmed (status 00): the tail it read back must be the one
    // declared. Empty when so (or when the write was not confirmed), else why not.
    std::string TailReadBack(const Answer& answer);

    // Before a step that may change the card: the journal says so first.
    void Changing(Phase phase);
    // Waits for the operator or the rig to move the card, then for the reader to see it so.
    bool MoveCard(std::string_view rule, CardMove move, std::vector<std::size_t>& exchanges);

    bool CardLifted() const { return cardLifted_; }
    bool CardReady() const { return cardReady_; }
    void SetCardReady(bool ready) { cardReady_ = ready; }

    // Thrown when the run must stop: an interrupt, a lost device, a port that will not open, a
    // reader whose answer has no end.
    struct Stop {
        std::string why;
    };

  private:
    class TeardownGuard;
    // How a request may be sent again when the host was too late to measure it: as it is (it
    // changes nothing a second time), as its twin (an increment or decrement by 0: the same
    // command and timing, the value unchanged), or not at all (a trailer write).
    enum class Again { Same, Twin, Never };

    bool Interrupted() const;
    void QuietLine(std::chrono::milliseconds wait);
    std::size_t Record(std::string_view rule, std::string purpose, char letter, bool expectAnswer,
                       Again again, const std::function<void(bool twin)>& send);
    std::size_t RecordOnce(std::string_view rule, std::string purpose, char letter,
                           bool expectAnswer, const std::function<void()>& send);
    // True when the host was so late during exchange `i` that its outcome may not be the reader's.
    bool HostUnsure(const Exchange& e) const;
    void OpenPort();
    void RunRules();
    void RunRule(std::size_t index);
    // Hands a rule's verdict to the front end; what the front end throws makes it an error and
    // ends the rules.
    void Ended(const Rule& rule, Verdict& verdict) noexcept;
    // Makes `verdict` an error for `why` and ends the rules (the teardown still runs).
    void EndRules(Verdict& verdict, std::string why);
    // The teardown: restores the card when anything may have changed it, and checks it. Never
    // throws.
    void Teardown() noexcept;
    bool RestoreAndCheck(std::vector<std::size_t>& exchanges);
    void JudgeTheLine();
    void Finish();
    void Guard(const std::string& command) const;
    void JournalPhase(Phase phase);
    void RemoveJournal();
    void MaskVerdict(Verdict& verdict) const;

    SettingsStore& store_;
    Settings settings_;
    std::shared_ptr<HostWatch> watch_;
    WireTap tap_;
    std::unique_ptr<ReaderSession> session_;
    ReaderReport report_;
    std::vector<TracedBytes>* tracing_ = nullptr;  // of the exchange under way
    // The last bytes received, as the trace was given them: a key that the link's cut of a stream
    // splits between two trace events is masked in both.
    std::string receivedTail_;
    std::string serialAnswer_;
    std::int32_t firstValue_ = 0;
    bool cardReady_ = false;
    bool cardLifted_ = false;     // the operator was asked to lift the card and said so
    bool restoring_ = false;      // the teardown runs: only an abandon stops it
    std::optional<Phase> phase_;  // the journal's, once something changed the card
    std::string tailProblem_;     // a trailer read back otherwise than declared
    bool gatePassed_ = true;
    bool stopped_ = false;
    std::string stopReason_;
    bool sentBefore_ = false;  // a request of this run went out already
    std::string unended_;      // the link's bound that ended the exchange under way, if one did
    std::chrono::steady_clock::time_point start_;
};

}  // namespace torven::qualify
