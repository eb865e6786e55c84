// What the qualification dialog does, free of any window, as the main windows' WindowFrame is
// for their operations: Start (the fields checked, a journal left on the port offered first, the
// reports' folder made, the window's own session letting go of the port), Stop and the abandon of
// a restore, Esc, the card's moves of the no-card step, the rules as they start and end, the end
// with the verdict and the card line, and the restore that a journal left behind calls for. Both
// dialogs (Qt, Win32) implement only QualifyDialogFace: their controls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/qualify_dialog_model.h"
#include "app/qualify_run.h"

namespace torven::qualify_dialog {

// The dialog's parts, by what they are for; each window maps them to its controls of
// qualify_dialog.ui.
enum class Part {
    Sector,
    Block,
    KeyA,
    KeyTest,
    NoCard,
    GeneralPurposeByte,
    KeyB,
    ReportFolder,
    Browse,
    Running,       // the rule running, or what the run does now
    Prompt,        // the card's move asked for, a problem of the fields, a journal's restore
    CardDone,      // the card was moved
    CardStaysOff,  // the card cannot go back
    Verdict,
    Card,
    Start,
    Stop,
    OpenReport,
    OpenFolder,
    Copy,
    Close,
};

// What the frame needs of a dialog.
class QualifyDialogFace {
  public:
    virtual ~QualifyDialogFace() = default;
    // The fields as they stand, and set (their port and reports' folder aside).
    virtual Fields FieldsShown() = 0;
    virtual void ShowFields(const Fields& fields) = 0;
    virtual void SetText(Part part, const std::string& text) = 0;
    virtual void SetShown(Part part, bool shown) = 0;
    virtual void SetEnabled(Part part, bool enabled) = 0;
    virtual void Focus(Part part) = 0;
    // The button Enter clicks.
    virtual void SetDefault(Part part) = 0;
    // The colour of the verdict or of the prompt: a pass, a failure, or the text's own.
    virtual void SetTone(Part part, std::optional<Tone> tone) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // The rule rows: all of them afresh (a row each rule, in order), or one.
    virtual void ResetRows(const std::vector<RuleRow>& rows) = 0;
    virtual void ShowRow(std::size_t index, const RuleRow& row, bool scrollTo) = 0;
    virtual void SetProgress(int done, int total) = 0;
    // Runs `event` on the window's thread, later (from the run's thread).
    virtual void Post(std::function<void()> event) = 0;
    // The dialog goes.
    virtual void CloseDialog() = 0;
    // A run or recovery has ended, and its end shows.
    virtual void Ended() {}
};

class QualifyDialogFrame {
  public:
    // The dialog for COM port `fields.port`, the fields shown as `fields` gives them; the
    // journal goes into `journalFolder`; `releasePort` lets the window's own session go of the
    // port before a run opens it.
    QualifyDialogFrame(QualifyDialogFace& face, const Fields& fields, std::string journalFolder,
                       std::function<void()> releasePort);
    QualifyDialogFrame(const QualifyDialogFrame&) = delete;
    QualifyDialogFrame& operator=(const QualifyDialogFrame&) = delete;

    // Offers to finish the restore that `journalFile`, left behind, calls for, instead of a run.
    void OfferRecovery(const std::string& journalFile, const qualify::JournalEntry& entry);
    void Start();
    // Stop while the rules run; once the restore runs, gives it up (the journal stays).
    void Stop();
    // Esc and the close box: a run stops (the card is restored; the restore is never given up
    // here), else the dialog closes.
    void Cancel();
    // The technician's answer to the card's move asked for.
    void CardAnswered(bool moved);
    // The key test was switched: its own fields follow.
    void KeyTestSwitched() { SetRunning(false); }

    bool Running() const { return run_.Running(); }
    bool Recovering() const { return recovery_.has_value(); }
    // The button Enter clicks now.
    Part DefaultButton() const { return cardMove_ ? Part::CardDone : Part::Start; }
    // The report of the run or recovery that ended last; nullptr before.
    const qualify::ReaderReport* Report() const { return report_ ? &*report_ : nullptr; }
    // The reports written at the end of the last run (empty names before, and after a
    // recovery); the HTML page's folder.
    const ReportFiles& Files() const { return files_; }
    std::string ReportFolder() const;
    // The summary line, as the command line prints it; empty before a run ended.
    std::string Summary() const { return report_ ? qualify::SummaryLine(*report_) : std::string(); }

  private:
    void SetRunning(bool running);
    void ShowProblem(const std::string& message, std::optional<Part> field);
    void ShowCardMove(qualify::CardMove move);
    void RuleStarted(const qualify::Rule& rule, int left);
    void RuleEnded(const qualify::Rule& rule, const qualify::Verdict& verdict);
    void RestoreStarted();
    void RunEnded();
    void ResetRows();

    QualifyDialogFace& face_;
    std::string journalFolder_;
    std::function<void()> releasePort_;
    std::optional<qualify::JournalEntry> recovery_;
    std::string recoveryFile_;
    std::optional<qualify::ReaderReport> report_;
    ReportFiles files_;
    std::optional<qualify::CardMove> cardMove_;  // the move asked for, until answered
    // The restore is shown as under way, and the Stop button offers to abandon it: a press of the
    // button abandons only what it said it would.
    bool restoreShown_ = false;
    int ended_ = 0;                              // rules ended in this run
    // Last: its thread ends (the card restored) before anything its events use goes.
    QualifyRun run_;
};

// The next of `files` (journals left behind, taken off the front as they are looked at) whose
// restore the window offers: one that names a COM port, as the window's journals do; the
// others are the command line's to finish.
struct LeftJournal {
    std::string file;
    qualify::JournalEntry entry;
};
std::optional<LeftJournal> NextLeftJournal(std::vector<std::string>& files);

}  // namespace torven::qualify_dialog
