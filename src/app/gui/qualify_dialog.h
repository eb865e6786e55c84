// The qualification dialog of the Qt window (qualify_dialog.ui): its controls, as the dialog's
// frame (app/qualify_dialog_frame.h) drives them: the fields, Start, the rules filling in live
// with the progress and the rule running, Stop with the card restored, the card's moves of the
// no-card step, and at the end the verdict, the card line and the reports; also the restore that
// a journal left behind calls for. The run goes on a thread of its own with a reader session of
// its own (app/qualify_run.h), so that the window repaints and Stop answers at once while the
// runner waits on the line.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "app/qualify_dialog_frame.h"

namespace Ui {
class QualifyDialog;
}

class QualifyDialog : public QDialog, private torven::qualify_dialog::QualifyDialogFace {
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

    bool Running() const { return frame_->Running(); }
    bool Recovering() const { return frame_->Recovering(); }
    // The report of the run or recovery that ended last; nullptr before.
    const torven::qualify::ReaderReport* Report() const { return frame_->Report(); }
    // The reports written at the end of the last run (empty names before, and after a recovery).
    const torven::qualify_dialog::ReportFiles& Files() const { return frame_->Files(); }

  public slots:
    // Esc: stops a run (the card is restored), else closes.
    void reject() override;

  signals:
    // A run or recovery has ended: its report, the reports' files and the verdict are shown.
    void runEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* Widget(torven::qualify_dialog::Part part) const;
    void FillBlocks();

    // QualifyDialogFace
    torven::qualify_dialog::Fields FieldsShown() override;
    void ShowFields(const torven::qualify_dialog::Fields& fields) override;
    void SetText(torven::qualify_dialog::Part part, const std::string& text) override;
    void SetShown(torven::qualify_dialog::Part part, bool shown) override;
    void SetEnabled(torven::qualify_dialog::Part part, bool enabled) override;
    void Focus(torven::qualify_dialog::Part part) override;
    void SetDefault(torven::qualify_dialog::Part part) override;
    void SetTone(torven::qualify_dialog::Part part,
                 std::optional<torven::qualify_dialog::Tone> tone) override;
    void SetTitle(const std::string& title) override;
    void ResetRows(const std::vector<torven::qualify_dialog::RuleRow>& rows) override;
    void ShowRow(std::size_t index, const torven::qualify_dialog::RuleRow& row,
                 bool scrollTo) override;
    void SetProgress(int done, int total) override;
    void Post(std::function<void()> event) override;
    void CloseDialog() override;
    void Ended() override;

    Ui::QualifyDialog* ui_;
    Services services_;
    torven::qualify_dialog::Fields defaults_;
    // Made once the controls are: it shows its state on them at once.
    std::unique_ptr<torven::qualify_dialog::QualifyDialogFrame> frame_;
};
