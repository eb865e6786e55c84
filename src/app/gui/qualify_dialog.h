// The qualification dialog of the Qt window (qualify_dialog.ui): the fields, Start, the rules
// filling in live with the progress and the rule running, Stop with the card restored, the card's
// moves of the no-card step, and at the end the verdict, the card line and the reports. What it
// shows and checks is the model's (app/qualify_dialog_model.h); the run goes on a thread of its
// own with a reader session of its own (app/qualify_run.h), so that the window repaints and Stop
// answers at once while the runner waits on the line. It also finishes a restore that a journal
// left behind.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/qualify_dialog_model.h"
#include "app/qualify_run.h"

namespace Ui {
class QualifyDialog;
}

class QualifyDialog : public QDialog {
    Q_OBJECT
  public:
    struct Services {
        // Opens a file or folder in the user's programs (the browser for the HTML report);
        // default: the desktop's.
        std::function<bool(const QUrl& url)> openUrl;
        // Asks for the reports' folder, starting at `folder`; empty: none chosen. Default: a
        // folder dialog.
        std::function<QString(QWidget* parent, const QString& folder)> askFolder;
        // Lets go of the port the window's own session may hold, before the run opens it.
        std::function<void()> releasePort;
    };

    // Qualifies the reader at COM port `fields.port`, named `portName` ("COM1 (/dev/ttyS0)"); the
    // fields start as `fields` gives them. The journal goes into `journalFolder`.
    QualifyDialog(QWidget* parent, const torven::qualify_dialog::Fields& fields,
                  const QString& portName, std::string journalFolder, Services services);
    ~QualifyDialog() override;

    // Offers to finish the restore that `journalFile`, left behind, calls for, instead of a run.
    void OfferRecovery(const std::string& journalFile, const torven::qualify::JournalEntry& entry);

    bool Running() const { return run_.Running(); }
    bool Recovering() const { return recovery_.has_value(); }
    // The report of the run or recovery that ended last; nullptr before.
    const torven::qualify::ReaderReport* Report() const { return report_ ? &*report_ : nullptr; }
    // The reports written at the end of the last run (empty names before, and after a recovery).
    const torven::qualify_dialog::ReportFiles& Files() const { return files_; }

  public slots:
    void Start();
    // Stop while the rules run; once the restore runs, gives it up (the journal stays).
    void Stop();
    // Esc: stops a run (the card is restored), else closes.
    void reject() override;

  signals:
    // A run or recovery has ended: its report, the reports' files and the verdict are shown.
    void runEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void SetRunning(bool running);
    void ShowProblem(const std::string& message, QWidget* field);
    void ShowCardMove(torven::qualify::CardMove move);
    void CardAnswered(bool moved);
    void RuleStarted(const torven::qualify::Rule& rule, int left);
    void RuleEnded(const torven::qualify::Rule& rule, const torven::qualify::Verdict& verdict);
    void RestoreStarted();
    void RunEnded();
    void FillBlocks();
    torven::qualify_dialog::Fields FieldsShown() const;
    QWidget* FieldWidget(torven::qualify_dialog::Field field) const;
    void ResetRows();
    void ShowRow(const torven::qualify::Rule& rule, const torven::qualify_dialog::RuleRow& row);
    void OpenReport();
    void OpenFolder();
    void CopySummary();

    Ui::QualifyDialog* ui_;
    Services services_;
    std::string journalFolder_;
    torven::qualify_dialog::Fields defaults_;
    std::optional<torven::qualify::JournalEntry> recovery_;
    std::string recoveryFile_;
    torven::qualify_dialog::QualifyRun run_;
    std::optional<torven::qualify::ReaderReport> report_;
    torven::qualify_dialog::ReportFiles files_;
    std::optional<torven::qualify::CardMove> cardMove_;  // the move asked for, until answered
    int ended_ = 0;                                      // rules ended in this run
};
