// The exchange trace: a window of its own beside the main window (not modal), with every piece of
// the serial line since it was opened, a line each (time, direction, hex and text, keys masked as
// the command line's --trace masks them); the last kMaxLines are kept. Clear, and Save as text.
#pragma once

#include <QWidget>
#include <functional>

#include "session/record.h"

namespace Ui {
class ExchangeTrace;
}

// Asks where to save the trace; an empty name saves nothing. Tests hand in their own.
using SaveNameAsker = std::function<QString(QWidget* parent)>;

class ExchangeTrace : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxLines = 5000;

    explicit ExchangeTrace(QWidget* parent = nullptr, SaveNameAsker askName = {});
    ~ExchangeTrace() override;

    void Append(const torven::TracedBytes& bytes);
    // The lines shown, one a line.
    QString Text() const;
    // Writes the lines to `file`; false with the reason when that failed.
    bool SaveTo(const QString& file, QString& error) const;
    // Save as is not offered while an operation runs: its dialog would hold the exchange up.
    void SetSaveEnabled(bool enabled);

  public slots:
    void Clear();
    void SaveAs();

  private:
    Ui::ExchangeTrace* ui_;
    SaveNameAsker askName_;
};
