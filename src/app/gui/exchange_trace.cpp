/*
 * Shows traced pieces of the serial exchange as lines of text and writes them to a file. Each
 * piece passes through TraceLine into the text box, and that box is the only store: clearing,
 * reading back and saving all work on what it holds at that moment. Saving asks askName_ for a
 * name, then SaveTo writes the file and hands back a reason that SaveAs shows if it failed.
 */
#include "app/gui/exchange_trace.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>

#include "session/trace_text.h"
#include "app/window_frame.h"
#include "ui_exchange_trace.h"

ExchangeTrace::ExchangeTrace(QWidget* parent, SaveNameAsker askName)
    : QWidget(parent, Qt::Window), ui_(new Ui::ExchangeTrace), askName_(std::move(askName)) {
    ui_->setupUi(this);
    // The main window closing ends the program whether the trace is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    ui_->txtTrace->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The box drops its oldest lines by itself once the limit is reached, so Append needs no
    // trimming.
    ui_->txtTrace->setMaximumBlockCount(kMaxLines);
    connect(ui_->btnClear, &QPushButton::clicked, this, &ExchangeTrace::Clear);
    connect(ui_->btnSave, &QPushButton::clicked, this, &ExchangeTrace::SaveAs);
    connect(ui_->btnClose, &QPushButton::clicked, this, &QWidget::close);
    // Calling an empty std::function throws, so one is put in place here and SaveAs can call it
    // unchecked.
    if (!askName_) {
        askName_ = [](QWidget* owner) {
            return QFileDialog::getSaveFileName(owner, tr("Save exchange trace"),
                                                QStringLiteral("torven-m1-trace.txt"),
                                                tr("Text files (*.txt);;All files (*)"));
        };
    }
}

ExchangeTrace::~ExchangeTrace() {
    delete ui_;
}

void ExchangeTrace::Append(const torven::TracedBytes& bytes) {
    ui_->txtTrace->appendPlainText(QString::fromLatin1(torven::TraceLine(bytes)));
}

QString ExchangeTrace::Text() const {
    return ui_->txtTrace->toPlainText();
}

void ExchangeTrace::SetSaveEnabled(bool enabled) {
    ui_->btnSave->setEnabled(enabled);
}

void ExchangeTrace::Clear() {
    ui_->txtTrace->clear();
}

bool ExchangeTrace::SaveTo(const QString& name, QString& error) const {
    QFile file(name);
    QString text = Text();
    // The text has no newline after its last line, so one is added; an empty trace gives an empty
    // file.
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    // Opening empties an existing file. Writes are buffered, so a full disk may show only at the
    // flush; without it the failure would go unnoticed when the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        file.write(text.toLatin1()) < 0 || !file.flush()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void ExchangeTrace::SaveAs() {
    const QString name = askName_(this);
    if (name.isEmpty())
        return;
    QString error;
    if (!SaveTo(name, error)) {
        QMessageBox::critical(this, QString::fromLatin1(torven::kApplicationTitle),
                              tr("The trace could not be saved to %1: %2").arg(name, error));
    }
}
