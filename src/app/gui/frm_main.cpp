#include "app/gui/frm_main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QIcon>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <filesystem>

#include "app/port_tooltip.h"
#include "app/qualify_dialog_model.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "session/record_json.h"
#include "ui_frm_main.h"

using namespace torven;

namespace {

// Texts cross between the window and the operations byte for byte: reader texts and entries are
// single-byte text, as on the serial line.
std::string ToBytes(const QString& text) {
    return text.toLatin1().toStdString();
}

QString FromBytes(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The application icon in all its sizes.
QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 72, 128}) {
        icon.addFile(QStringLiteral(":/icons/%1x%1/torven-m1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace

QFont FormFont() {
    const QStringList families = QFontDatabase::families();
    QString family = QStringLiteral("Sans Serif");
    for (const char* candidate : {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                  "Arimo", "Arial", "Helvetica", "Nimbus Sans", "DejaVu Sans"}) {
        if (families.contains(QLatin1String(candidate), Qt::CaseInsensitive)) {
            family = QLatin1String(candidate);
            break;
        }
    }
    QFont font(family);
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

MainWindowServices DefaultServices() {
    MainWindowServices services;
    services.store = CreateSettingsStore();
    services.beeper = CreateBeeper([] { QApplication::beep(); });
    return services;
}

void ShowErrorDisplay(const std::string& message, QWidget* parent, const ErrorBoxRunner& run) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle),
                    FromBytes(ErrorDisplayText(message)), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (run) {
        run(box);
    } else {
        box.exec();
    }
}

void ConfigureApplication() {
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.maldo.TorvenM1"));
    QApplication::setWindowIcon(ApplicationIcon());
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
}

TfrmMain::TfrmMain(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent),
      form_(new QWidget(this)),
      ui_(new Ui::TfrmMain),
      services_(std::move(services)),
      session_(*services_.store),
      frame_(*this, session_, *services_.store) {
    if (!services_.openUrl)
        services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The form of the definition below the menu bar, its client area as designed.
    setObjectName(QStringLiteral("TfrmMain"));
    ui_->setupUi(form_);
    setCentralWidget(form_);
    setWindowTitle(form_->windowTitle());
    // The form's font for the form (which the definition gives its own) and the menu bar.
    setFont(FormFont());
    form_->setFont(font());
    setWindowIcon(ApplicationIcon());
    CreateMenus();
    // As high as the form and the menu bar, which the window's layout places above it.
    const QSize designed = form_->size();
    resize(designed + QSize(0, menuBar()->sizeHint().height()));
    layout()->activate();
    resize(size() + designed - form_->size());
    // The designed outer frame is 490 x 514 pixels with the client area of the form definition
    // (and the menu bar's height more).
    move(233, 161);

    connect(ui_->btnLink, &QPushButton::clicked, this, &TfrmMain::btnLinkClick);
    connect(ui_->btnInc, &QPushButton::clicked, this, &TfrmMain::btnIncClick);
    connect(ui_->btnWrite, &QPushButton::clicked, this, &TfrmMain::btnWriteClick);
    connect(ui_->btnExit, &QPushButton::clicked, this, &TfrmMain::btnExitClick);
    connect(ui_->btnKey, &QPushButton::clicked, this, &TfrmMain::btnKeyClick);
    connect(ui_->btnDec, &QPushButton::clicked, this, &TfrmMain::btnDecClick);
    connect(ui_->btnRead, &QPushButton::clicked, this, &TfrmMain::btnReadClick);
    connect(ui_->cmbSector, &CloseUpComboBox::closeUp, this, &TfrmMain::cmbSectorCloseUp);
    connect(ui_->cmbPort, &CloseUpComboBox::closeUp, this, &TfrmMain::cmbSectorCloseUp);
    connect(ui_->edRead, &QLineEdit::textEdited, this, &TfrmMain::edReadEdited);
    connect(ui_->lstStatus, &QListWidget::currentRowChanged, this,
            &TfrmMain::lstStatusCurrentRowChanged);

    // The status list's context menu (a right click, the menu key): Copy (also Ctrl+C in the
    // list), Show exchange trace.
    auto* copy = new QAction(tr("&Copy"), ui_->lstStatus);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TfrmMain::CopyStatus);
    auto* trace = new QAction(tr("Show exchange &trace"), ui_->lstStatus);
    connect(trace, &QAction::triggered, this, &TfrmMain::ShowExchangeTrace);
    auto* qualify =
        new QAction(QString::fromLatin1(main_menu::ItemOf(main_menu::Command::QualifyReader).text),
                    ui_->lstStatus);
    connect(qualify, &QAction::triggered, this, &TfrmMain::QualifyReader);
    ui_->lstStatus->addActions({copy, trace, qualify});
    ui_->lstStatus->setContextMenuPolicy(Qt::ActionsContextMenu);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // The exchange trace goes before the session, which may still close its port.
    session_.Hooks().trace = nullptr;
    if (hourglass_)
        QApplication::restoreOverrideCursor();
    delete ui_;
}

void TfrmMain::FormCreate() {
    session_.UseStoredPort();
    const std::int32_t port = session_.PortNumber();
    if (port != 1)
        ui_->cmbPort->setCurrentIndex(port >= 1 && port <= ui_->cmbPort->count() ? port - 1 : -1);
    // Both key boxes start with the stored key A.
    const QString keyA = QString::fromStdString(services_.store->KeyA()).toUpper();
    ui_->edKey->setText(keyA);
    ui_->edWKey->setText(keyA);
    // Each port number shows, as its tooltip, the device it stands for.
    const std::vector<SerialDeviceInfo> present = ListSerialDevices();
    for (int i = 0; i < ui_->cmbPort->count(); ++i) {
        ui_->cmbPort->setItemData(i, FromBytes(PortToolTip(*services_.store, i + 1, present)),
                                  Qt::ToolTipRole);
    }
}

// A failed operation's failure line says why: its tooltip, and its accessible description, which
// the list takes on while that line is the current one (a screen reader, the keyboard).
void TfrmMain::SetLineReason(int index, const std::string& reason) {
    QListWidgetItem* item = ui_->lstStatus->item(index);
    if (item == nullptr)
        return;
    const QString text = FromBytes(reason);
    item->setToolTip(text);
    item->setData(Qt::AccessibleDescriptionRole, text);
    lstStatusCurrentRowChanged(ui_->lstStatus->currentRow());
}

void TfrmMain::lstStatusCurrentRowChanged(int row) {
    const QListWidgetItem* item = ui_->lstStatus->item(row);
    ui_->lstStatus->setAccessibleDescription(
        item ? item->data(Qt::AccessibleDescriptionRole).toString() : QString());
}

// The lines and, for a failure, why, as plain text.
void TfrmMain::CopyStatus() {
    QGuiApplication::clipboard()->setText(FromBytes(frame_.StatusText()));
}

// The trace window, made when it is first asked for; from then on it takes every piece of the line.
void TfrmMain::ShowExchangeTrace() {
    if (trace_ == nullptr) {
        trace_ = std::make_unique<ExchangeTrace>(nullptr, services_.askTraceFile);
        trace_->setWindowIcon(windowIcon());
        session_.Hooks().trace = [this](const TracedBytes& bytes) { trace_->Append(bytes); };
    }
    trace_->show();
    trace_->raise();
    trace_->activateWindow();
}

void TfrmMain::CreateMenus() {
    for (const main_menu::Menu& m : main_menu::kMenus) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(m.title));
        for (const main_menu::Item& item : m.items) {
            if (item.text == nullptr) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromLatin1(item.text));
            action->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
            connect(action, &QAction::triggered, this,
                    [this, c = item.command] { main_menu::Run(*this, c); });
            menuActions_[item.command] = action;
        }
    }
}

