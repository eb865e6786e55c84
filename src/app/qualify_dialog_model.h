// The qualification dialog of both windows, free of any window: the fields and their check, the
// runner's settings made from them, the columns of the rule rows and what each row says, the
// texts of the run's states, the summary, the reports' file names, and the folder where the
// window keeps its recovery journals. The Qt dialog and the Win32 dialog only show what this
// gives them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qualify/journal.h"
#include "qualify/report.h"
#include "qualify/runner.h"

namespace torven::qualify_dialog {

// The fields as the technician left them: the texts of the lists and boxes as they stand.
struct Fields {
    std::int32_t port = 1;  // the main window's selected COM port
    std::string sector = "01";
    std::string block = "01";
    std::string keyA;  // from the main window's Load Key
    bool keyTest = false;
    // The trailer's tail after the access bytes FF0780, which are fixed: the general-purpose byte
    // and key B, as the card has them.
    std::string generalPurposeByte = "69";
    std::string keyB;
    bool noCardStep = false;
    std::string reportFolder;
};

enum class Field { Sector, Block, KeyA, GeneralPurposeByte, KeyB, ReportFolder };

struct Problem {
    Field field = Field::Sector;
    std::string message;
};

// The access bytes of every trailer the key test writes; the dialog shows them, fixed.
inline constexpr char kAccessBytes[] = "FF0780";

// What stands against a run with these fields, the field it concerns first; nothing when the
// runner may start. The key test's fields count only with the key test.
std::optional<Problem> Check(const Fields& fields);

// The runner's settings from checked fields, with the recovery journal `journalFile`.
qualify::Settings RunnerSettings(const Fields& fields, const std::string& journalFile);

// The runner asks whether to stop through these two questions: `stop` ends the rules (the card
// is then restored), `abandon`, asked while the card is being restored, gives the restore up
// (the journal stays). `restoreStarted` is told when the restore begins.
void SetStopQuestions(qualify::Settings& settings, std::function<bool()> stop,
                      std::function<bool()> abandon, std::function<void()> restoreStarted);

// ---- the rule rows

// Rule, outcome, measured, limit.
inline constexpr std::array<const char*, 4> kColumns = {"Rule", "Outcome", "Measured", "Limit"};

// How a row is shown: each tone has its colour, and its word in the outcome column.
enum class Tone { Waiting, Running, Pass, Marginal, Fail, Skipped };

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
// The outcome's colour, dark enough to read on a light background (4.5:1 at least).
Rgb ToneColour(Tone tone);

struct RuleRow {
    std::array<std::string, 4> cells;  // as kColumns, printable
    Tone tone = Tone::Waiting;
    std::string why;     // a rule that did not pass: why, in a sentence; else empty
    std::string spoken;  // the whole row in one sentence, for a screen reader
};

RuleRow WaitingRow(const qualify::Rule& rule);
RuleRow RunningRow(const qualify::Rule& rule);
RuleRow EndedRow(const qualify::Rule& rule, const qualify::Verdict& verdict);

// ---- the run's states

// "Running refuse-wrong-key (24 rules left)".
std::string RunningText(const qualify::Rule& rule, int left);
inline constexpr char kRestoringText[] = "Restoring the card and checking it";
inline constexpr char kStoppingText[] =
    "Stopping: the rule under way ends, then the card is restored and checked";
inline constexpr char kStoppingCardOffText[] =
    "Stopping once the card is back on the reader: the restore needs it";
inline constexpr char kAbandoningText[] =
    "Abandoning the restore: the card may not be as it was; the journal keeps what the restore "
    "needs";
inline constexpr char kRecoveringText[] = "Finishing the restore a run left undone";

// What the dialog asks the technician to do with the card, and the button that says it is done.
std::string CardMoveText(qualify::CardMove move);
std::string CardMoveButton(qualify::CardMove move);
// The button of the put-back request that gives up waiting for the card.
inline constexpr char kCardStaysOffButton[] = "The card cannot go back";

// The verdict, large: "PASS (28 passed, 2 skipped)", "FAIL (3 failed, 25 passed, 2 skipped)".
std::string VerdictHeadline(const qualify::ReaderReport& report);
// The outcome of a restore that a journal called for: "RESTORED", or "NOT RESTORED".
std::string RecoveryHeadline(const qualify::ReaderReport& report);
// "Card: restored and checked: ...", or what to do when the card was not checked back.
std::string CardLine(const qualify::ReaderReport& report);
// True when the run's verdict is a pass (the headline's colour).
bool Passed(const qualify::ReaderReport& report);

// ---- the reports

struct ReportFiles {
    std::string junit, html, json;
};
// The reports of `report` in `folder`, named by the reader's serial number (else its device) and
// the local time the run started: "torven-qualify-SIM00150-20261217-163841.xml", ".html", ".json".
ReportFiles ReportFileNames(const std::string& folder, const qualify::ReaderReport& report);
// Makes the folder where needed; nothing when it is there, else why not.
std::optional<std::string> PrepareReportFolder(const std::string& folder);
// Writes the three reports, with the same content the command line gives for the same run;
// nothing on success, else which could not be written.
std::optional<std::string> WriteReports(const ReportFiles& files,
                                        const qualify::ReaderReport& report);

// ---- the recovery journal

// Where the window keeps the recovery journals: %LOCALAPPDATA%\torven-m1 on Windows,
// $XDG_STATE_HOME/torven-m1 elsewhere ($HOME/.local/state/torven-m1 when XDG_STATE_HOME is unset
// or not an absolute path). Empty when the environment names no such place. `environment` gives a
// variable's value, nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::string StateFolder(const Environment& environment, bool windows);
// The same for this process, on this platform.
std::string StateFolder();

// The fields of the restore that `entry` asks for: its port, sector and block, and the key step
// with the general-purpose byte the run declared when the journal says the key step ran; key A
// and key B from `base`.
Fields RecoveryFields(const qualify::JournalEntry& entry, Fields base);

// The journal of the reader at COM port `port` in `folder`: "torven-qualify-COM3.journal".
std::string JournalFile(const std::string& folder, std::int32_t port);
// The journals that runs left in `folder`, by name.
std::vector<std::string> LeftJournals(const std::string& folder);
// What a journal left behind concerns, in sentences: the reader, the card, what may have changed.
std::string LeftJournalText(const qualify::JournalEntry& entry);
// The command line that finishes the restore as well, for the report of a run whose card was not
// checked back.
std::string RecoverCommand(std::int32_t port, const std::string& journalFile, bool keyStep);

}  // namespace torven::qualify_dialog
