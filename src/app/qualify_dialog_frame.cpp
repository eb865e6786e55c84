/*
 * Drives one qualification or restore through a face of controls and a run that works on its own
 * thread. Start checks the fields, looks for a journal left on the port and hands over to the run;
 * the run's events come back through Post, so the handlers here touch the controls and members on
 * the window's thread only. Which mode the dialog is in rests on `recovery_`: while it is set,
 * Start restores instead of qualifying. SetRunning derives what is enabled from `recovery_`,
 * `report_`, `files_` and the shown fields, so those are brought up to date before it is called.
 */
#include "app/qualify_dialog_frame.h"

#include <filesystem>

#include "app/window_frame.h"
#include "qualify/rules.h"

namespace torven::qualify_dialog {
namespace {

// The Start and Stop buttons' faces, and the dialog's titles.
constexpr char kStart[] = "&Start";
constexpr char kRestore[] = "&Restore";
constexpr char kStop[] = "Sto&p";
constexpr char kAbandon[] = "&Abandon restore";
const std::string kRunTitle = std::string("Qualify reader - ") + kApplicationTitle;
const std::string kRecoveryTitle = std::string("Finish a restore - ") + kApplicationTitle;

// A row for every rule of the table, then the restore's.
std::size_t IndexOf(const qualify::Rule& rule) {
    // The teardown rule stands outside the table, so it takes the index after the last one: with
    // 10 rules they have rows 0 to 9 and it has row 10.
    if (&rule == &qualify::TeardownRule())
        return qualify::Rules().size();
    // The index comes from the rule's address, so the reference has to be to the table's own
    // element; a copy of a rule would give a meaningless row.
    return static_cast<std::size_t>(&rule - qualify::Rules().data());
}

int RuleCount() {
    return static_cast<int>(qualify::Rules().size()) + 1;
}

}  // namespace

QualifyDialogFrame::QualifyDialogFrame(QualifyDialogFace& face, const Fields& fields,
                                       std::string journalFolder, std::function<void()> releasePort)
    : face_(face),
      journalFolder_(std::move(journalFolder)),
      releasePort_(std::move(releasePort)),
      run_({
          // Each event of the run's thread is handed to the window's thread.
          .ruleStarted =
              [this](const qualify::Rule& rule, int left) {
                  // The rule is captured by reference because IndexOf needs its address.
                  face_.Post([this, &rule, left] { RuleStarted(rule, left); });
              },
          .ruleEnded =
              [this](const qualify::Rule& rule, const qualify::Verdict& verdict) {
                  // The verdict is copied, as the event runs after this callback has returned.
                  face_.Post([this, &rule, verdict] { RuleEnded(rule, verdict); });
              },
          .restoreStarted = [this] { face_.Post([this] { RestoreStarted(); }); },
          .cardMoveAsked =
              [this](qualify::CardMove move) { face_.Post([this, move] { ShowCardMove(move); }); },
          .finished = [this] { face_.Post([this] { RunEnded(); }); },
      }) {
    // The fields are shown before SetRunning below, which reads the key test's state back from the
    // face.
    face_.ShowFields(fields);
    for (const Part part : {Part::Prompt, Part::Verdict, Part::Card, Part::Running})
        face_.SetText(part, {});
    ResetRows();
    SetRunning(false);
}

std::string QualifyDialogFrame::ReportFolder() const {
    return files_.html.empty() ? std::string()
                               : std::filesystem::path(files_.html).parent_path().string();
}

void QualifyDialogFrame::ResetRows() {
    // The order here is the one IndexOf counts on: the table's rules first, the teardown rule
    // last.
    std::vector<RuleRow> rows;
    for (const qualify::Rule& rule : qualify::Rules()) rows.push_back(WaitingRow(rule));
    rows.push_back(WaitingRow(qualify::TeardownRule()));
    face_.ResetRows(rows);
    ended_ = 0;
    face_.SetProgress(0, RuleCount());
}

// The fields take input only while nothing runs; the key test's own fields only with it.
void QualifyDialogFrame::SetRunning(bool running) {
    // A recovery locks what the journal decides, yet key A, and key B with a key test, stay open
    // below since the technician has to type them.
    const bool fields = !running && !recovery_;
    const bool keyTest = face_.FieldsShown().keyTest;
    for (const Part part :
         {Part::Sector, Part::Block, Part::KeyTest, Part::NoCard, Part::ReportFolder, Part::Browse})
        face_.SetEnabled(part, fields);
    face_.SetEnabled(Part::GeneralPurposeByte, fields && keyTest);
    face_.SetEnabled(Part::KeyA, !running);
    face_.SetEnabled(Part::KeyB, !running && keyTest);
    face_.SetEnabled(Part::Start, !running);
    face_.SetEnabled(Part::Close, !running);
    face_.SetEnabled(Part::Stop, running);
    // Puts back the caption that Stop() or RestoreStarted() may have turned into the abandon's.
    face_.SetText(Part::Stop, kStop);
    // Opening needs a page on disk, copying only a report: a run whose HTML name is empty still
    // allows Copy.
    const bool reports = !running && report_ && !files_.html.empty();
    face_.SetEnabled(Part::OpenReport, reports);
    face_.SetEnabled(Part::OpenFolder, reports);
    face_.SetEnabled(Part::Copy, !running && report_.has_value());
    // The card's buttons belong to a run's question, so none may outlive the run, and Enter goes
    // back to Start.
    if (!running) {
        face_.SetShown(Part::CardDone, false);
        face_.SetShown(Part::CardStaysOff, false);
        face_.SetDefault(Part::Start);
    }
}

void QualifyDialogFrame::ShowProblem(const std::string& message, std::optional<Part> field) {
    // An earlier run's result would otherwise stand beside the new problem as if it belonged to
    // it.
    face_.SetText(Part::Verdict, {});
    face_.SetText(Part::Card, {});
    face_.SetTone(Part::Prompt, Tone::Fail);
    face_.SetText(Part::Prompt, message);
    if (field)
        face_.Focus(*field);
}

void QualifyDialogFrame::OfferRecovery(const std::string& journalFile,
                                       const qualify::JournalEntry& entry) {
    // Set before SetRunning, which locks the fields by it. From here on Start() takes the
    // restore's path until RunEnded() sees the card restored.
    recovery_ = entry;
    recoveryFile_ = journalFile;
    // The journal's values are laid over the fields shown, so keys already typed are kept.
    face_.ShowFields(RecoveryFields(entry, face_.FieldsShown()));
    face_.SetText(Part::Start, kRestore);
    face_.SetTitle(kRecoveryTitle);
    face_.SetTone(Part::Prompt, std::nullopt);
    face_.SetText(Part::Prompt, LeftJournalText(entry));
    SetRunning(false);
    face_.Focus(Part::KeyA);
}

void QualifyDialogFrame::Start() {
    if (run_.Running())
        return;
    // Everything that can refuse the start comes first, and a refusal leaves the port, the last
    // report and the rows as they were.
    Fields f = face_.FieldsShown();
    if (recovery_)
        f = RecoveryFields(*recovery_, f);
    if (const auto problem = Check(f)) {
        // Indexed by the value of the problem's field, so the order has to follow the enumerators
        // of Field.
        static constexpr Part kFields[] = {Part::Sector, Part::Block,
                                           Part::KeyA,   Part::GeneralPurposeByte,
                                           Part::KeyB,   Part::ReportFolder};
        return ShowProblem(problem->message, kFields[static_cast<int>(problem->field)]);
    }
    // A recovery goes on with the very file it was offered, whatever its name; a run takes the one
    // name its port has.
    const std::string journal = recovery_ ? recoveryFile_ : JournalFile(journalFolder_, f.port);
    std::error_code ec;
    if (!recovery_ && std::filesystem::exists(journal, ec)) {
        // A run on a reader whose journal is still there waits until its restore is finished.
        std::string error;
        // Only offers the restore: the technician has still to press the button, which then enters
        // Start() again with `recovery_` set.
        if (const auto entry = qualify::ReadJournal(journal, error))
            return OfferRecovery(journal, *entry);
        // An unreadable journal blocks the run, because a new run on this port would use the same
        // file name.
        return ShowProblem(
            "An earlier run left the journal " + journal + ", which cannot be read: " + error,
            std::nullopt);
    }
    if (!recovery_) {
        if (const auto problem = PrepareReportFolder(f.reportFolder))
            return ShowProblem(*problem, Part::ReportFolder);
        std::filesystem::create_directories(journalFolder_, ec);
    }
    // Called only once the checks have passed, so that a refused start does not cost the window
    // its session; an empty function means there is nothing to release.
    if (releasePort_)
        releasePort_();
    // From here Report(), Files() and Summary() answer as before a first run, until RunEnded()
    // fills them.
    report_.reset();
    files_ = {};
    cardMove_.reset();
    ResetRows();
    for (const Part part : {Part::Verdict, Part::Card, Part::Prompt}) face_.SetText(part, {});
    face_.SetTone(Part::Prompt, std::nullopt);
    face_.SetText(Part::Running, recovery_ ? kRecoveringText : "");
    // A press of the button now means stop, not abandon.
    restoreShown_ = false;
    SetRunning(true);
    face_.Focus(Part::Stop);
    const qualify::Settings settings = RunnerSettings(f, journal);
    if (recovery_)
        run_.Recover(f.port, settings, *recovery_);
    else
        run_.Start(f.port, settings, f.reportFolder);
}

void QualifyDialogFrame::Stop() {
    if (!run_.Running())
        return;
    // Asks what the dialog has shown, not run_.Restoring(): the restore may have begun on the
    // run's thread while its event still waits, and the button then still reads Stop.
    if (restoreShown_) {
        run_.Abandon();
        face_.SetText(Part::Running, kAbandoningText);
        face_.SetEnabled(Part::Stop, false);
        return;
    }
    if (run_.StopAsked())
        return;
    // Read before the stop is asked for, so that the text fits where the card was at the press.
    const bool cardOff = run_.CardOff();
    run_.Stop();
    face_.SetText(Part::Running, cardOff ? kStoppingCardOffText : kStoppingText);
    // The abandon is offered once the restore runs.
    face_.SetText(Part::Stop, kAbandon);
    // Disabled until RestoreStarted() enables it, so a double click on Stop cannot turn into an
    // abandon.
    face_.SetEnabled(Part::Stop, false);
    // Only the lift is withdrawn. A request to put the card back stays up, as the restore needs
    // the card on the reader.
    if (cardMove_ == qualify::CardMove::Lift) {
        // The card stays on the reader: the question is answered.
        cardMove_.reset();
        face_.SetText(Part::Prompt, {});
        face_.SetShown(Part::CardDone, false);
        face_.SetDefault(Part::Start);
    }
}

void QualifyDialogFrame::Cancel() {
    if (!run_.Running())
        return face_.CloseDialog();
    if (!run_.StopAsked())
        Stop();
}

void QualifyDialogFrame::ShowCardMove(qualify::CardMove move) {
    // Also makes DefaultButton() name the card's button until the move is answered.
    cardMove_ = move;
    face_.SetTone(Part::Prompt, std::nullopt);
    face_.SetText(Part::Prompt, CardMoveText(move));
    face_.SetText(Part::CardDone, CardMoveButton(move));
    face_.SetShown(Part::CardDone, true);
    face_.SetText(Part::CardStaysOff, kCardStaysOffButton);
    face_.SetShown(Part::CardStaysOff, move == qualify::CardMove::PutBack);
    face_.SetDefault(Part::CardDone);
    face_.Focus(Part::CardDone);
    // The stop may have been asked while the card was still on the reader; the text now has to say
    // that the card is awaited.
    if (move == qualify::CardMove::PutBack && run_.StopAsked())
        face_.SetText(Part::Running, kStoppingCardOffText);
}

void QualifyDialogFrame::CardAnswered(bool moved) {
    // Ignores a second click, and an answer that comes after Stop() withdrew the question.
    if (!cardMove_)
        return;
    cardMove_.reset();
    face_.SetText(Part::Prompt, {});
    face_.SetShown(Part::CardDone, false);
    face_.SetShown(Part::CardStaysOff, false);
    face_.SetDefault(Part::Start);
    // The button just clicked is hidden, so the focus needs a control that is still there.
    face_.Focus(Part::Stop);
    run_.CardMoved(moved);
}

void QualifyDialogFrame::RuleStarted(const qualify::Rule& rule, int left) {
    face_.ShowRow(IndexOf(rule), RunningRow(rule), true);
    // The row is updated in any case, but the text of a stop or a restore under way is not
    // overwritten by a rule's name.
    if (!run_.StopAsked() && !run_.Restoring())
        face_.SetText(Part::Running, RunningText(rule, left));
}

void QualifyDialogFrame::RuleEnded(const qualify::Rule& rule, const qualify::Verdict& verdict) {
    face_.ShowRow(IndexOf(rule), EndedRow(rule, verdict), false);
    // Counts the rules as they end, the teardown included: the third of 11 shows 3 of 11.
    face_.SetProgress(++ended_, RuleCount());
}

void QualifyDialogFrame::RestoreStarted() {
    restoreShown_ = true;
    face_.SetText(Part::Running, kRestoringText);
    face_.SetText(Part::Stop, kAbandon);
    face_.SetEnabled(Part::Stop, true);
}

void QualifyDialogFrame::RunEnded() {
    // Both are taken over first, because SetRunning below enables the report buttons by them.
    report_ = run_.Report();
    files_ = run_.Files();
    const qualify::ReaderReport& r = *report_;
    // Fills the bar even where a stopped run left rules without an end.
    face_.SetProgress(RuleCount(), RuleCount());
    face_.SetText(Part::Running, {});
    face_.SetText(Part::Prompt, {});
    cardMove_.reset();
    std::string card = CardLine(r);
    if (!run_.ReportsProblem().empty())
        card += "\nReports not written: " + run_.ReportsProblem();
    // A recovery is judged by the card alone, a run by its verdict.
    const bool passed = recovery_ ? r.card == qualify::CardState::Restored : Passed(r);
    face_.SetTone(Part::Verdict, passed ? Tone::Pass : Tone::Fail);
    face_.SetText(Part::Verdict, recovery_ ? RecoveryHeadline(r) : VerdictHeadline(r));
    face_.SetText(Part::Card, card);
    // A restore that failed keeps `recovery_`, so the button goes on offering it. The reset has to
    // follow the headline above, which still asks for the mode.
    if (recovery_ && r.card == qualify::CardState::Restored) {
        // Done: the dialog may qualify the reader now.
        recovery_.reset();
        face_.SetText(Part::Start, kStart);
        face_.SetTitle(kRunTitle);
    }
    SetRunning(false);
    // Without a page Open report is disabled and could not take the focus.
    face_.Focus(files_.html.empty() ? Part::Close : Part::OpenReport);
    face_.Ended();
}

std::optional<LeftJournal> NextLeftJournal(std::vector<std::string>& files) {
    while (!files.empty()) {
        LeftJournal left{files.front(), {}};
        // Taken off before it is read, so that a journal passed over is not met again and the next
        // call goes on behind it. With an unreadable file, one for port 0 and one for port 3, the
        // first call returns the third and leaves the list empty.
        files.erase(files.begin());
        std::string error;
        const auto entry = qualify::ReadJournal(left.file, error);
        if (!entry || entry->port < 1 || entry->port > 255)
            continue;
        left.entry = *entry;
        return left;
    }
    return std::nullopt;
}

}  // namespace torven::qualify_dialog
