/*
 * Gives the qualification dialog its controls and leaves the decisions to frame_, which receives
 * this object as its QualifyDialogFace. Clicks go to the frame, which can read the entries through
 * FieldsShown and change the display through functions such as SetText, SetShown and ShowRow. Work
 * handed to Post runs later from the event loop of the dialog's thread. Closing takes a detour:
 * reject only asks the frame to cancel, and CloseDialog is what really closes the window.
 */
#include "app/gui/qualify_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTreeWidget>

#include "app/gui/frm_main.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "ui_qualify_dialog.h"

using namespace torven;
namespace qd = torven::qualify_dialog;
using qd::Part;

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

// The verdict's height in pixels.
constexpr int kVerdictPixels = 22;

}  // namespace

QualifyDialog::QualifyDialog(QWidget* parent, const qd::Fields& fields, const QString& portName,
                             std::string journalFolder, Services services)
    : QDialog(parent),
      ui_(new Ui::QualifyDialog),
      services_(std::move(services)),
      defaults_(fields) {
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
    // Taken after setFont, so the verdict keeps the form's family and differs only in size and
    // weight.
    QFont large = ui_->lblVerdict->font();
    large.setPixelSize(kVerdictPixels);
    large.setBold(true);
    ui_->lblVerdict->setFont(large);
    ui_->lblCard->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ui_->lblPortName->setText(portName);
    ui_->edReports->setText(QString::fromStdString(fields.reportFolder));
    qd::QualifyDialogFace& face = *this;
    // Made once the controls exist, so calls on the face find them, and before the connections
    // below, whose handlers use frame_.
    frame_ = std::make_unique<qd::QualifyDialogFrame>(face, fields, std::move(journalFolder),
                                                      services_.releasePort);

    connect(ui_->cmbSector, &CloseUpComboBox::closeUp, this, &QualifyDialog::FillBlocks);
    connect(ui_->chkKeyTest, &QCheckBox::toggled, this, [this] { frame_->KeyTestSwitched(); });
    connect(ui_->btnStart, &QPushButton::clicked, this, [this] { frame_->Start(); });
    connect(ui_->btnStop, &QPushButton::clicked, this, [this] { frame_->Stop(); });
    // This reaches the override of reject, so the button asks the frame to cancel and does not
    // close the window directly.
    connect(ui_->btnClose, &QPushButton::clicked, this, &QualifyDialog::reject);
    connect(ui_->btnCardDone, &QPushButton::clicked, this, [this] { frame_->CardAnswered(true); });
    connect(ui_->btnCardStaysOff, &QPushButton::clicked, this,
            [this] { frame_->CardAnswered(false); });
    connect(ui_->btnOpenReport, &QPushButton::clicked, this, [this] {
        services_.openUrl(QUrl::fromLocalFile(QString::fromStdString(frame_->Files().html)));
    });
    connect(ui_->btnOpenFolder, &QPushButton::clicked, this, [this] {
        services_.openUrl(QUrl::fromLocalFile(QString::fromStdString(frame_->ReportFolder())));
    });
    connect(ui_->btnCopy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(Text(frame_->Summary())); });
    connect(ui_->btnBrowse, &QPushButton::clicked, this, [this] {
        const QString folder = services_.askFolder(this, ui_->edReports->text());
        // A cancelled folder dialog returns an empty string; the folder entered before then stays.
        if (!folder.isEmpty())
            ui_->edReports->setText(folder);
    });
}

QualifyDialog::~QualifyDialog() {
    // The run ends (its card restored) while the controls its events show are still there.
    frame_.reset();
    delete ui_;
}

void QualifyDialog::OfferRecovery(const std::string& journalFile,
                                  const qualify::JournalEntry& entry) {
    frame_->OfferRecovery(journalFile, entry);
}

// Escape arrives here as well as the Close button. The base version is not called, so the dialog
// stays open until CloseDialog runs.
void QualifyDialog::reject() {
    frame_->Cancel();
}

void QualifyDialog::closeEvent(QCloseEvent* event) {
    // During a run the close request is refused and turned into a cancel. Otherwise
    // QDialog::closeEvent calls reject, which also ends in Cancel, and refuses the event if the
    // dialog is still visible afterwards.
    if (frame_->Running()) {
        event->ignore();
        frame_->Cancel();
        return;
    }
    QDialog::closeEvent(event);
}

// Names the base version on purpose: a plain reject() would go back to Cancel and never close the
// window.
void QualifyDialog::CloseDialog() {
    QDialog::reject();
}

void QualifyDialog::Ended() {
    emit runEnded();
}

// Refills the block list for the chosen sector and keeps the chosen row where the new sector has
// it, else takes row 1. With row 12 chosen and a new sector of 4 blocks, 12 < 4 fails and block 01
// is selected. Sector text that is no number counts as sector 0.
void QualifyDialog::FillBlocks() {
    const int sector = StrToInt(Bytes(ui_->cmbSector->currentText())).value_or(0);
    // Read before clear(), which resets the index to -1.
    const int current = ui_->cmbBlock->currentIndex();
    ui_->cmbBlock->clear();
    for (int block = 0; block < BlocksInSector(sector); ++block)
        ui_->cmbBlock->addItem(QString::asprintf("%02d", block));
    ui_->cmbBlock->setCurrentIndex(current >= 0 && current < ui_->cmbBlock->count() ? current : 1);
}

