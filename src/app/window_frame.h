// The frame every operation of a window runs inside, over the window's reader session: the window
// disabled, the status list cleared, the entries read and converted, the operation's lines shown
// as they come, the journal, the beep, the window enabled again; the link adds the hourglass and
// the operation buttons. Both windows (Qt, Win32) run their operations through it and implement
// only WindowFace: their controls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/beep.h"
#include "session/operation_table.h"
#include "session/reader_session.h"
#include "session/settings_store.h"

namespace torven {

inline constexpr char kApplicationTitle[] = "TORVEN-M1 Value Test";

// What the frame needs of a window.
class WindowFace {
  public:
    virtual ~WindowFace() = default;
    virtual void SetWindowEnabled(bool enabled) = 0;
    virtual void ClearStatus() = 0;
    virtual void AddStatus(const std::string& line) = 0;
    virtual void ProcessMessages() = 0;
    // Synchronous: returns when the tone has sounded.
    virtual void Beep(unsigned frequencyHz, unsigned durationMs) = 0;
    virtual void SetHourglassCursor(bool hourglass) = 0;
    // btnWrite, btnInc, btnDec, btnRead and btnKey, in this order.
    virtual void SetOperationButtonsEnabled(bool enabled) = 0;
    // The position of the selected entry of the port list, -1 when none is selected.
    virtual int PortListIndex() = 0;
    // The text of an entry, as it stands.
    virtual std::string FieldText(Field field) = 0;
    virtual std::string ReadValueText() = 0;
    virtual void SetReadValueText(const std::string& text) = 0;
    // Why the operation failed, in words, on status line `index` (its failure line): shown where
    // the technician looks (a tooltip) and reached from the keyboard.
    virtual void SetLineReason(int index, const std::string& reason) = 0;
};

// How an operation of the window ended. A conversion failure has already enabled the window again
// and sounded no beep; the window hands the message to its error display.
struct OperationOutcome {
    bool succeeded = false;
    std::optional<std::string> conversionError;
    OperationFailure failure = OperationFailure::None;
};

class WindowFrame final : private RequestEntries {
  public:
    // Installs the session's hooks: its lines go to the window's status list, a read value into
    // the window's read box, a link's success enables the operation buttons, and the window's
    // messages are processed while the link waits.
    WindowFrame(WindowFace& face, ReaderSession& session, SettingsStore& store);

    // The link takes its port from the port list; the value operations and the key write use the
    // port of the last link.
    OperationOutcome Run(Operation operation);
    // Runs an operation as a click handler does: whatever stops it (a conversion failure, or any
    // exception), the window takes input again and the hourglass is gone when it returns;
    // conversionError then holds the message for the error display.
    OperationOutcome RunHandler(Operation operation);

    // Called with the record of every operation, before its beep.
    void SetRecordListener(std::function<void(const OperationRecord&)> listener) {
        recordListener_ = std::move(listener);
    }

    // The status list as the technician copies it: its lines, then, for a failure, why.
    std::string StatusText() const;

  private:
    void AddStatus(const std::string& line);
    std::optional<EntryProblem> Fill(Request& request, Part part) override;
    // The number in an entry; the problem when it is not one.
    std::optional<EntryProblem> Number(Field field, int& number);

    WindowFace& face_;
    ReaderSession& session_;
    SettingsStore& store_;
    std::function<void(const OperationRecord&)> recordListener_;
    std::vector<std::string> lines_;  // the status list's, keys masked
    std::string reason_;              // why the last operation failed; empty when it did not
};

}  // namespace torven
