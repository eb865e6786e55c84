#include "app/window_frame.h"

#include <exception>

#include "session/failure_text.h"
#include "session/record_json.h"
#include "reader/convert.h"

namespace torven {

WindowFrame::WindowFrame(WindowFace& face, ReaderSession& session, SettingsStore& store)
    : face_(face), session_(session), store_(store) {
    SessionHooks& hooks = session_.Hooks();
    hooks.processMessages = [this] { face_.ProcessMessages(); };
    hooks.statusLine = [this](const std::string& line) { AddStatus(line); };
    // The read box shows the value whole; its line is built from what the box then holds.
    hooks.showRead = [this](const std::string& decimal) {
        face_.SetReadValueText(decimal);
        return face_.ReadValueText();
    };
    hooks.linked = [this] { face_.SetOperationButtonsEnabled(true); };
}

OperationOutcome WindowFrame::Run(Operation operation) {
    const bool link = operation == Operation::Link;
    if (link)
        face_.SetHourglassCursor(true);
    face_.SetWindowEnabled(false);
    face_.ClearStatus();
    lines_.clear();
    reason_.clear();
    if (link)
        face_.SetOperationButtonsEnabled(false);
    face_.ProcessMessages();
    // Every link attempt takes its port from the list, whatever the outcome.
    if (link)
        session_.UsePort(face_.PortListIndex() + 1);

    Request request;
    request.operation = operation;
    const OperationRecord record = session_.Run(request, this);
    // What Copy gives: the lines as recorded, a new key masked, not as the list shows them.
    lines_ = record.lines;
    // Its failure line says why (the last line the operation added); the journal may add a line.
    if (!record.ok() && !lines_.empty()) {
        reason_ = FailureSentence(record);
        if (!reason_.empty())
            face_.SetLineReason(static_cast<int>(lines_.size()) - 1, reason_);
    }
    // With the setting Journal/File, every operation appends its record to that file; a line that
    // could not be written is reported in the status list.
    if (const auto error = JournalRecord(store_.JournalFile(), record))
        AddStatus("Journal not written: " + *error);
    if (recordListener_)
        recordListener_(record);
    if (record.conversionFailed()) {
        face_.SetWindowEnabled(true);
        return {false, record.message, record.failure};
    }
    face_.Beep(record.ok() ? kBeepSuccessHz : kBeepFailureHz, kBeepMs);
    face_.SetWindowEnabled(true);
    if (link)
        face_.SetHourglassCursor(false);
    return {record.ok(), std::nullopt, record.failure};
}

OperationOutcome WindowFrame::RunHandler(Operation operation) {
    OperationOutcome outcome;
    try {
        outcome = Run(operation);
    } catch (const std::exception& e) {
        outcome = {false, e.what(), OperationFailure::Reader};
    } catch (...) {
        outcome = {false, std::string(), OperationFailure::Reader};
    }
    if (outcome.conversionError) {
        // Whatever stopped the operation, the window takes input again before the display shows.
        face_.SetWindowEnabled(true);
        face_.SetHourglassCursor(false);
    }
    return outcome;
}

void WindowFrame::AddStatus(const std::string& line) {
    lines_.push_back(line);
    face_.AddStatus(line);
}

std::string WindowFrame::StatusText() const {
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    if (!reason_.empty())
        text += reason_ + "\n";
    return text;
}

std::optional<EntryProblem> WindowFrame::Number(Field field, int& number) {
    const std::string text = face_.FieldText(field);
    const auto value = StrToInt(text);
    if (!value)
        return EntryProblem{field, InvalidIntegerMessage(text)};
    number = *value;
    return std::nullopt;
}

std::optional<EntryProblem> WindowFrame::Fill(Request& request, Part part) {
    const OperationRow& row = RowOf(request.operation);
    switch (part) {
        case Part::Address:
            if (auto problem = Number(row.sector, request.sector))
                return problem;
            if (row.block)
                return Number(Field::Block, request.block);
            break;
        case Part::Value:
            return Number(row.value, request.value);
        case Part::Keys:
            request.key = face_.FieldText(Field::KeyA);
            if (row.newKey)
                request.newKey = face_.FieldText(Field::NewKeyA);
            break;
    }
    return std::nullopt;
}

}  // namespace torven
