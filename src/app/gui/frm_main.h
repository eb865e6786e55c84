// The main window: the controls of the form definition, thin click handlers that run the reader
// operations, the refilling of the block list and the application-wide error display.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/beep.h"
#include "app/gui/exchange_trace.h"
#include "session/reader_session.h"
#include "session/settings_store.h"
#include "app/window_frame.h"
#include "serial/link.h"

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
};

// The services of this platform: the settings store and the beeper (desktop bell as fallback);
// the error box runs modally.
MainWindowServices DefaultServices();

// The application-wide error display: a modal critical box titled with the application title
// whose text is the message under the "." rule, with an OK button only.
void ShowErrorDisplay(const std::string& message, QWidget* parent, const ErrorBoxRunner& run);

// The application object's title, icon, desktop entry and style (the classic style whose group
// boxes and buttons the window was designed with). Call once the application object exists.
void ConfigureApplication();

class TfrmMain : public QWidget, private torven::WindowFace {
    Q_OBJECT
  public:
    explicit TfrmMain(MainWindowServices services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    const torven::ReaderSession& Session() const { return session_; }
    torven::SerialLink& Link() { return session_.Link(); }
    // The exchange trace, once it has been shown; nullptr before.
    ExchangeTrace* Trace() const { return trace_.get(); }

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

  protected:
    void closeEvent(QCloseEvent* event) override;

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

    Ui::TfrmMain* ui_;
    MainWindowServices services_;
    torven::ReaderSession session_;
    torven::WindowFrame frame_;
    // A window of its own, not a child: disabling the main window during an operation leaves it
    // enabled.
    std::unique_ptr<ExchangeTrace> trace_;
    bool hourglass_ = false;
};
