// The main window: the menu bar (app/main_menu.h) above the controls of the form definition, thin
// click handlers that run the reader operations, the refilling of the block list, the
// qualification dialog and the application-wide error display.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/beep.h"
#include "app/gui/exchange_trace.h"
#include "app/gui/qualify_dialog.h"
#include "app/main_menu.h"
#include "app/window_frame.h"
#include "serial/link.h"
#include "session/reader_session.h"
#include "session/settings_store.h"

class QMessageBox;

namespace Ui {
class TfrmMain;
}

// Shows a prepared error box; the default runs it modally. Tests hand in their own.
using ErrorBoxRunner = std::function<void(QMessageBox& box)>;

struct MainWindowServices {
    std::unique_ptr<torven::SettingsStore> store;
    std::unique_ptr<torven::Beeper> beeper;
    ErrorBoxRunner runErrorBox;
    SaveNameAsker askTraceFile;  // where the exchange trace is saved (default: a file dialog)
    // The qualification dialog's: opening the reports and the manual, choosing the reports'
    // folder (defaults: the desktop's, a folder dialog).
    std::function<bool(const QUrl& url)> openUrl;
    std::function<QString(QWidget* parent, const QString& folder)> askReportFolder;
};

// The services of this platform: the settings store and the beeper (desktop bell as fallback);
// the error box runs modally.
MainWindowServices DefaultServices();

// The application-wide error display: a modal critical box titled with the application title
// whose text is the message under the "." rule, with an OK button only.
void ShowErrorDisplay(const std::string& message, QWidget* parent, const ErrorBoxRunner& run);

// The form's font: "MS Sans Serif" where it is installed, else the closest sans, at the designed
// 11 pixels.
QFont FormFont();

// The application object's title, icon, desktop entry and style (the classic style whose group
// boxes and buttons the window was designed with). Call once the application object exists.
void ConfigureApplication();

class TfrmMain : public QMainWindow, private torven::WindowFace {
    Q_OBJECT
  public:
    explicit TfrmMain(MainWindowServices services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    const torven::ReaderSession& Session() const { return session_; }
    torven::SerialLink& Link() { return session_.Link(); }
    // The exchange trace, once it has been shown; nullptr before.
    ExchangeTrace* Trace() const { return trace_.get(); }
    // The form of frm_main.ui below the menu bar.
    QWidget* Form() const { return form_; }
    // The qualification dialog while it is open; nullptr otherwise.
    QualifyDialog* Qualify() const { return qualify_; }
    // The menu bar's action of `command`.
    QAction* MenuAction(torven::main_menu::Command command) const;

  public slots:
    void btnLinkClick();
    void btnIncClick();
    void btnWriteClick();
    void btnExitClick();
    void btnKeyClick();
    void btnDecClick();
    void btnReadClick();
    void cmbSectorCloseUp();
    // The status list's context menu.
    void CopyStatus();
    void ShowExchangeTrace();
    // Tools > Qualify reader...: the dialog for the selected COM port (or the restore its journal
    // calls for first).
    void QualifyReader();
    void ShowManual();
    void ShowAbout();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    static constexpr int kReadBoxLength = 8;

    void FormCreate();
    void edReadEdited();
    void FormClose();
    void Run(torven::Operation operation);
    void ShowException(const std::string& message);

    // WindowFace
    void SetWindowEnabled(bool enabled) override;
    void ClearStatus() override;
    void AddStatus(const std::string& line) override;
    void ProcessMessages() override;
    void Beep(unsigned frequencyHz, unsigned durationMs) override;
    void SetHourglassCursor(bool hourglass) override;
    void SetOperationButtonsEnabled(bool enabled) override;
    int PortListIndex() override;
    std::string FieldText(torven::Field field) override;
    std::string ReadValueText() override;
    void SetReadValueText(const std::string& text) override;
    void SetLineReason(int index, const std::string& reason) override;
    void lstStatusCurrentRowChanged(int row);
    void CreateMenus();
    QualifyDialog* OpenQualifyDialog(std::int32_t port);
    // The journals runs left behind, each offered in turn for its restore.
    void OfferLeftJournals();

    QWidget* form_;
    Ui::TfrmMain* ui_;
    MainWindowServices services_;
    torven::ReaderSession session_;
    torven::WindowFrame frame_;
    // A window of its own, not a child: disabling the main window during an operation leaves it
    // enabled.
    std::unique_ptr<ExchangeTrace> trace_;
    bool hourglass_ = false;
    std::map<torven::main_menu::Command, QAction*> menuActions_;
    QPointer<QualifyDialog> qualify_;
    std::vector<std::string> leftJournals_;  // still to be offered
    bool shown_ = false;
};