QAction* TfrmMain::MenuAction(main_menu::Command command) const {
    const auto it = menuActions_.find(command);
    return it == menuActions_.end() ? nullptr : it->second;
}

void TfrmMain::ShowManual() {
    if (!services_.openUrl(QUrl(QString::fromLatin1(main_menu::kManualAddress)))) {
        QMessageBox::information(this, QString::fromLatin1(kApplicationTitle),
                                 QString::fromLatin1(main_menu::kManualHint));
    }
}

void TfrmMain::ShowAbout() {
    QMessageBox::about(this,
                       QString::fromLatin1(main_menu::ItemOf(main_menu::Command::About).text)
                           .remove(QLatin1Char('&')),
                       QString::fromLatin1(main_menu::AboutText()));
}

void TfrmMain::QualifyReader() {
    const int port = PortListIndex() + 1;
    if (port < 1)
        return ShowException("Pick the COM port of the reader first");
    OpenQualifyDialog(port);
}

QualifyDialog* TfrmMain::OpenQualifyDialog(std::int32_t port) {
    if (qualify_ != nullptr)
        return qualify_;
    qualify_dialog::Fields fields;
    fields.port = port;
    fields.sector = ToBytes(ui_->cmbSector->currentText());
    fields.block = ToBytes(ui_->cmbBlock->currentText());
    fields.keyA = ToBytes(ui_->edKey->text());
    fields.keyB = services_.store->KeyB();
    fields.reportFolder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const QString name =
        QStringLiteral("COM%1 (%2)").arg(port).arg(FromBytes(services_.store->DevicePath(port)));
    QualifyDialog::Services services{services_.openUrl, services_.askReportFolder,
                                     [this] { session_.Close(); }};
    qualify_ =
        new QualifyDialog(this, fields, name, qualify_dialog::StateFolder(), std::move(services));
    qualify_->setAttribute(Qt::WA_DeleteOnClose);
    qualify_->setWindowModality(Qt::WindowModal);
    // The restore a journal left behind on that port comes first.
    const std::string journal = qualify_dialog::JournalFile(qualify_dialog::StateFolder(), port);
    std::string error;
    if (std::filesystem::exists(journal)) {
        if (const auto entry = qualify::ReadJournal(journal, error))
            qualify_->OfferRecovery(journal, *entry);
    }
    connect(qualify_, &QDialog::finished, this, [this] {
        // The next journal left behind, if any, is offered once this dialog has gone.
        QTimer::singleShot(0, this, &TfrmMain::OfferLeftJournals);
    });
    qualify_->open();
    return qualify_;
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    leftJournals_ = qualify_dialog::LeftJournals(qualify_dialog::StateFolder());
    QTimer::singleShot(0, this, &TfrmMain::OfferLeftJournals);
}