qd::Fields QualifyDialog::FieldsShown() {
    // Starting from the defaults carries along values that have no control here, such as the port.
    qd::Fields f = defaults_;
    f.sector = Bytes(ui_->cmbSector->currentText());
    f.block = Bytes(ui_->cmbBlock->currentText());
    f.keyA = Bytes(ui_->edKeyA->text());
    f.keyTest = ui_->chkKeyTest->isChecked();
    f.generalPurposeByte = Bytes(ui_->edGpByte->text());
    f.keyB = Bytes(ui_->edKeyB->text());
    f.noCardStep = ui_->chkNoCard->isChecked();
    // The path travels as UTF-8, matching fromStdString in the constructor; the other entries are
    // Latin-1 bytes.
    f.reportFolder = ui_->edReports->text().toStdString();
    return f;
}

void QualifyDialog::ShowFields(const qd::Fields& f) {
    // The number serves as the row, so the list must hold sector n at row n; text that is no
    // number selects row 1.
    ui_->cmbSector->setCurrentIndex(StrToInt(f.sector).value_or(1));
    // Without this FillBlocks would carry over the row of the previous sector. It is called by
    // hand because closeUp comes only from the popup hiding, not from setCurrentIndex.
    ui_->cmbBlock->setCurrentIndex(-1);
    FillBlocks();
    ui_->cmbBlock->setCurrentIndex(StrToInt(f.block).value_or(1));
    ui_->edKeyA->setText(Text(f.keyA));
    ui_->chkKeyTest->setChecked(f.keyTest);
    ui_->edGpByte->setText(Text(f.generalPurposeByte));
    ui_->edKeyB->setText(Text(f.keyB));
    ui_->chkNoCard->setChecked(f.noCardStep);
}

// The value of part is the index into this array, so the order must match the enumerators of Part:
// value 3 gives chkKeyTest. A new enumerator needs its widget at the same position, or every later
// part reaches the wrong control.
QWidget* QualifyDialog::Widget(Part part) const {
    QWidget* const widgets[] = {
        ui_->cmbSector, ui_->cmbBlock,    ui_->edKeyA,          ui_->chkKeyTest,    ui_->chkNoCard,
        ui_->edGpByte,  ui_->edKeyB,      ui_->edReports,       ui_->btnBrowse,     ui_->lblRunning,
        ui_->lblPrompt, ui_->btnCardDone, ui_->btnCardStaysOff, ui_->lblVerdict,    ui_->lblCard,
        ui_->btnStart,  ui_->btnStop,     ui_->btnOpenReport,   ui_->btnOpenFolder, ui_->btnCopy,
        ui_->btnClose,
    };
    return widgets[static_cast<int>(part)];
}

// Labels and buttons, check boxes included, take the text; for other widgets, such as the edit
// boxes, the call does nothing.
void QualifyDialog::SetText(Part part, const std::string& text) {
    QWidget* w = Widget(part);
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Text(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(Text(text));
}

void QualifyDialog::SetShown(Part part, bool shown) {
    Widget(part)->setVisible(shown);
}

void QualifyDialog::SetEnabled(Part part, bool enabled) {
    Widget(part)->setEnabled(enabled);
}

void QualifyDialog::Focus(Part part) {
    Widget(part)->setFocus();
}

void QualifyDialog::SetDefault(Part part) {
    if (auto* button = qobject_cast<QPushButton*>(Widget(part)))
        button->setDefault(true);
}

// A tone becomes a style sheet: red 192, green 0, blue 0 would give "color: #c00000". No tone
// clears the sheet, which brings back the normal colour.
void QualifyDialog::SetTone(Part part, std::optional<qd::Tone> tone) {
    Widget(part)->setStyleSheet(tone ? QStringLiteral("color: %1").arg(Colour(*tone).name())
                                     : QString());
}

void QualifyDialog::SetTitle(const std::string& title) {
    setWindowTitle(Text(title));
}

void QualifyDialog::ResetRows(const std::vector<qd::RuleRow>& rows) {
    ui_->lstRules->clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The new item appends itself to the list, which owns it, so it lands at index i, where
        // ShowRow looks for it.
        new QTreeWidgetItem(ui_->lstRules);
        ShowRow(i, rows[i], false);
    }
}

void QualifyDialog::ShowRow(std::size_t index, const qd::RuleRow& row, bool scrollTo) {
    QTreeWidgetItem* item = ui_->lstRules->topLevelItem(static_cast<int>(index));
    if (item == nullptr)
        return;
    const QString spoken = Text(row.spoken);
    for (int column = 0; column < static_cast<int>(row.cells.size()); ++column) {
        item->setText(column, Text(row.cells[static_cast<std::size_t>(column)]));
        // Without a reason the tooltip repeats the third cell, so cells needs at least three
        // entries.
        item->setToolTip(column, Text(row.why.empty() ? row.cells[2] : row.why));
        // A screen reader reads the whole row at any of its cells.
        item->setData(column, Qt::AccessibleDescriptionRole, spoken);
    }
    item->setForeground(1, Colour(row.tone));
    QFont font = ui_->lstRules->font();
    // Set either way from the list's own font, so a row that leaves Running for a tone other than
    // Fail loses its bold.
    font.setBold(row.tone == qd::Tone::Fail || row.tone == qd::Tone::Running);
    item->setFont(1, font);
    if (scrollTo)
        ui_->lstRules->scrollToItem(item);
}

void QualifyDialog::SetProgress(int done, int total) {
    // The range comes first because a progress bar ignores a value outside its current range. A
    // total of 0 shows the busy indicator.
    ui_->barProgress->setRange(0, total);
    ui_->barProgress->setValue(done);
}

// The call returns at once, even from another thread. Events run in the order posted, and those
// still waiting are dropped when the dialog is destroyed.
void QualifyDialog::Post(std::function<void()> event) {
    QMetaObject::invokeMethod(this, std::move(event), Qt::QueuedConnection);
}
