#include "app/gui/qualify_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <filesystem>

#include "app/gui/frm_main.h"
#include "qualify/rules.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "ui_qualify_dialog.h"

using namespace torven;
namespace qd = torven::qualify_dialog;

namespace {

QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

QColor Colour(qd::Tone tone) {
    const qd::Rgb c = qd::ToneColour(tone);
    return {c.red, c.green, c.blue};
}

std::size_t IndexOf(const qualify::Rule& rule) {
    return static_cast<std::size_t>(&rule - qualify::Rules().data());
}

// The Stop button's two faces.
const QString kStop = QStringLiteral("Sto&p");
const QString kAbandon = QStringLiteral("&Abandon restore");

}  // namespace

QualifyDialog::QualifyDialog(QWidget* parent, const qd::Fields& fields, const QString& portName,
                             std::string journalFolder, Services services)
    : QDialog(parent),
      ui_(new Ui::QualifyDialog),
      services_(std::move(services)),
      journalFolder_(std::move(journalFolder)),
      defaults_(fields),
      run_({
          // Each event of the run's thread is handed to the window's thread.
          .ruleStarted =
              [this](const qualify::Rule& rule, int left) {
                  QMetaObject::invokeMethod(
                      this, [this, &rule, left] { RuleStarted(rule, left); }, Qt::QueuedConnection);
              },
          .ruleEnded =
              [this](const qualify::Rule& rule, const qualify::Verdict& verdict) {
                  QMetaObject::invokeMethod(
                      this, [this, &rule, verdict] { RuleEnded(rule, verdict); },
                      Qt::QueuedConnection);
              },
          .restoreStarted =
              [this] {
                  QMetaObject::invokeMethod(
                      this, [this] { RestoreStarted(); }, Qt::QueuedConnection);
              },
          .cardMoveAsked =
              [this](qualify::CardMove move) {
                  QMetaObject::invokeMethod(
                      this, [this, move] { ShowCardMove(move); }, Qt::QueuedConnection);
              },
          .finished =
              [this] {
                  QMetaObject::invokeMethod(
                      this, [this] { RunEnded(); }, Qt::QueuedConnection);
              },
      }) {
    ui_->setupUi(this);
    setFont(FormFont());
    setFixedSize(size());
    if (!services_.openUrl)
        services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!services_.askFolder) {
        services_.askFolder = [](QWidget* owner, const QString& folder) {
            return QFileDialog::getExistingDirectory(owner, tr("Folder of the reports"), folder);
        };
    }

    QStringList columns;
    for (const char* column : qd::kColumns) columns << QString::fromLatin1(column);
    QTreeWidget* rules = ui_->lstRules;
    rules->setHeaderLabels(columns);
    rules->setSelectionMode(QAbstractItemView::SingleSelection);
    rules->setColumnWidth(0, 150);
    rules->setColumnWidth(1, 70);
    rules->setColumnWidth(2, 240);
    ui_->barProgress->setRange(0, static_cast<int>(qualify::Rules().size()));
    QFont large = ui_->lblVerdict->font();
    large.setPixelSize(22);
    large.setBold(true);
    ui_->lblVerdict->setFont(large);
    ui_->lblCard->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ui_->lblPortName->setText(portName);

    ui_->cmbSector->setCurrentIndex(StrToInt(fields.sector).value_or(1));
    FillBlocks();
    ui_->cmbBlock->setCurrentIndex(StrToInt(fields.block).value_or(1));
    ui_->edKeyA->setText(Text(fields.keyA));
    ui_->chkKeyTest->setChecked(fields.keyTest);
    ui_->edGpByte->setText(Text(fields.generalPurposeByte));
    ui_->edKeyB->setText(Text(fields.keyB));
    ui_->chkNoCard->setChecked(fields.noCardStep);
    ui_->edReports->setText(QString::fromStdString(fields.reportFolder));
    ResetRows();
    SetRunning(false);

    connect(ui_->cmbSector, &CloseUpComboBox::closeUp, this, &QualifyDialog::FillBlocks);
    connect(ui_->chkKeyTest, &QCheckBox::toggled, this, [this] { SetRunning(false); });
    connect(ui_->btnStart, &QPushButton::clicked, this, &QualifyDialog::Start);
    connect(ui_->btnStop, &QPushButton::clicked, this, &QualifyDialog::Stop);
    connect(ui_->btnClose, &QPushButton::clicked, this, &QualifyDialog::reject);
    connect(ui_->btnCardDone, &QPushButton::clicked, this, [this] { CardAnswered(true); });
    connect(ui_->btnCardStaysOff, &QPushButton::clicked, this, [this] { CardAnswered(false); });
    connect(ui_->btnOpenReport, &QPushButton::clicked, this, &QualifyDialog::OpenReport);
    connect(ui_->btnOpenFolder, &QPushButton::clicked, this, &QualifyDialog::OpenFolder);
    connect(ui_->btnCopy, &QPushButton::clicked, this, &QualifyDialog::CopySummary);
    connect(ui_->btnBrowse, &QPushButton::clicked, this, [this] {
        const QString folder = services_.askFolder(this, ui_->edReports->text());
        if (!folder.isEmpty())
            ui_->edReports->setText(folder);
    });
}