void TfrmMain::OfferLeftJournals() {
    if (qualify_ != nullptr)
        return;
    if (const auto left = qualify_dialog::NextLeftJournal(leftJournals_))
        OpenQualifyDialog(left->entry.port)->OfferRecovery(left->file, left->entry);
}

void TfrmMain::FormClose() {
    session_.Close();
    if (trace_)
        trace_->close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // While an operation runs the window is disabled and takes no input; a close request that
    // still reaches it (the window manager's close button) would pull the port from under the
    // running exchange, so it is refused, as a disabled window refuses it on Windows.
    if (!isEnabled() || (qualify_ != nullptr && qualify_->Running())) {
        event->ignore();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

void TfrmMain::Run(Operation operation) {
    if (const auto error = frame_.RunHandler(operation).conversionError)
        ShowException(*error);
}

void TfrmMain::ShowException(const std::string& message) {
    ShowErrorDisplay(message, this, services_.runErrorBox);
}

void TfrmMain::btnLinkClick() {
    Run(Operation::Link);
}
void TfrmMain::btnIncClick() {
    Run(Operation::Increment);
}
void TfrmMain::btnWriteClick() {
    Run(Operation::Write);
}
void TfrmMain::btnDecClick() {
    Run(Operation::Decrement);
}
void TfrmMain::btnReadClick() {
    Run(Operation::Read);
}
void TfrmMain::btnKeyClick() {
    Run(Operation::WriteKey);
}
void TfrmMain::btnExitClick() {
    close();
}

void TfrmMain::cmbSectorCloseUp() {
    const int sector = StrToInt(FieldText(Field::Sector)).value_or(0);
    ui_->cmbBlock->clear();
    const int blocks = BlocksInSector(sector);
    for (int block = 0; block < blocks; ++block) {
        ui_->cmbBlock->addItem(QString::asprintf("%02d", block));
    }
    ui_->cmbBlock->setCurrentIndex(0);
}

void TfrmMain::SetWindowEnabled(bool enabled) {
    setEnabled(enabled);
    if (trace_)
        trace_->SetSaveEnabled(enabled);
}
void TfrmMain::ClearStatus() {
    ui_->lstStatus->clear();
}
void TfrmMain::AddStatus(const std::string& line) {
    ui_->lstStatus->addItem(FromBytes(line));
}
void TfrmMain::ProcessMessages() {
    QCoreApplication::processEvents();
}
void TfrmMain::Beep(unsigned frequencyHz, unsigned durationMs) {
    services_.beeper->Beep(frequencyHz, durationMs);
}

void TfrmMain::SetHourglassCursor(bool hourglass) {
    if (hourglass == hourglass_)
        return;
    hourglass_ = hourglass;
    if (hourglass) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TfrmMain::SetOperationButtonsEnabled(bool enabled) {
    for (QPushButton* button :
         {ui_->btnWrite, ui_->btnInc, ui_->btnDec, ui_->btnRead, ui_->btnKey}) {
        button->setEnabled(enabled);
    }
}

int TfrmMain::PortListIndex() {
    return ui_->cmbPort->currentIndex();
}

std::string TfrmMain::FieldText(Field field) {
    switch (field) {
        case Field::Sector:
            return ToBytes(ui_->cmbSector->currentText());
        case Field::Block:
            return ToBytes(ui_->cmbBlock->currentText());
        case Field::WriteValue:
            return ToBytes(ui_->edWrite->text());
        case Field::IncValue:
            return ToBytes(ui_->edInc->text());
        case Field::DecValue:
            return ToBytes(ui_->edDec->text());
        case Field::KeyA:
            return ToBytes(ui_->edKey->text());
        case Field::NewKeyA:
            return ToBytes(ui_->edWKey->text());
        case Field::KeySector:
            return ToBytes(ui_->cmbKeyAddr->currentText());
        case Field::None:
            break;
    }
    return {};
}

std::string TfrmMain::ReadValueText() {
    return ToBytes(ui_->edRead->text());
}

// The read value is shown whole, even where it is longer than the eight characters that can be
// typed into the box. The box's limit then follows the text down as it is edited, so nothing can
// be typed into it until it is back within eight characters.
void TfrmMain::SetReadValueText(const std::string& text) {
    const QString value = FromBytes(text);
    ui_->edRead->setMaxLength(std::max<int>(kReadBoxLength, static_cast<int>(value.size())));
    ui_->edRead->setText(value);
}

void TfrmMain::edReadEdited() {
    if (ui_->edRead->maxLength() > kReadBoxLength) {
        ui_->edRead->setMaxLength(
            std::max<int>(kReadBoxLength, static_cast<int>(ui_->edRead->text().size())));
    }
}