QualifyDialog::~QualifyDialog() {
    delete ui_;
}

void QualifyDialog::FillBlocks() {
    const int sector = StrToInt(Bytes(ui_->cmbSector->currentText())).value_or(0);
    const int current = ui_->cmbBlock->currentIndex();
    ui_->cmbBlock->clear();
    for (int block = 0; block < BlocksInSector(sector); ++block)
        ui_->cmbBlock->addItem(QString::asprintf("%02d", block));
    ui_->cmbBlock->setCurrentIndex(current >= 0 && current < ui_->cmbBlock->count() ? current : 1);
}

qd::Fields QualifyDialog::FieldsShown() const {
    qd::Fields f = defaults_;
    f.sector = Bytes(ui_->cmbSector->currentText());
    f.block = Bytes(ui_->cmbBlock->currentText());
    f.keyA = Bytes(ui_->edKeyA->text());
    f.keyTest = ui_->chkKeyTest->isChecked();
    f.generalPurposeByte = Bytes(ui_->edGpByte->text());
    f.keyB = Bytes(ui_->edKeyB->text());
    f.noCardStep = ui_->chkNoCard->isChecked();
    f.reportFolder = ui_->edReports->text().toStdString();
    return f;
}

QWidget* QualifyDialog::FieldWidget(qd::Field field) const {
    switch (field) {
        case qd::Field::Sector:
            return ui_->cmbSector;
        case qd::Field::Block:
            return ui_->cmbBlock;
        case qd::Field::KeyA:
            return ui_->edKeyA;
        case qd::Field::GeneralPurposeByte:
            return ui_->edGpByte;
        case qd::Field::KeyB:
            return ui_->edKeyB;
        case qd::Field::ReportFolder:
            break;
    }
    return ui_->edReports;
}

void QualifyDialog::ResetRows() {
    QTreeWidget* rules = ui_->lstRules;
    rules->clear();
    for (const qualify::Rule& rule : qualify::Rules()) {
        new QTreeWidgetItem(rules);
        ShowRow(rule, qd::WaitingRow(rule));
    }
    ended_ = 0;
    ui_->barProgress->setValue(0);
}

void QualifyDialog::ShowRow(const qualify::Rule& rule, const qd::RuleRow& row) {
    QTreeWidgetItem* item = ui_->lstRules->topLevelItem(static_cast<int>(IndexOf(rule)));
    if (item == nullptr)
        return;
    const QString spoken = Text(row.spoken);
    for (int column = 0; column < static_cast<int>(row.cells.size()); ++column) {
        item->setText(column, Text(row.cells[static_cast<std::size_t>(column)]));
        item->setToolTip(column, Text(row.why.empty() ? row.cells[2] : row.why));
        // A screen reader reads the whole row at any of its cells.
        item->setData(column, Qt::AccessibleDescriptionRole, spoken);
    }
    item->setForeground(1, Colour(row.tone));
    QFont font = ui_->lstRules->font();
    font.setBold(row.tone == qd::Tone::Fail || row.tone == qd::Tone::Running);
    item->setFont(1, font);
}

// The fields take input only while nothing runs; the key test's own fields only with it.
void QualifyDialog::SetRunning(bool running) {
    const bool recovery = recovery_.has_value();
    const bool fields = !running && !recovery;
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui_->cmbSector, ui_->cmbBlock, ui_->chkKeyTest,
                                         ui_->chkNoCard, ui_->edReports, ui_->btnBrowse}) {
        w->setEnabled(fields);
    }
    ui_->edGpByte->setEnabled(fields && ui_->chkKeyTest->isChecked());
    ui_->edKeyA->setEnabled(!running);
    ui_->edKeyB->setEnabled(!running && ui_->chkKeyTest->isChecked());
    ui_->btnStart->setEnabled(!running);
    ui_->btnClose->setEnabled(!running);
    ui_->btnStop->setEnabled(running);
    ui_->btnStop->setText(kStop);
    const bool reports = !running && report_ && !files_.html.empty();
    ui_->btnOpenReport->setEnabled(reports);
    ui_->btnOpenFolder->setEnabled(reports);
    ui_->btnCopy->setEnabled(!running && report_.has_value());
    if (!running) {
        ui_->btnCardDone->hide();
        ui_->btnCardStaysOff->hide();
    }
}

void QualifyDialog::ShowProblem(const std::string& message, QWidget* field) {
    ui_->lblVerdict->clear();
    ui_->lblCard->clear();
    ui_->lblPrompt->setStyleSheet(QStringLiteral("color: #B00020"));
    ui_->lblPrompt->setText(Text(message));
    ui_->lblPrompt->show();
    if (field != nullptr)
        field->setFocus();
}

void QualifyDialog::OfferRecovery(const std::string& journalFile,
                                  const qualify::JournalEntry& entry) {
    recovery_ = entry;
    recoveryFile_ = journalFile;
    const qd::Fields f = qd::RecoveryFields(entry, FieldsShown());
    ui_->cmbSector->setCurrentIndex(entry.sector);
    FillBlocks();
    ui_->cmbBlock->setCurrentIndex(entry.block);
    ui_->chkKeyTest->setChecked(f.keyTest);
    ui_->chkNoCard->setChecked(false);
    ui_->edGpByte->setText(Text(f.generalPurposeByte));
    ui_->btnStart->setText(QStringLiteral("&Restore"));
    setWindowTitle(QStringLiteral("Finish a restore - ") + QString::fromLatin1(kApplicationTitle));
    ui_->lblPrompt->setStyleSheet({});
    ui_->lblPrompt->setText(Text(qd::LeftJournalText(entry)));
    ui_->lblPrompt->show();
    SetRunning(false);
}

void QualifyDialog::Start() {
    if (run_.Running())
        return;
    qd::Fields f = FieldsShown();
    if (recovery_)
        f = qd::RecoveryFields(*recovery_, f);
    if (const auto problem = qd::Check(f))
        return ShowProblem(problem->message, FieldWidget(problem->field));
    const std::string journal = recovery_ ? recoveryFile_ : qd::JournalFile(journalFolder_, f.port);
    std::error_code ec;
    if (!recovery_ && std::filesystem::exists(journal, ec)) {
        // A run on a reader whose journal is still there waits until its restore is finished.
        std::string error;
        if (const auto entry = qualify::ReadJournal(journal, error)) {
            OfferRecovery(journal, *entry);
            return;
        }
        return ShowProblem(
            "An earlier run left the journal " + journal + ", which cannot be read: " + error,
            nullptr);
    }
    if (!recovery_) {
        if (const auto problem = qd::PrepareReportFolder(f.reportFolder))
            return ShowProblem(*problem, ui_->edReports);
        std::filesystem::create_directories(journalFolder_, ec);
    }
    if (services_.releasePort)
        services_.releasePort();
    report_.reset();
    files_ = {};
    cardMove_.reset();
    ResetRows();
    ui_->lblVerdict->clear();
    ui_->lblCard->clear();
    ui_->lblPrompt->clear();
    ui_->lblPrompt->setStyleSheet({});
    ui_->lblRunning->setText(recovery_ ? QString::fromLatin1(qd::kRecoveringText) : QString());
    SetRunning(true);
    ui_->btnStop->setFocus();
    const qualify::Settings settings = qd::RunnerSettings(f, journal);
    if (recovery_)
        run_.Recover(f.port, settings, *recovery_);
    else
        run_.Start(f.port, settings, f.reportFolder);
}

void QualifyDialog::Stop() {
    if (!run_.Running())
        return;
    if (run_.Restoring()) {
        run_.Abandon();
        ui_->lblRunning->setText(QString::fromLatin1(qd::kAbandoningText));
        ui_->btnStop->setEnabled(false);
        return;
    }
    if (run_.StopAsked())
        return;
    const bool cardOff = run_.CardOff();
    run_.Stop();
    ui_->lblRunning->setText(
        QString::fromLatin1(cardOff ? qd::kStoppingCardOffText : qd::kStoppingText));
    // The abandon is offered once the restore runs.
    ui_->btnStop->setText(kAbandon);
    ui_->btnStop->setEnabled(false);
    if (cardMove_ == qualify::CardMove::Lift) {
        // The card stays on the reader: the question is answered.
        cardMove_.reset();
        ui_->lblPrompt->clear();
        ui_->btnCardDone->hide();
    }
}

void QualifyDialog::reject() {
    if (run_.Running()) {
        // Esc stops the rules and the card is restored; it never gives the restore up.
        if (!run_.StopAsked())
            Stop();
        return;
    }
    QDialog::reject();
}

void QualifyDialog::closeEvent(QCloseEvent* event) {
    if (run_.Running()) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void QualifyDialog::ShowCardMove(qualify::CardMove move) {
    cardMove_ = move;
    ui_->lblPrompt->setStyleSheet({});
    ui_->lblPrompt->setText(Text(qd::CardMoveText(move)));
    ui_->btnCardDone->setText(Text(qd::CardMoveButton(move)));
    ui_->btnCardDone->show();
    ui_->btnCardStaysOff->setText(QString::fromLatin1(qd::kCardStaysOffButton));
    ui_->btnCardStaysOff->setVisible(move == qualify::CardMove::PutBack);
    ui_->btnCardDone->setDefault(true);
    ui_->btnCardDone->setFocus();
    if (move == qualify::CardMove::PutBack && run_.StopAsked())
        ui_->lblRunning->setText(QString::fromLatin1(qd::kStoppingCardOffText));
}

void QualifyDialog::CardAnswered(bool moved) {
    if (!cardMove_)
        return;
    cardMove_.reset();
    ui_->lblPrompt->clear();
    ui_->btnCardDone->hide();
    ui_->btnCardStaysOff->hide();
    ui_->btnStart->setDefault(true);
    ui_->btnStop->setFocus();
    run_.CardMoved(moved);
}

void QualifyDialog::RuleStarted(const qualify::Rule& rule, int left) {
    ShowRow(rule, qd::RunningRow(rule));
    if (!run_.StopAsked() && !run_.Restoring())
        ui_->lblRunning->setText(Text(qd::RunningText(rule, left)));
    if (QTreeWidgetItem* item = ui_->lstRules->topLevelItem(static_cast<int>(IndexOf(rule))))
        ui_->lstRules->scrollToItem(item);
}

void QualifyDialog::RuleEnded(const qualify::Rule& rule, const qualify::Verdict& verdict) {
    ShowRow(rule, qd::EndedRow(rule, verdict));
    ui_->barProgress->setValue(++ended_);
}

void QualifyDialog::RestoreStarted() {
    ui_->lblRunning->setText(QString::fromLatin1(qd::kRestoringText));
    ui_->btnStop->setText(kAbandon);
    ui_->btnStop->setEnabled(true);
}

void QualifyDialog::RunEnded() {
    report_ = run_.Report();
    const qualify::ReaderReport& r = *report_;
    ui_->barProgress->setValue(ui_->barProgress->maximum());
    ui_->lblRunning->clear();
    ui_->lblPrompt->clear();
    cardMove_.reset();
    std::string card = qd::CardLine(r);
    files_ = run_.Files();
    if (!run_.ReportsProblem().empty())
        card += "\nReports not written: " + run_.ReportsProblem();
    const bool passed = recovery_ ? r.card == qualify::CardState::Restored : qd::Passed(r);
    ui_->lblVerdict->setStyleSheet(passed ? QStringLiteral("color: #1A6E2E")
                                          : QStringLiteral("color: #B00020"));
    ui_->lblVerdict->setText(Text(recovery_ ? qd::RecoveryHeadline(r) : qd::VerdictHeadline(r)));
    ui_->lblCard->setText(Text(card));
    if (recovery_ && r.card == qualify::CardState::Restored) {
        // Done: the dialog may qualify the reader now.
        recovery_.reset();
        ui_->btnStart->setText(QStringLiteral("&Start"));
        setWindowTitle(QStringLiteral("Qualify reader - ") +
                       QString::fromLatin1(kApplicationTitle));
    }
    SetRunning(false);
    (ui_->btnOpenReport->isEnabled() ? ui_->btnOpenReport : ui_->btnClose)->setFocus();
    emit runEnded();
}

void QualifyDialog::OpenReport() {
    if (!files_.html.empty())
        services_.openUrl(QUrl::fromLocalFile(QString::fromStdString(files_.html)));
}

void QualifyDialog::OpenFolder() {
    if (!files_.html.empty())
        services_.openUrl(
            QUrl::fromLocalFile(QFileInfo(QString::fromStdString(files_.html)).absolutePath()));
}

void QualifyDialog::CopySummary() {
    if (report_)
        QGuiApplication::clipboard()->setText(Text(qd::SummaryLine(*report_)));
}
