// The main window on the offscreen platform against the simulated reader on a pseudo-terminal:
// the controls, the block list, linking, the value operations, the sector key write and the error
// display. Beeps are recorded; error boxes are built for real and recorded instead of run.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "app/gui/close_up_combo_box.h"
#include "app/gui/frm_main.h"
#include "app_test_support.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "serial/frame.h"
#include "serial/link.h"
#include "sim/card.h"
#include "sim/simulated_reader.h"
#include "support/fake_reader.h"
#include "support/pty_peer.h"

using namespace torven;
using torven::sim::Fault;
using torven::test::BeepRecord;
using torven::test::ErrorBoxRecord;

namespace {

// WriteSettings maps COM3 to this path, so picking the third port makes the open fail.
constexpr char kMissingDevice[] = "/nonexistent/torven-tty";
// The key that both key boxes start with and that the simulated card accepts until a test writes
// another one.
const QString kKey = QStringLiteral("3C9E51D7B284");

QStringList Texts(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// Both ends are included: Numbered(0, 3, "%02d") gives 00, 01, 02, 03. The format must take
// exactly one int.
QStringList Numbered(int from, int to, const char* format) {
    QStringList items;
    for (int i = from; i <= to; ++i) items << QString::asprintf(format, i);
    return items;
}

// Works on its own copy of the text, so that "&Link device" is measured as "Link device", the way
// it is drawn.
QString WithoutAccelerator(QString text) {
    return text.remove(QLatin1Char('&'));
}

}  // namespace

namespace {

// The offscreen platform cannot raise or grab for the lists' popups; those notes are dropped.
QtMessageHandler defaultHandler = nullptr;
// Everything else goes on to the handler that initTestCase saved, so that function has to install
// this one before a message can arrive here.
void QuietPopupNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("This plugin does not support"))
        return;
    defaultHandler(type, context, message);
}

}  // namespace

// Every row runs the real window against a simulated reader. init starts the reader, writes its
// pseudo-terminal path into the settings as COM1 and opens the window; the test then works the
// controls and compares the status lines, the beeps, the error boxes and the commands the reader
// recorded. The helpers above the slots carry the common steps: Link comes before any operation,
// and Expect runs one operation and checks how it was reported.
class WindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempConfig> config_;
    std::unique_ptr<sim::SimulatedReader> sim_;
    // Set only by the test that links to two ports; WriteSettings leaves COM2 out while it is
    // null.
    std::unique_ptr<sim::SimulatedReader> sim2_;
    // Shared with the window's beeper, which appends to the same vector. Once the window is open
    // it must be cleared in place; a new vector would no longer receive the beeps.
    std::shared_ptr<std::vector<BeepRecord>> beeps_;
    std::vector<ErrorBoxRecord> boxes_;
    // Declared last and so destroyed first, before the reader and the folder it uses.
    std::unique_ptr<TfrmMain> window_;

    // A missing control, or one of another type, ends the whole run at once, so callers may use
    // the result without a null check.
    template <typename T>
    T* W(const char* name) {
        T* widget = window_->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QPushButton* Button(const char* name) { return W<QPushButton>(name); }
    CloseUpComboBox* Combo(const char* name) { return W<CloseUpComboBox>(name); }
    QLineEdit* Edit(const char* name) { return W<QLineEdit>(name); }

    QStringList Lines() {
        QStringList lines;
        auto* list = W<QListWidget>("lstStatus");
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }

    // Keeps the order in which the beeps were made, so one comparison checks both their number and
    // their pitch.
    std::vector<unsigned> BeepFrequencies() const {
        std::vector<unsigned> out;
        for (const auto& b : *beeps_) out.push_back(b.frequencyHz);
        return out;
    }

    // The five operation buttons' own enabled states (the window may be disabled around them).
    QList<bool> OperationButtons() {
        // The order of the names is fixed, but the tests compare with five equal states: all
        // operations are enabled together by a link and disabled together by a failed one.
        QList<bool> states;
        for (const char* name : {"btnWrite", "btnInc", "btnDec", "btnRead", "btnKey"}) {
            states << !Button(name)->testAttribute(Qt::WA_Disabled);
        }
        return states;
    }

    // The extra text follows the [Ports] entries, so it has to begin with its own section header
    // or its keys would land in that section. Call this again after a reader has been replaced,
    // since the new one may sit at another path.
    void WriteSettings(const QByteArray& extra = {}) {
        QByteArray text = "[Ports]\nCOM1=" + QByteArray::fromStdString(sim_->SlavePath()) + "\n";
        if (sim2_)
            text += "COM2=" + QByteArray::fromStdString(sim2_->SlavePath()) + "\n";
        text += QByteArray("COM3=") + kMissingDevice + "\n";
        config_->WriteUser(text + extra);
    }

    void OpenWindow() {
        // The old window goes first, so two windows never compete for the same port.
        window_.reset();
        MainWindowServices services;
        services.store = CreateSettingsStore();
        // The callback tests window_ for null because the pointer is still empty while the
        // constructor below runs.
        services.beeper = std::make_unique<test::RecordingBeeper>(
            beeps_, [this] { return window_ && window_->isEnabled(); });
        // The box is recorded and the call returns at once; running it would block the test until
        // somebody pressed OK.
        services.runErrorBox = [this](QMessageBox& box) {
            boxes_.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(),
                              window_ && window_->isEnabled()});
        };
        window_ = std::make_unique<TfrmMain>(std::move(services));
        window_->show();
    }

    // A click on a disabled button would simply do nothing, so the state is checked first. A
    // failed check leaves only this helper: the click is skipped and the calling test continues.
    void Click(const char* name) {
        QPushButton* button = Button(name);
        QVERIFY2(button->isEnabled(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Drops the list down and closes it again with `index` selected.
    void Pick(const char* name, int index) {
        // The selection is made inside the open popup and confirmed with Return, as a user would
        // do it. Calling setCurrentIndex on the box would not do: the block list is refilled when
        // a list closes, not when its selection changes.
        CloseUpComboBox* box = Combo(name);
        box->showPopup();
        QAbstractItemView* view = box->view();
        view->setCurrentIndex(box->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    // The sector has to come first: closing its list refills the block list and puts it back to
    // entry 0. Block 14 of sector 33, for example, exists in the list only after that refill.
    void SelectBlock(int sector, int block) {
        Pick("cmbSector", sector);
        Combo("cmbBlock")->setCurrentIndex(block);
    }

    // Links to the selected port, which must still be COM1, and then forgets the beeps and
    // commands of the link, so that a test sees only what its own operation caused. The status
    // lines stay until the next operation replaces them.
    void Link() {
        Click("btnLink");
        // value(1) gives an empty string when there are fewer lines, so a failed link shows up as
        // a mismatch and not as a read past the end.
        QCOMPARE(Lines().value(1), QStringLiteral("Link Device COM Port = [ 1 ] ..... OK"));
        beeps_->clear();
        sim_->ClearCommands();
    }

    // Runs one operation and checks its single status line and its beep.
    void Expect(const char* button, const QString& line, bool succeeded) {
        beeps_->clear();
        Click(button);
        QCOMPARE(Lines(), QStringList{line});
        // Success is a beep of 1000 Hz and failure one of 300 Hz. Exactly one beep is expected,
        // and a failed comparison returns, so front() below always has an element.
        QCOMPARE(BeepFrequencies(), std::vector<unsigned>{succeeded ? 1000u : 300u});
        QCOMPARE(beeps_->front().durationMs, 300u);
        // The beep comes while the window is still disabled; afterwards the window must be usable
        // again.
        QVERIFY(!beeps_->front().windowEnabled);
        QVERIFY(window_->isEnabled());
    }

    // The reader goes away after the link; its device path is then mapped to a missing device,
    // so that no later pseudo-terminal can take its place.
    void Unplug() {
        // The order matters: the reader goes first, then the mapping changes, then a read meets
        // the dead device and closes the port. From then on each operation that needs the port has
        // to open it anew, and that fails. The rewritten file holds nothing but COM1, so settings
        // written earlier by the test are gone.
        sim_->Unplug();
        config_->WriteUser(QByteArray("[Ports]\nCOM1=") + kMissingDevice + "-gone\n");
        // The first exchange finds the device gone and closes the port.
        Expect("btnRead", "Error!", false);
        QCOMPARE(window_->Link().OpenPortNumber(), 0);
    }

    // An action of the status list's context menu, by its text.
    QAction* ContextAction(const char* text) {
        // The text must match in full, including the ampersand of the accelerator. An unknown text
        // gives null.
        for (QAction* action : W<QListWidget>("lstStatus")->actions()) {
            if (action->text() == QLatin1String(text))
                return action;
        }
        return nullptr;
    }

    // Reads the simulated card directly, not through the window. A block that holds no valid value
    // gives INT_MIN + 1, because INT_MIN itself is a value that tests really store.
    std::int32_t CardValue(int sector, int block) const {
        const int address = BlockAddress(sector, block);
        return sim::DecodeValueBlock(sim_->Card().RawBlock(address)).value_or(INT_MIN + 1);
    }

  private slots:
    // Runs once, before the first test, and keeps the previous handler for the messages that are
    // passed on.
    void initTestCase() { defaultHandler = qInstallMessageHandler(QuietPopupNotes); }

    void init() {
        config_ = std::make_unique<test::TempConfig>();
        sim_ = std::make_unique<sim::SimulatedReader>();
        std::string error;
        // Later steps depend on earlier ones: WriteSettings asks the reader for its path, and
        // OpenWindow builds a store that reads those settings.
        QVERIFY2(sim_->Start(&error), error.c_str());
        beeps_ = std::make_shared<std::vector<BeepRecord>>();
        boxes_.clear();
        WriteSettings();
        OpenWindow();
    }

    // The window goes first, so that it lets go of its port while the reader still exists; the
    // settings folder goes last.
    void cleanup() {
        window_.reset();
        sim2_.reset();
        sim_.reset();
        config_.reset();
    }

    // A close request that reaches the window during an exchange is refused; the operation ends
    // normally and the window closes afterwards.
    void closeDuringAnOperationIsRefused() {
        Link();
        // A silent reader keeps the read waiting, so the timer at 50 ms fires inside the exchange,
        // while the window processes its messages.
        sim_->SetFault({Fault::Kind::Silence});
        bool refused = false;
        // close() returns false when the window rejects the request. The flag starts as false, so
        // a timer that never fired would fail the test as well.
        QTimer::singleShot(50, window_.get(), [this, &refused] { refused = !window_->close(); });
        Expect("btnRead", "Error!", false);
        QVERIFY(refused);
        QVERIFY(window_->isVisible());
        QVERIFY(window_->close());
        QVERIFY(!window_->isVisible());
    }

    // Every control of the window as the form defines it, one row each.
    void initialState_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("current");

        const QStringList none;
        const QStringList sectors = Numbered(0, 39, "%02d");
        // The control's name serves both as the row's tag and as the name to search for. Only
        // entry fields pass a maximum length and only lists pass items; for other kinds the
        // defaults are never compared.
        auto row = [&](const char* name, const char* parent, QRect g, const char* text,
                       bool enabled = true, int maxLength = 0, const QStringList& items = {},
                       int current = -1) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << g
                                << QString::fromLatin1(text) << enabled << maxLength << items
                                << current;
        };
        row("gbCmd", "frmMain", {352, 8, 121, 265}, "Value Command");
        row("gbCard", "frmMain", {8, 8, 337, 265}, "Card Value Block Data");
        row("gbState", "frmMain", {8, 344, 465, 129}, "R/W State:");
        row("gbKey", "frmMain", {8, 280, 337, 57}, "Write key to card");
        row("gbWKey", "frmMain", {352, 280, 121, 57}, "KEY Command");
        row("lblPort", "gbCmd", {8, 24, 57, 17}, "COM Port :");
        row("cmbPort", "gbCmd", {72, 20, 41, 21}, "1", true, 0, Numbered(1, 20, "%d"), 0);
        row("btnLink", "gbCmd", {8, 48, 105, 33}, "&Link device");
        // Write, Read, Increment, Decrement and Write card key start disabled, since no reader is
        // linked yet; Link device and Exit can be used from the start.
        row("btnWrite", "gbCmd", {8, 88, 105, 33}, "&Write", false);
        row("btnRead", "gbCmd", {8, 128, 105, 33}, "&Read", false);
        row("btnInc", "gbCmd", {8, 168, 105, 25}, "&Increment", false);
        row("btnDec", "gbCmd", {8, 200, 105, 25}, "&Decrement", false);
        row("btnExit", "gbCmd", {8, 232, 105, 25}, "&Exit");
        row("lblKey", "gbCard", {8, 24, 113, 21}, "Load Key  :");
        row("lblPage", "gbCard", {128, 24, 65, 21}, "Sector :");
        row("lblLine", "gbCard", {200, 24, 65, 21}, "Block:");
        row("lblValue", "gbCard", {8, 72, 113, 21}, "Write Value :");
        row("lblRestore", "gbCard", {8, 120, 113, 21}, "Read Value :");
        row("lblInc", "gbCard", {8, 168, 113, 21}, "Increment Value :");
        row("lblDec", "gbCard", {8, 216, 113, 21}, "Decrement Value :");
        row("edKey", "gbCard", {8, 40, 113, 21}, "3C9E51D7B284", true, 12);
        row("cmbSector", "gbCard", {128, 40, 65, 21}, "01", true, 0, sectors, 1);
        // The window opens with three blocks although a small sector has four; entry 03 appears
        // only once a list has been dropped down and closed.
        row("cmbBlock", "gbCard", {200, 40, 65, 21}, "01", true, 0, {"00", "01", "02"}, 1);
        row("edWrite", "gbCard", {8, 88, 113, 21}, "1", true, 8);
        row("edRead", "gbCard", {8, 136, 113, 21}, "0", true, 8);
        row("edInc", "gbCard", {8, 184, 113, 21}, "1", true, 8);
        row("edDec", "gbCard", {8, 232, 113, 21}, "1", true, 8);
        row("lstStatus", "gbState", {8, 16, 449, 105}, "");
        row("lblKeySector", "gbKey", {264, 12, 65, 13}, "Sector :");
        row("edWKey", "gbKey", {8, 30, 249, 21}, "3C9E51D7B284", true, 12);
        row("cmbKeyAddr", "gbKey", {264, 30, 65, 21}, "01", true, 0, sectors, 1);
        row("btnKey", "gbWKey", {8, 16, 105, 33}, "Write card &key", false);
    }

    void initialState() {
        QFETCH(QString, name);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(int, maxLength);
        QFETCH(QStringList, items);
        QFETCH(int, current);

        // The form below the menu bar, its client area as designed.
        QCOMPARE(window_->Form()->objectName(), QStringLiteral("frmMain"));
        QCOMPARE(window_->centralWidget(), window_->Form());
        QCOMPARE(window_->Form()->size(), QSize(482, 480));
        QCOMPARE(window_->windowTitle(), QStringLiteral("TORVEN-M1 Value Test 0150"));
        // Searching the whole window for a plain QWidget finds a control of any kind; the casts
        // below choose the checks that fit its class.
        QWidget* widget = window_->findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(!widget->testAttribute(Qt::WA_Disabled), enabled);
        QCOMPARE(widget->font(), window_->font());

        // Every caption fits its control unclipped in the font the window picked.
        const QFontMetrics metrics(widget->font());
        // Measured in the control's own font, and without the ampersand, which is not drawn.
        const int textWidth = metrics.horizontalAdvance(WithoutAccelerator(text));
        if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            QCOMPARE(group->title(), text);
            // The allowance of 16 pixels leaves a title in a box 121 wide at most 105. Each kind
            // of control below has its own allowance.
            QVERIFY(textWidth + 16 <= geometry.width());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            QVERIFY(textWidth <= geometry.width());
            QVERIFY(metrics.height() <= geometry.height());
            // The mask leaves only the horizontal part of the alignment, so the vertical setting
            // does not matter. The port label is the one that is aligned to the right.
            QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask,
                     name == "lblPort" ? Qt::AlignRight : Qt::AlignLeft);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
            QVERIFY(textWidth + 8 <= geometry.width());
            QVERIFY(!button->autoDefault() && !button->isDefault());
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(edit->text(), text);
            QCOMPARE(edit->maxLength(), maxLength);
            QVERIFY(!edit->isReadOnly());
            QVERIFY(textWidth + 6 <= geometry.width());
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            QVERIFY(!box->isEditable());
            QCOMPARE(Texts(box), items);
            QCOMPARE(box->currentIndex(), current);
            QCOMPARE(box->currentText(), text);
            // Every entry has to fit, not just the current one: the port list is 41 pixels wide,
            // which leaves 21 for the text.
            for (const QString& item : items)
                QVERIFY(metrics.horizontalAdvance(item) + 20 <= geometry.width());
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            QCOMPARE(list->count(), 0);
            QVERIFY(!list->isSortingEnabled());
        } else {
            // A row whose control is of another class fails here, so none can pass without its
            // checks.
            QFAIL("unexpected kind of control");
        }

        // The controls keep their places when the window grows.
        window_->resize(900, 700);
        // The layout reacts to the new size through events, so these must run before the position
        // is compared again.
        QCoreApplication::processEvents();
        QCOMPARE(widget->geometry(), geometry);
    }

    void tabOrder() {
        const QStringList expected{"btnLink",   "btnWrite",   "btnInc",  "btnDec", "btnRead",
                                   "btnExit",   "cmbPort",    "edInc",   "edDec",  "edKey",
                                   "cmbSector", "cmbBlock",   "edWrite", "edRead", "lstStatus",
                                   "edWKey",    "cmbKeyAddr", "btnKey"};
        QStringList chain;
        // The focus chain is a ring, so the walk can start at any control; it ends on reaching the
        // first button again.
        QWidget* w = Button("btnLink");
        do {
            // Labels, group boxes and other widgets without tab focus are also links in the chain
            // and are passed over.
            if (w->focusPolicy() & Qt::TabFocus)
                chain << w->objectName();
            // The limit of 40 names ends the walk if the chain fails to lead back to the start.
            w = w->nextInFocusChain();
        } while (w != Button("btnLink") && chain.size() < 40);
        QCOMPARE(chain, expected);
    }

    void blockListRefills_data() {
        QTest::addColumn<QString>("list");  // the list that is dropped down and closed
        QTest::addColumn<int>("sector");
        QTest::addColumn<int>("blockBefore");
        QTest::addColumn<QStringList>("blocks");
        const QStringList four = Numbered(0, 3, "%02d");
        const QStringList sixteen = Numbered(0, 15, "%02d");
        // Sectors 0 to 31 have 4 blocks and sectors 32 to 39 have 16. This row picks the sector
        // that is already selected: closing the list is enough for the refill, even without a
        // change.
        QTest::newRow("sector list unchanged") << "cmbSector" << 1 << 1 << four;
        QTest::newRow("sector 00") << "cmbSector" << 0 << 2 << four;
        QTest::newRow("sector 31") << "cmbSector" << 31 << 2 << four;
        QTest::newRow("sector 32") << "cmbSector" << 32 << 2 << sixteen;
        QTest::newRow("sector 39") << "cmbSector" << 39 << 0 << sixteen;
        // Closing the port list refills the blocks too, for the sector selected at that moment.
        QTest::newRow("port list, sector 35") << "cmbPort" << 35 << 2 << sixteen;
        QTest::newRow("port list, sector 01") << "cmbPort" << 1 << 2 << four;
    }

    void blockListRefills() {
        QFETCH(QString, list);
        QFETCH(int, sector);
        QFETCH(int, blockBefore);
        QFETCH(QStringList, blocks);

        // Changing the selection without dropping the list down changes nothing.
        Combo("cmbSector")->setCurrentIndex(sector);
        QCOMPARE(Texts(Combo("cmbBlock")), (QStringList{"00", "01", "02"}));
        Combo("cmbBlock")->setCurrentIndex(blockBefore);

        // For the port list, entry 4 is picked and the sector stays as set above. For the sector
        // list, the same sector is confirmed again.
        Pick(list.toLatin1().constData(), list == "cmbPort" ? 4 : sector);
        QCOMPARE(Texts(Combo("cmbBlock")), blocks);
        // A refill always ends on block 00, so a block 02 chosen before it is lost.
        QCOMPARE(Combo("cmbBlock")->currentIndex(), 0);
        QCOMPARE(Combo("cmbSector")->currentIndex(), sector);
        QVERIFY(beeps_->empty());
    }

    void typingRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Nine characters are typed into a field of eight: the last one is dropped and the rest
        // become capitals.
        QTest::newRow("edDec upper case, 8") << "edDec"
                                             << "abcdef129"
                                             << "ABCDEF12";
        QTest::newRow("edKey upper case, 12") << "edKey"
                                              << "3c9e51d7b284ff"
                                              << "3C9E51D7B284";
        QTest::newRow("edWKey upper case, 12") << "edWKey"
                                               << "a1b2c3d4e5f6a"
                                               << "A1B2C3D4E5F6";
        QTest::newRow("edInc keeps case, 8") << "edInc"
                                             << "abcdefghi"
                                             << "abcdefgh";
        QTest::newRow("edWrite keeps case, 8") << "edWrite"
                                               << "x10abcdef"
                                               << "x10abcde";
        // The sign counts as a character, so only seven of the nines fit after it.
        QTest::newRow("edRead keeps case, 8") << "edRead"
                                              << "-99999999"
                                              << "-9999999";
    }

    void typingRules() {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QLineEdit* edit = Edit(name.toLatin1().constData());
        edit->setFocus();
        edit->selectAll();
        // The field is emptied first, since its initial text would use up part of the length. The
        // keys are then sent one by one, so the field applies its rules as it does for a user.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), shown);
    }

    void errorDisplayText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A full stop is added depending on the last character. In these rows the endings left
        // alone all have ASCII codes up to that of the full stop, and the slash, which is the next
        // code, already gets one, as do digits and letters.
        QTest::newRow("conversion") << "'abc' is not a valid integer value"
                                    << "'abc' is not a valid integer value.";
        QTest::newRow("ends in .") << "Done."
                                   << "Done.";
        QTest::newRow("ends in !") << "Stop!"
                                   << "Stop!";
        QTest::newRow("ends in )") << "(x)"
                                   << "(x)";
        QTest::newRow("ends in space") << "text "
                                       << "text ";
        QTest::newRow("ends in -") << "a-"
                                   << "a-";
        QTest::newRow("ends in /") << "a/"
                                   << "a/.";
        QTest::newRow("ends in digit") << "code 5"
                                       << "code 5.";
        // Without a last character there is nothing to judge, and the text stays empty.
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorDisplayText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(ErrorDisplayText(message.toStdString())), shown);

        std::vector<ErrorBoxRecord> shownBoxes;
        // The callback takes the place of the one given to the window, so the box lands in the
        // local list and boxes_ stays untouched. The recorded window state is a constant here and
        // is not checked.
        ShowErrorDisplay(message.toStdString(), window_.get(), [&](QMessageBox& box) {
            shownBoxes.push_back(
                {box.windowTitle(), box.text(), box.icon(), box.standardButtons(), true});
        });
        QCOMPARE(shownBoxes.size(), std::size_t{1});
        QCOMPARE(shownBoxes[0].title, QStringLiteral("TORVEN-M1 Value Test"));
        QCOMPARE(shownBoxes[0].text, shown);
        QCOMPARE(shownBoxes[0].icon, QMessageBox::Critical);
        QCOMPARE(shownBoxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // The rows of the link's failure table, and its success.
    void link_data() {
        QTest::addColumn<int>("port");
        // The fault travels as an int and is cast back before it is set, so the enum needs no
        // registration as a test data type.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("silentAfterSerial");
        QTest::addColumn<bool>("linked");

        QTest::newRow("success") << 1 << int(Fault::Kind::None) << "" << false << true;
        // COM3 is mapped to the missing device, so this row fails before a byte is sent.
        QTest::newRow("port cannot be opened")
            << 3 << int(Fault::Kind::None) << "" << false << false;
        QTest::newRow("silent reader") << 1 << int(Fault::Kind::Silence) << "" << false << false;
        QTest::newRow("bad checksum")
            << 1 << int(Fault::Kind::WrongChecksum) << "" << false << false;
        QTest::newRow("14-byte S answer")
            << 1 << int(Fault::Kind::WrongLength) << "" << false << false;
        // The version is optional: without an answer to "V" the link still counts as made and only
        // the version line is absent. The fault column says None because the silence starts later,
        // in the middle of the link.
        QTest::newRow("no V answer") << 1 << int(Fault::Kind::None) << "" << true << true;
        QTest::newRow("short V answer") << 1 << int(Fault::Kind::None) << "1.0" << false << true;
    }

    void link() {
        QFETCH(int, port);
        QFETCH(int, fault);
        QFETCH(QString, version);
        QFETCH(bool, silentAfterSerial);
        QFETCH(bool, linked);

        // The version is an option given at construction, so the reader is replaced. The settings
        // must be written again because the new pseudo-terminal may have another path.
        if (!version.isEmpty()) {
            sim::ReaderOptions options;
            options.version = version.toStdString();
            sim_ = std::make_unique<sim::SimulatedReader>(options);
            QVERIFY(sim_->Start());
            WriteSettings();
        }
        sim_->SetFault({static_cast<Fault::Kind>(fault)});
        // While lines are added the window is busy and shows the hourglass. Where asked, the
        // reader falls silent once the serial number has been shown, before "V" is sent.
        QList<bool> busyWhileAdding;
        // The lambda runs inside each insertion, so it sees the window exactly as it is when the
        // line appears. It refers to local variables, so no line may be added once this method has
        // returned.
        connect(W<QListWidget>("lstStatus")->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            busyWhileAdding << (!window_->isEnabled() && QApplication::overrideCursor() &&
                                QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            if (silentAfterSerial && Lines().last().startsWith("Reader S/N"))
                sim_->SetFault({Fault::Kind::Silence});
        });

        Pick("cmbPort", port - 1);
        Click("btnLink");

        const QString portText = QString::number(port);
        QStringList expected;
        // A port that does not open gives the error line alone; the line naming the port appears
        // only after the open has worked.
        if (port == 3) {
            expected << "Error!";
        } else if (!linked) {
            expected << "Link Device COM Port = [ 1 ]"
                     << "Error!";
        } else {
            expected << "Link Device COM Port = [ 1 ]"
                     << "Link Device COM Port = [ 1 ] ..... OK"
                     << "Reader S/N = [ SIM00150 ] ..... OK";
            // Index 2 is the third character of the frame, and substr stops at the frame's end.
            // Version "1.0" fills only three of the 16 places, so whatever follows it in the frame
            // is expected in the line as well.
            if (!silentAfterSerial) {
                // The version text runs from position 3 for 16 characters or to the frame's end.
                const std::string frame =
                    EncodeResponseFrame("V" + (version.isEmpty() ? std::string(sim::kDefaultVersion)
                                                                 : version.toStdString()));
                expected << "Reader Version = [ " + QString::fromStdString(frame.substr(2, 16)) +
                                " ] ..... OK";
            }
        }
        QCOMPARE(Lines(), expected);
        // The fill form gives five equal states, matching the order and number in
        // OperationButtons.
        QCOMPARE(OperationButtons(), QList<bool>(5, linked));
        QCOMPARE(BeepFrequencies(), std::vector<unsigned>{linked ? 1000u : 300u});
        QVERIFY(!beeps_->front().windowEnabled);
        QVERIFY(window_->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(window_->Session().PortNumber(), port);
        // One entry of true for each expected line: a line added while the window was enabled, or
        // without the hourglass, fails here.
        QCOMPARE(busyWhileAdding, QList<bool>(expected.size(), true));
        // The port is stored only after a successful link; otherwise a new store still gives the
        // default 1 and the file has no such key.
        QCOMPARE(CreateSettingsStore()->LoadCommPort(), linked ? port : 1);
        QCOMPARE(test::TempConfig::Read(config_->UserFile()).contains("ScanCommNo"), linked);
        const std::vector<std::string> sent = sim_->Commands();
        if (port == 1)
            QCOMPARE(sent.front(), std::string("S"));
        // A complete link sends two commands, "S" and "V", even when "V" gets no answer. A failure
        // on port 1 stops after a single "S", which shows that it is not repeated, and port 3
        // receives nothing.
        QCOMPARE(sent.size(), std::size_t(linked ? 2 : port == 1 ? 1 : 0));
    }

    // A stored port outside the list leaves no entry selected: the link asks for port 0, which
    // does not exist, and every attempt ends with "Error!" alone (a failed open never counts as
    // open afterwards).
    void linkWithNoPortSelected() {
        WriteSettings("[General]\nScanCommNo=21\n");
        // The window opened by init has already read its start port, so a new one is needed to
        // meet the stored 21.
        OpenWindow();
        QCOMPARE(Combo("cmbPort")->currentIndex(), -1);
        // The second attempt shows that the first left nothing open behind it; the beeps are
        // cleared so that each attempt is counted by itself.
        for (int attempt = 0; attempt < 2; ++attempt) {
            beeps_->clear();
            Click("btnLink");
            QCOMPARE(Lines(), QStringList{"Error!"});
            QCOMPARE(BeepFrequencies(), std::vector<unsigned>{300u});
            QCOMPARE(OperationButtons(), QList<bool>(5, false));
        }
        // A failed link must not overwrite the stored number, even though no list entry matches
        // it.
        QCOMPARE(CreateSettingsStore()->LoadCommPort(), 21);
    }

    // The reader's serial number and version are shown byte for byte, also beyond ASCII.
    void readerTextsShownUnchanged() {
        sim::ReaderOptions options;
        // The hex escape ends at the minus sign, which is no hex digit, so the byte C9 stands
        // alone. The serial number has eight characters, which fills its field.
        options.serial = "CAF\xC9-001";
        // The literal is split because the letters a, d and e after the byte E9 are hex digits and
        // would be read as part of the escape. The text is exactly 16 characters long, so nothing
        // else from the frame appears in the version line.
        options.version =
            "V\xB2.0 \xA9 R\xE9"
            "ader 12";
        sim_ = std::make_unique<sim::SimulatedReader>(options);
        QVERIFY(sim_->Start());
        WriteSettings();
        OpenWindow();
        Click("btnLink");
        // Each byte becomes the character with the same code, as in Latin-1: C9 shows as U+00C9.
        QCOMPARE(Lines().value(2), QStringLiteral("Reader S/N = [ CAF\u00C9-001 ] ..... OK"));
        QCOMPARE(Lines().value(3),
                 QStringLiteral("Reader Version = [ V\u00B2.0 \u00A9 R\u00E9ader 12 ] ..... OK"));
    }

    // Linking again: the same port is reused; another port closes the old one; a failed link to
    // a third port leaves the buttons disabled and the stored port as it was.
    void relink() {
        sim2_ = std::make_unique<sim::SimulatedReader>();
        QVERIFY(sim2_->Start());
        // The open window is kept although COM2 gets its mapping only now; the link to port 2
        // below therefore depends on the mapping being looked up when linking.
        WriteSettings();
        int opens = 0;
        auto& hooks = window_->Link().Hooks();
        // The hook counts each port object that is made and still returns a real one, so the
        // exchanges work as usual.
        hooks.makePort = [&opens](const std::string&) {
            ++opens;
            return CreateSerialPort();
        };

        Link();
        // Four lines show a complete link, while the count of 1 shows that the open port was used
        // again. The recorded commands belong to this second link, as Link() cleared those of the
        // first.
        Click("btnLink");
        QCOMPARE(Lines().size(), 4);
        QCOMPARE(opens, 1);
        QCOMPARE(sim_->Commands(), (std::vector<std::string>{"S", "V"}));

        // Another entry in the port list changes nothing until the next link.
        Pick("cmbPort", 1);
        // The read goes to the linked reader, not to the port now shown in the list: the first
        // reader has three commands and the second still none.
        Expect("btnRead", "Value = [ 0 ] ..... OK", true);
        QCOMPARE(sim_->Commands().size(), std::size_t{3});
        QVERIFY(sim2_->Commands().empty());

        Click("btnLink");
        QCOMPARE(Lines().value(1), QStringLiteral("Link Device COM Port = [ 2 ] ..... OK"));
        QCOMPARE(opens, 2);
        QCOMPARE(sim2_->Commands(), (std::vector<std::string>{"S", "V"}));
        QCOMPARE(CreateSettingsStore()->LoadCommPort(), 2);

        // Entry 2 is COM3, the missing device. The old port is closed before the new one is tried,
        // so after the failure no port is open at all.
        Pick("cmbPort", 2);
        Click("btnLink");
        QCOMPARE(Lines(), QStringList{"Error!"});
        QCOMPARE(window_->Link().OpenPortNumber(), 0);
        QCOMPARE(OperationButtons(), QList<bool>(5, false));
        QCOMPARE(CreateSettingsStore()->LoadCommPort(), 2);
    }

    // Each value operation's success and failure, with the command that reached the reader.
    void valueOperation_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("entry");  // the value entry's text ("" for a read)
        QTest::addColumn<int>("sector");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("preset");  // the block's value before the operation
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("sent");  // empty: nothing reaches the reader
        QTest::addColumn<QString>("line");

        const int none = int(Fault::Kind::None);
        // The block's address is sent as two hex digits. Sectors below 32 have 4 blocks, so sector
        // 1 block 1 is 1 * 4 + 1 = 5, sent as 05 after the key.
        QTest::newRow("read s1 b1") << "btnRead"
                                    << "" << 1 << 1 << 101 << kKey << none << "J603C9E51D7B28405"
                                    << "Value = [ 101 ] ..... OK";
        // From sector 32 on each sector has 16 blocks, starting at address 128: sector 33 block 2
        // is 128 + 16 + 2 = 146, which is hex 92.
        QTest::newRow("read 000003E8")
            << "btnRead"
            << "" << 33 << 2 << 1000 << kKey << none << "J603C9E51D7B28492"
            << "Value = [ 1000 ] ..... OK";
        // The smallest int is the edge case for the sign. Sector 39 block 14 has the address 128 +
        // 7 * 16 + 14 = 254, sent as FE.
        QTest::newRow("read 80000000")
            << "btnRead"
            << "" << 39 << 14 << INT_MIN << kKey << none << "J603C9E51D7B284FE"
            << "Value = [ -2147483648 ] ..... OK";
        QTest::newRow("write 1000 s33 b2")
            << "btnWrite"
            << "1000" << 33 << 2 << 0 << kKey << none << "K603C9E51D7B28492000003E8"
            << "Value = [ 1000 ] ..... OK";
        // Negative values are sent in two's complement with all eight digits, so -1 becomes
        // FFFFFFFF.
        QTest::newRow("write -1 s5 b2")
            << "btnWrite"
            << "-1" << 5 << 2 << 0 << kKey << none << "K603C9E51D7B28416FFFFFFFF"
            << "Value = [ -1 ] ..... OK";
        // The largest number that eight decimal digits can hold, 05F5E0FF in hex.
        QTest::newRow("write 99999999")
            << "btnWrite"
            << "99999999" << 2 << 0 << 0 << kKey << none << "K603C9E51D7B2840805F5E0FF"
            << "Value = [ 99999999 ] ..... OK";
        QTest::newRow("inc 1 s1 b1")
            << "btnInc"
            << "1" << 1 << 1 << 100 << kKey << none << "L603C9E51D7B2840500000001"
            << "Value = [ 101 ] ..... OK";
        // A leading dollar sign, or an x as in the next row, marks the entry as hexadecimal: 10
        // then means 16.
        QTest::newRow("inc $10") << "btnInc"
                                 << "$10" << 1 << 1 << 0 << kKey << none
                                 << "L603C9E51D7B2840500000010"
                                 << "Value = [ 16 ] ..... OK";
        QTest::newRow("inc x10") << "btnInc"
                                 << "x10" << 1 << 1 << 0 << kKey << none
                                 << "L603C9E51D7B2840500000010"
                                 << "Value = [ 16 ] ..... OK";
        QTest::newRow("dec 5 s39 b14")
            << "btnDec"
            << "5" << 39 << 14 << 0 << kKey << none << "M603C9E51D7B284FE00000005"
            << "Value = [ -5 ] ..... OK";
        // The sign and seven digits fill the entry's eight characters: FFFFFFF is 268435455, taken
        // from a block that held 0.
        QTest::newRow("dec $FFFFFFF")
            << "btnDec"
            << "$FFFFFFF" << 0 << 1 << 0 << kKey << none << "M603C9E51D7B284010FFFFFFF"
            << "Value = [ -268435455 ] ..... OK";
        // In the rows with a fault the command reaches the reader as usual and only its answer is
        // spoiled, so a full command is expected together with "Error!".
        QTest::newRow("status 01")
            << "btnRead"
            << "" << 1 << 1 << 7 << kKey << int(Fault::Kind::Status) << "J603C9E51D7B28405"
            << "Error!";
        QTest::newRow("16-byte answer")
            << "btnInc"
            << "1" << 1 << 1 << 7 << kKey << int(Fault::Kind::WrongLength)
            << "L603C9E51D7B2840500000001"
            << "Error!";
        QTest::newRow("bad checksum")
            << "btnDec"
            << "1" << 1 << 1 << 7 << kKey << int(Fault::Kind::WrongChecksum)
            << "M603C9E51D7B2840500000001"
            << "Error!";
        QTest::newRow("no answer") << "btnWrite"
                                   << "1" << 1 << 1 << 7 << kKey << int(Fault::Kind::Silence)
                                   << "K603C9E51D7B2840500000001"
                                   << "Error!";
        QTest::newRow("wrong key")
            << "btnRead"
            << "" << 1 << 1 << 7 << "A0A1A2A3A4A5" << none << "J60A0A1A2A3A4A505"
            << "Error!";
        // Value operations do not check the key's form: an empty one is sent as it is, leaving
        // only the address 05 after the 60, and the reader refuses the command.
        QTest::newRow("empty key") << "btnRead"
                                   << "" << 1 << 1 << 7 << "" << none << "J6005"
                                   << "Error!";
        // A read or an increment aimed at a trailer is sent and refused by the reader. A value
        // write to a trailer, in the last two rows, is stopped in the program and never reaches
        // the line.
        QTest::newRow("read of a trailer")
            << "btnRead"
            << "" << 1 << 3 << 7 << kKey << none << "J603C9E51D7B28407"
            << "Error!";
        QTest::newRow("inc of a trailer")
            << "btnInc"
            << "1" << 32 << 15 << 7 << kKey << none << "L603C9E51D7B2848F00000001"
            << "Error!";
        QTest::newRow("write to a trailer refused")
            << "btnWrite"
            << "5" << 1 << 3 << 7 << kKey << none << ""
            << "Block 03 of sector 01 is the sector trailer: value write refused";
        QTest::newRow("write to a 16-block trailer refused")
            << "btnWrite"
            << "5" << 39 << 15 << 7 << kKey << none << ""
            << "Block 15 of sector 39 is the sector trailer: value write refused";
    }

    void valueOperation() {
        QFETCH(QString, button);
        QFETCH(QString, entry);
        QFETCH(int, sector);
        QFETCH(int, block);
        QFETCH(int, preset);
        QFETCH(QString, key);
        QFETCH(int, fault);
        QFETCH(QString, sent);
        QFETCH(QString, line);

        const int address = BlockAddress(sector, block);
        // A card with the preset value is built and kept as the picture to compare with. For a
        // trailer the preset is skipped, because a value block written there would destroy the
        // sector's keys.
        const sim::MifareCard before = [&] {
            sim::MifareCard card = sim_->Card();
            if (!IsTrailerBlock(address)) {
                card.SetRawBlock(address,
                                 sim::EncodeValueBlock(preset, static_cast<std::uint8_t>(address)));
            }
            return card;
        }();
        sim_->SetCard(before);
        Link();
        // Linking and selecting come before the key, the entries and the fault are set, so that
        // the fault strikes the operation under test and not the link.
        SelectBlock(sector, block);
        Edit("edKey")->setText(key);
        if (button == "btnWrite")
            Edit("edWrite")->setText(entry);
        if (button == "btnInc")
            Edit("edInc")->setText(entry);
        if (button == "btnDec")
            Edit("edDec")->setText(entry);
        // This marker is no number, so any write to the field by the operation is noticed.
        Edit("edRead")->setText("unread");
        sim_->SetFault({static_cast<Fault::Kind>(fault)});

        // The expected line alone decides whether the row is a success, so the table needs no
        // separate column for it.
        const bool succeeded = line.endsWith("..... OK");
        Expect(button.toLatin1().constData(), line, succeeded);
        const std::vector<std::string> commands = sim_->Commands();
        if (sent.isEmpty()) {
            QVERIFY(commands.empty());
        } else {
            // Exactly one command: a failure must not cause a repeat, and Link() has already
            // removed the link's own commands.
            QCOMPARE(commands, std::vector<std::string>{sent.toStdString()});
        }
        const bool read = button == "btnRead";
        // Split at spaces, the line "Value = [ 101 ] ..... OK" has 101 at index 3. Only a
        // successful read changes the field; a write, an increment or a decrement leaves it alone.
        QCOMPARE(Edit("edRead")->text(),
                 read && succeeded ? line.section(' ', 3, 3) : QStringLiteral("unread"));
        // A fault changes only the answer; a refused command leaves the card as it was.
        if (!succeeded && fault == int(Fault::Kind::None))
            QCOMPARE(sim_->Card(), before);
        QVERIFY(boxes_.empty());
        // The port stays open after a bad answer and even after none; it is given up only when the
        // device itself fails.
        QCOMPARE(window_->Link().OpenPortNumber(), 1);
    }

    // A value entry that is not a number: the display shows the message after the window is
    // enabled again; no line, no beep, nothing sent, and the window goes on working.
    void conversionError_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("entry");
        QTest::newRow("inc abc") << "btnInc"
                                 << "abc";
        QTest::newRow("write empty") << "btnWrite"
                                     << "";
        // A trailing space is enough to make the entry invalid; the rows after it cover a sign in
        // front of a hexadecimal mark and a mark without digits.
        QTest::newRow("write 12 space") << "btnWrite"
                                        << "12 ";
        QTest::newRow("dec -$10") << "btnDec"
                                  << "-$10";
        QTest::newRow("inc 0x") << "btnInc"
                                << "0x";
    }

    void conversionError() {
        QFETCH(QString, button);
        QFETCH(QString, entry);
        Link();
        // Each button reads its own entry, so the bad text has to go into the one that belongs to
        // it.
        const char* editName = button == "btnInc"     ? "edInc"
                               : button == "btnWrite" ? "edWrite"
                                                      : "edDec";
        Edit(editName)->setText(entry);

        Click(button.toLatin1().constData());
        // The click returns only after the box callback has run, so the record can be checked
        // right away.
        QCOMPARE(boxes_.size(), std::size_t{1});
        QCOMPARE(boxes_[0].title, QStringLiteral("TORVEN-M1 Value Test"));
        QCOMPARE(boxes_[0].text, "'" + entry + "' is not a valid integer value.");
        QCOMPARE(boxes_[0].icon, QMessageBox::Critical);
        QVERIFY(boxes_[0].windowEnabled);
        QVERIFY(Lines().isEmpty());
        QVERIFY(beeps_->empty());
        QVERIFY(sim_->Commands().empty());
        QCOMPARE(window_->Link().OpenPortNumber(), 1);

        // A normal read proves that the port and the session survived the error; the value is 0
        // because nothing was written.
        Expect("btnRead", "Value = [ 0 ] ..... OK", true);
    }

    // A response whose value field is not hexadecimal, from a reader played by the test.
    void responseValueNotHex() {
        // The test plays the reader itself, without a thread: the link calls the hook while it
        // waits for an answer, and the hook takes in the request and replies.
        test::PtyPeer peer;
        QVERIFY(peer.ok());
        config_->WriteUser("[Ports]\nCOM4=" + QByteArray::fromStdString(peer.path()) + "\n");
        std::string pending;
        window_->Link().Hooks().processMessages = [&] {
            // A request may arrive in pieces, so the bytes are collected until a carriage return
            // closes the frame. Only that frame is then removed, and anything after it waits for
            // the next call.
            pending += peer.Receive(64, 1);
            const auto end = pending.find('\r');
            if (end == std::string::npos)
                return;
            std::string command;
            QVERIFY(DecodeRequestFrame(pending.substr(0, end + 1), command));
            pending.erase(0, end + 1);
            // Any command other than the two of the link gets the J answer. Its last eight
            // characters, "0000 3E8", form the value field, and the space in them is no hex digit.
            const std::string answer = command == "S"   ? "S12345678"
                                       : command == "V" ? "Vplayed by test!"
                                                        : "J000000 3E8";
            peer.Send(EncodeResponseFrame(answer));
        };
        // Entry 3 is COM4, the only port in the rewritten settings.
        Pick("cmbPort", 3);
        Click("btnLink");
        QCOMPARE(Lines().value(2), QStringLiteral("Reader S/N = [ 12345678 ] ..... OK"));
        beeps_->clear();

        Click("btnRead");
        QCOMPARE(boxes_.size(), std::size_t{1});
        // The message quotes the text that was converted: the eight characters with 0x put in
        // front.
        QCOMPARE(boxes_[0].text, QStringLiteral("'0x0000 3E8' is not a valid integer value."));
        QVERIFY(boxes_[0].windowEnabled);
        QVERIFY(Lines().isEmpty());
        QVERIFY(beeps_->empty());
        // The field keeps its initial 0, because the conversion fails before anything is shown.
        QCOMPARE(Edit("edRead")->text(), QStringLiteral("0"));
    }

    // A port that cannot be opened any more: the reader is unplugged after the link.
    void portCannotBeOpened_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::newRow("read") << "btnRead"
                              << "Open COM Port = [ 1 ] ..... Err";
        QTest::newRow("write") << "btnWrite"
                               << "Open COM Port = [ 1 ] ..... Err";
        QTest::newRow("inc, entry not read") << "btnInc"
                                             << "Open COM Port = [ 1 ] ..... Err";
        QTest::newRow("dec") << "btnDec"
                             << "Open COM Port = [ 1 ] ..... Err";
        // The key write words this failure differently from the value operations.
        QTest::newRow("key") << "btnKey"
                             << "Open COM Port [ 1 ] Error!";
    }

    void portCannotBeOpened() {
        QFETCH(QString, button);
        QFETCH(QString, line);
        Link();
        // After this no port is open, so the operation below has to open COM1 itself and meets the
        // missing device.
        Unplug();
        // No entry is read when the port cannot be opened: invalid values raise nothing.
        for (const char* edit : {"edWrite", "edInc", "edDec"}) Edit(edit)->setText("abc");
        // The low beep and the single line are the whole report. Had the entry been converted
        // first, the text "abc" would have raised an error box.
        Expect(button.toLatin1().constData(), line, false);
        QVERIFY(boxes_.empty());
    }

    void keyWrite_data() {
        QTest::addColumn<int>("sector");
        QTest::addColumn<QString>("keyA");
        QTest::addColumn<QString>("newKeyA");
        QTest::addColumn<QByteArray>("keyBSetting");  // empty: none stored
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>(
            "lockedDown");  // the sector's trailer lets key A write no access bits
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("line");

        const int none = int(Fault::Kind::None);
        const QString ok = QStringLiteral("Write Key Data = [ 3C9E51D7B284 ] ..... OK");
        // After I60 the command holds the current key A, the trailer's address, the new key A, the
        // fixed FF0780AA and key B. The trailer is the sector's last block: 1 * 4 + 3 = 7 for
        // sector 1.
        QTest::newRow("sector 01") << 1 << kKey << kKey << QByteArray() << none << false
                                   << "I603C9E51D7B284073C9E51D7B284FF0780AA3C9E51D7B284" << ok;
        QTest::newRow("sector 00") << 0 << kKey << kKey << QByteArray() << none << false
                                   << "I603C9E51D7B284033C9E51D7B284FF0780AA3C9E51D7B284" << ok;
        QTest::newRow("sector 31") << 31 << kKey << kKey << QByteArray() << none << false
                                   << "I603C9E51D7B2847F3C9E51D7B284FF0780AA3C9E51D7B284" << ok;
        // The first sector of 16 blocks: its trailer is 128 + 15 = 143, hex 8F, while sector 31
        // just before it ends at 127, hex 7F.
        QTest::newRow("sector 32") << 32 << kKey << kKey << QByteArray() << none << false
                                   << "I603C9E51D7B2848F3C9E51D7B284FF0780AA3C9E51D7B284" << ok;
        // The two keys come from different places: key A from the entry field and key B from the
        // settings. Their different values here would show a mix-up.
        QTest::newRow("sector 39, key B setting")
            << 39 << kKey << "A1B2C3D4E5F6" << QByteArray("0123456789AB") << none << false
            << "I603C9E51D7B284FFA1B2C3D4E5F6FF0780AA0123456789AB"
            << "Write Key Data = [ A1B2C3D4E5F6 ] ..... OK";
        QTest::newRow("wrong key A") << 1 << "000000000000" << kKey << QByteArray() << none << false
                                     << "I60000000000000073C9E51D7B284FF0780AA3C9E51D7B284"
                                     << "Error!";
        QTest::newRow("status 01") << 1 << kKey << kKey << QByteArray() << int(Fault::Kind::Status)
                                   << false << "I603C9E51D7B284073C9E51D7B284FF0780AA3C9E51D7B284"
                                   << "Error!";
        QTest::newRow("40-byte answer")
            << 1 << kKey << kKey << QByteArray() << int(Fault::Kind::WrongLength) << false
            << "I603C9E51D7B284073C9E51D7B284FF0780AA3C9E51D7B284"
            << "Error!";
        QTest::newRow("bad checksum")
            << 1 << kKey << kKey << QByteArray() << int(Fault::Kind::WrongChecksum) << false
            << "I603C9E51D7B284073C9E51D7B284FF0780AA3C9E51D7B284"
            << "Error!";
        // The reader accepts this write, but the card keeps its access bits. The answer then
        // differs from what was sent, and that counts as a failure.
        QTest::newRow("other access bits read back")
            << 1 << kKey << kKey << QByteArray() << none << true
            << "I603C9E51D7B284073C9E51D7B284FF0780AA3C9E51D7B284"
            << "Error!";
        // From here on the program refuses by itself: nothing is sent, and the line names the key
        // that is malformed.
        QTest::newRow("key A too short")
            << 1 << "3C9E51D7B28" << kKey << QByteArray() << none << false << ""
            << "Key A must be 12 hexadecimal digits";
        QTest::newRow("new key A not hex")
            << 1 << kKey << "3C9E51D7B2GZ" << QByteArray() << none << false << ""
            << "New key A must be 12 hexadecimal digits";
        QTest::newRow("new key A empty") << 1 << kKey << "" << QByteArray() << none << false << ""
                                         << "New key A must be 12 hexadecimal digits";
        QTest::newRow("key B setting malformed")
            << 1 << kKey << kKey << QByteArray("3C9E51D7B2") << none << false << ""
            << "Key B (setting Keys/KeyB) must be 12 hexadecimal digits";
    }

    void keyWrite() {
        QFETCH(int, sector);
        QFETCH(QString, keyA);
        QFETCH(QString, newKeyA);
        QFETCH(QByteArray, keyBSetting);
        QFETCH(int, fault);
        QFETCH(bool, lockedDown);
        QFETCH(QString, sent);
        QFETCH(QString, line);

        // The window is already open, so the new key B takes effect only because the setting is
        // read when the key is written.
        if (!keyBSetting.isEmpty())
            WriteSettings("[Keys]\nKeyB=" + keyBSetting + "\n");
        sim::MifareCard before = sim_->Card();
        if (lockedDown) {
            sim::Block trailer = before.RawBlock(TrailerAddress(sector));
            const sim::AccessBytes access = sim::EncodeAccessBits({0, 0, 0, 0});
            // The access bytes start at offset 6 of the trailer, right after the six bytes of key
            // A. The keys around them stay, so the link and the key check still work.
            std::copy(access.begin(), access.end(), trailer.begin() + 6);
            before.SetRawBlock(TrailerAddress(sector), trailer);
            sim_->SetCard(before);
        }
        Link();
        Combo("cmbKeyAddr")->setCurrentIndex(sector);
        Edit("edKey")->setText(keyA);
        Edit("edWKey")->setText(newKeyA);
        sim_->SetFault({static_cast<Fault::Kind>(fault)});

        const bool succeeded = line.endsWith("..... OK");
        Expect("btnKey", line, succeeded);
        const std::vector<std::string> commands = sim_->Commands();
        if (sent.isEmpty()) {
            QVERIFY(commands.empty());
            // A refusal must leave the card exactly as it was, including the sector's trailer.
            QCOMPARE(sim_->Card(), before);
        } else {
            QCOMPARE(commands, std::vector<std::string>{sent.toStdString()});
        }
        if (succeeded) {
            // The last 20 characters of the command are FF0780AA and the 12 digits of key B. The
            // address sits at index 15, after the three characters I60 and the 12 digits of key A.
            QCOMPARE(window_->Session().TrailerTail(), sent.right(20).toStdString());
            QCOMPARE(window_->Session().BlockAddressHex(), sent.mid(15, 2).toStdString());
        }
        // A failed key write does not end the link, so all five buttons remain usable.
        QCOMPARE(OperationButtons(), QList<bool>(5, true));
        QVERIFY(boxes_.empty());
    }

    // The key write refuses before the port is asked for: with the reader gone, only the
    // refusal shows.
    void keyRefusalBeforePort() {
        Link();
        // In this state portCannotBeOpened expects the key write to report the port. The different
        // line below shows that the new key is checked before that.
        Unplug();
        Edit("edWKey")->setText("12345");
        Expect("btnKey", "New key A must be 12 hexadecimal digits", false);
    }

    // After a key write the old key fails and the new key works.
    void keyChangeThenRead() {
        Link();
        SelectBlock(1, 1);
        // The key write has its own sector list; the one set by SelectBlock serves the value
        // operations only.
        Combo("cmbKeyAddr")->setCurrentIndex(1);
        Edit("edWKey")->clear();
        // The key is typed in small letters, and the field turns them into the capitals that the
        // status line shows.
        QTest::keyClicks(Edit("edWKey"), "a1b2c3d4e5f6");
        Expect("btnKey", "Write Key Data = [ A1B2C3D4E5F6 ] ..... OK", true);
        QCOMPARE(sim_->Card().KeyA(1), (sim::Key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));

        // The read still uses the old key in edKey, as writing a new key does not change that
        // field. Once the new key is entered, the same read works.
        Expect("btnRead", "Error!", false);
        Edit("edKey")->setText("A1B2C3D4E5F6");
        Expect("btnRead", "Value = [ 0 ] ..... OK", true);
        // Other sectors keep their key.
        SelectBlock(2, 1);
        // Sector 2 still has its first key, so the new one is refused there.
        Expect("btnRead", "Error!", false);
    }

    // Write 1000, increment 5, decrement 2000, read: -995 on the card and in edRead.
    void valueSequence_data() {
        QTest::addColumn<int>("sector");
        QTest::addColumn<int>("block");
        QTest::newRow("4-block sector") << 1 << 1;
        QTest::newRow("16-block sector") << 33 << 14;
    }

    void valueSequence() {
        QFETCH(int, sector);
        QFETCH(int, block);
        Link();
        SelectBlock(sector, block);
        Edit("edWrite")->setText("1000");
        Edit("edInc")->setText("5");
        Edit("edDec")->setText("2000");
        // Each step builds on the one before it: 1000, then 1000 + 5 = 1005, then 1005 - 2000 =
        // -995, which takes the value below zero.
        Expect("btnWrite", "Value = [ 1000 ] ..... OK", true);
        Expect("btnInc", "Value = [ 1005 ] ..... OK", true);
        Expect("btnDec", "Value = [ -995 ] ..... OK", true);
        Expect("btnRead", "Value = [ -995 ] ..... OK", true);
        QCOMPARE(Edit("edRead")->text(), QStringLiteral("-995"));
        // The card is looked at directly, so a wrong value that the window merely displayed would
        // not pass.
        QCOMPARE(CardValue(sector, block), -995);
        // Gives 05 for sector 1 block 1, and 9E for sector 33 block 14, since 128 + 16 + 14 = 158.
        // The last command must be the read of that address.
        const QString address = QString::fromStdString(IntToHex(BlockAddress(sector, block), 2));
        QCOMPARE(QString::fromStdString(sim_->Commands().back()), "J603C9E51D7B284" + address);
    }

    // The read value is shown whole; typing resumes only once the text is back within eight.
    void longReadValue() {
        sim::MifareCard card = sim_->Card();
        // Address 5 is sector 1 block 1, selected below. The smallest int has 11 characters with
        // its sign, more than the field accepts from the keyboard.
        card.SetRawBlock(5, sim::EncodeValueBlock(INT_MIN, 5));
        sim_->SetCard(card);
        Link();
        SelectBlock(1, 1);
        Expect("btnRead", "Value = [ -2147483648 ] ..... OK", true);
        QLineEdit* edRead = Edit("edRead");
        edRead->setFocus();
        // The cursor goes to the end without selecting anything; with a selection, the first key
        // would replace the text.
        edRead->end(false);
        QTest::keyClick(edRead, Qt::Key_5);
        QCOMPARE(edRead->text(), QStringLiteral("-2147483648"));
        // Four deletions leave "-214748", seven characters. The first 9 then fits as the eighth
        // and the second is dropped.
        for (int i = 0; i < 4; ++i) QTest::keyClick(edRead, Qt::Key_Backspace);
        QTest::keyClicks(edRead, "99");
        QCOMPARE(edRead->text(), QStringLiteral("-2147489"));
    }

    void exitClosesPort() {
        Link();
        QVERIFY(window_->Link().OpenPortNumber() == 1);
        Click("btnExit");
        QVERIFY(!window_->isVisible());
        // The window object still exists after closing, so its link can be asked: leaving through
        // the button gives the port back.
        QCOMPARE(window_->Link().OpenPortNumber(), 0);
        QVERIFY(boxes_.empty());
        QVERIFY(beeps_->empty());
        // Closing again, with nothing open, is harmless.
        window_->show();
        window_->close();
        QCOMPARE(window_->Link().OpenPortNumber(), 0);
    }

    // Each entry of the port list shows the device its number maps to.
    void portToolTips() {
        auto* ports = Combo("cmbPort");
        // Entry n - 1 stands for COM n, so 0 and 2 show the mapped paths, while 19 has no mapping
        // and shows the default device of COM20.
        QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(),
                 QString::fromStdString(sim_->SlavePath()));
        QCOMPARE(ports->itemData(2, Qt::ToolTipRole).toString(), QString(kMissingDevice));
        QCOMPARE(ports->itemData(19, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS19"));
    }

    // A failed operation's failure line says why, in the words the command line uses after its
    // status lines: as the line's tooltip, and as the list's accessible description while that
    // line is the current one (the keyboard, a screen reader).
    void failureReasons_data() {
        // The number selects the preparation: 0 uses a wrong key, 1 a silent reader, 2 an unlinked
        // port without a device, and 3 a reader unplugged after the link.
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason");
        const QString missing =
            QStringLiteral("cannot be opened: no such device (No such file or directory)");
        QTest::newRow("wrong key")
            << 0 << "btnRead" << QStringList{"Error!"} << "the reader answered status 02";
        QTest::newRow("silent reader")
            << 1 << "btnRead" << QStringList{"Error!"} << "the reader did not answer";
        QTest::newRow("missing port, link") << 2 << "btnLink" << QStringList{"Error!"}
                                            << "COM3 (" + QString(kMissingDevice) + ") " + missing;
        // The ending "-gone" comes from Unplug, so this path shows that the reason names the new
        // mapping and not the one used for the link.
        QTest::newRow("missing port, key write")
            << 3 << "btnKey" << QStringList{"Open COM Port [ 1 ] Error!"}
            << "COM1 (" + QString(kMissingDevice) + "-gone) " + missing;
    }

    void failureReasons() {
        QFETCH(int, setup);
        QFETCH(QString, button);
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        if (setup == 2) {
            // This case must not link first, since the link itself is the operation that fails.
            // Setting the index is enough, as the block list plays no part.
            Combo("cmbPort")->setCurrentIndex(2);
        } else {
            Link();
            if (setup == 0)
                Edit("edKey")->setText(QStringLiteral("000000000000"));
            if (setup == 1)
                sim_->SetFault({Fault::Kind::Silence});
            if (setup == 3)
                Unplug();
        }
        Click(button.toLatin1().constData());
        QCOMPARE(Lines(), lines);
        auto* list = W<QListWidget>("lstStatus");
        // The reason belongs to the last line, the one that reports the failure.
        QListWidgetItem* failure = list->item(list->count() - 1);
        QCOMPARE(failure->toolTip(), reason);
        QCOMPARE(failure->data(Qt::AccessibleDescriptionRole).toString(), reason);
        // The list's description follows the current row, so the row must be selected before the
        // text can be read there.
        list->setCurrentRow(list->count() - 1);
        QCOMPARE(list->accessibleDescription(), reason);

        // Copy (the context menu's, and Ctrl+C in the list) puts the lines and the reason on the
        // clipboard.
        QGuiApplication::clipboard()->clear();
        QAction* copy = ContextAction("&Copy");
        QVERIFY(copy != nullptr);
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), lines.join('\n') + '\n' + reason + '\n');
        // Emptied again, so that the shortcut cannot pass on what the menu action left behind.
        QGuiApplication::clipboard()->clear();
        list->setFocus();
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), lines.join('\n') + '\n' + reason + '\n');

        // A success clears the reason.
        if (setup == 0 || setup == 1) {
            // The fault is lifted and the right key restored, whichever of the two caused the
            // failure. No new link is needed, because the port stayed open in both cases.
            sim_->SetFault({});
            Edit("edKey")->setText(kKey);
            Expect("btnRead", "Value = [ 0 ] ..... OK", true);
            QCOMPARE(list->item(0)->toolTip(), QString());
            list->setCurrentRow(0);
            QCOMPARE(list->accessibleDescription(), QString());
        }
    }

    // While the reader's bytes pour in without a pause long enough for a read to come back empty
    // (a byte every 250 us: the 4096 bytes of the bound take about a second), the window goes on
    // processing its messages: a timer of 5 ms keeps ticking all through the read, and the failure
    // line's tooltip says which bound ended it.
    void messagesAreProcessedWhileBytesPourIn() {
        // Only the read command is answered with the endless stream; for others the handler
        // returns an empty optional, so the link below is not flooded. At 250 us a byte, 4096
        // bytes take 1.024 seconds.
        test::FakeReader device([](const std::string& command) {
            std::optional<test::FakeReader::Reply> reply;
            if (command.starts_with("J"))
                reply = test::FakeReader::Reply{"", "x", std::chrono::microseconds(250)};
            return reply;
        });
        QVERIFY(device.ok());
        config_->WriteUser("[Ports]\nCOM1=" + QByteArray::fromStdString(device.Path()) + "\n");
        Link();

        using Clock = std::chrono::steady_clock;
        std::vector<Clock::time_point> ticks;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ticks.push_back(Clock::now()); });
        timer.start(5);
        // One time is taken before the read and one after it, so the gaps at both ends count too.
        // Otherwise a window that never processed a message would have no gap to measure.
        ticks.push_back(Clock::now());
        Expect("btnRead", "Error!", false);
        ticks.push_back(Clock::now());
        timer.stop();
        QVERIFY(device.Streamed() >= SerialLink::kMaxAnswerBytes);
        auto* list = W<QListWidget>("lstStatus");
        QCOMPARE(list->item(0)->toolTip(),
                 QStringLiteral("the reader sent no frame in 4096 bytes"));

        // The link lets messages be processed every 10 ms while bytes come; a loaded machine may
        // hold the window up now and then, but never for the whole read.
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        long long longest = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            longest = std::max<long long>(longest, ms(ticks[i] - ticks[i - 1]));
        const long long read = ms(ticks.back() - ticks.front());
        // Proves that the read lasted long enough for the next two checks to mean something; a
        // read that failed at once would meet them trivially.
        QVERIFY2(read > 500, qPrintable(QString("the read took %1 ms").arg(read)));
        QVERIFY2(longest < 250, qPrintable(QString("no message for %1 ms").arg(longest)));
        // Single gaps are not enough, so the number of ticks is checked too: a read of 1000 ms
        // needs more than 20, where a timer of 5 ms could give about 200.
        QVERIFY2(static_cast<long long>(ticks.size()) > read / 50,
                 qPrintable(QString("%1 ticks in %2 ms").arg(ticks.size()).arg(read)));
    }

    // The exchange trace (from the status list's context menu) is a window beside the main window
    // that shows every piece of the line since it was opened, keys masked as the command line's
    // trace masks them; Clear empties it, Save as writes its lines to a file.
    void exchangeTrace() {
        const QString saved = config_->Root() + QStringLiteral("/trace.txt");
        // Built here and not with OpenWindow, because the function that asks for the file name has
        // to be among the services before the window is made. It returns a fixed path, so no
        // dialog opens.
        window_.reset();
        MainWindowServices services;
        services.store = CreateSettingsStore();
        services.beeper = std::make_unique<test::RecordingBeeper>(
            beeps_, [this] { return window_ && window_->isEnabled(); });
        services.askTraceFile = [saved](QWidget*) { return saved; };
        window_ = std::make_unique<TfrmMain>(std::move(services));
        window_->show();

        QVERIFY(window_->Trace() == nullptr);
        // Opened before the link, so that the link's exchanges are in the record; before this the
        // window has no trace at all.
        ContextAction("Show exchange &trace")->trigger();
        ExchangeTrace* trace = window_->Trace();
        QVERIFY(trace != nullptr);
        QVERIFY(trace->isVisible());
        QVERIFY(!trace->isModal());
        QVERIFY(trace->isWindow());
        Link();
        Edit("edWKey")->setText(QStringLiteral("A1A2A3A4A5A6"));
        Click("btnKey");
        QCOMPARE(Lines(), QStringList{"Write Key Data = [ A1A2A3A4A5A6 ] ..... OK"});
        QVERIFY(window_->isEnabled());  // the trace window takes nothing from the main window
        // Copy gives the new key masked, as the record keeps it.
        ContextAction("&Copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Write Key Data = [ ************ ] ..... OK\n"));

        const QStringList shown = trace->Text().split('\n');
        // Each line holds a UTC time with milliseconds, an arrow for the direction, at most one
        // note, the bytes in hex with ** for a masked one, and the same bytes as text between
        // bars.
        const QRegularExpression line(
            R"(^\d\d:\d\d:\d\d\.\d{3}Z (->|<-)( drained| incomplete| skipped)? ([0-9A-F*]{2} )+ \|.*\|$)");
        for (const QString& l : shown) QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
        QCOMPARE(shown.size(), 6);  // S, V and the trailer write, each with its answer
        QVERIFY(shown[0].contains(" -> 01 53 35 32 0D "));
        QVERIFY(shown[4].contains(" -> 01 49 36 30 ** ** ** ** ** ** ** ** ** ** ** ** 30 37 ** "));
        QVERIFY(shown[4].contains("|.I60************07************FF0780AA**************.|"));
        // Both keys are searched for as text and as hex bytes: 33 43 39 45 spells 3C9E, and 41 31
        // 41 32 spells A1A2. Masking just one of the two columns would still give the key away.
        for (const char* key : {"3C9E51D7B284", "A1A2A3A4A5A6", "33 43 39 45", "41 31 41 32"})
            QVERIFY2(!trace->Text().contains(QLatin1String(key)), key);

        ContextAction("Show exchange &trace")->trigger();
        QCOMPARE(window_->Trace(), trace);  // one trace window

        // While an operation runs, the main window is disabled, the trace window is not; only its
        // Save as waits, whose dialog would hold the exchange up.
        auto* save = trace->findChild<QPushButton*>("btnSave");
        // Both flags start at the value that fails, so the checks below also catch a timer that
        // never fired.
        bool traceEnabled = false;
        bool saveEnabled = true;
        sim_->SetFault({Fault::Kind::Silence});
        // The reader's silence keeps the read going past 100 ms, so this runs in the middle of the
        // exchange.
        QTimer::singleShot(100, trace, [&] {
            traceEnabled = trace->isEnabled() && !window_->isEnabled();
            saveEnabled = save->isEnabled();
        });
        Expect("btnRead", "Error!", false);
        QVERIFY(traceEnabled);
        QVERIFY(!saveEnabled);
        QVERIFY(save->isEnabled());
        sim_->SetFault({});

        QTest::mouseClick(trace->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        // The file holds the displayed lines, with a line end after the last one as well.
        QCOMPARE(QString::fromLatin1(test::TempConfig::Read(saved)), trace->Text() + '\n');
        QTest::mouseClick(trace->findChild<QPushButton*>("btnClear"), Qt::LeftButton);
        QCOMPARE(trace->Text(), QString());

        // It keeps the last lines.
        for (int i = 0; i < ExchangeTrace::kMaxLines + 100; ++i)
            trace->Append({std::chrono::system_clock::now(), LinkTrace::Sent, std::to_string(i)});
        // Entries 0 to 99 exceed the limit and are dropped from the front, so the oldest one left
        // is number 100.
        const QStringList kept = trace->Text().split('\n');
        QCOMPARE(kept.size(), ExchangeTrace::kMaxLines);
        QVERIFY(kept.front().endsWith("|100|"));
    }

    // With the setting Journal/File, the window hands the record of every operation to the
    // journal, in order (what a record holds is the command line's test's business: it is the
    // same record); a journal that cannot be written is reported in the status list.
    void journal() {
        const QString journal = config_->Root() + QStringLiteral("/journal.jsonl");
        WriteSettings("[Journal]\nFile=" + journal.toUtf8() + "\n");
        OpenWindow();
        Link();
        SelectBlock(1, 1);
        Edit("edWrite")->setText(QStringLiteral("77"));
        Expect("btnWrite", "Value = [ 77 ] ..... OK", true);
        // The key sector list still stands at its initial sector 01, so this changes the key of
        // the very sector that the test reads at the end.
        Edit("edWKey")->setText(QStringLiteral("A1A2A3A4A5A6"));
        Click("btnKey");
        QStringList operations;
        // The journal has one JSON object on each line. The line end after the last record leaves
        // an empty piece, which is skipped.
        for (const QByteArray& line : test::TempConfig::Read(journal).split('\n')) {
            if (!line.isEmpty())
                operations << QJsonDocument::fromJson(line).object().value("op").toString();
        }
        QCOMPARE(operations, (QStringList{"link", "write", "write-key"}));

        // The window stays open, so the new path counts only because the setting is read again for
        // the operation. The folder is missing, so the file cannot be created.
        WriteSettings("[Journal]\nFile=" + config_->Root().toUtf8() + "/no-such-folder/j\n");
        Edit("edKey")->setText(QStringLiteral("A1A2A3A4A5A6"));
        // Expect cannot be used, as it allows one status line only. The read itself succeeds and
        // keeps its normal line; the journal's trouble follows as a second one.
        Click("btnRead");
        QCOMPARE(Lines().value(0), QStringLiteral("Value = [ 77 ] ..... OK"));
        QVERIFY(Lines().value(1).startsWith(QStringLiteral("Journal not written: ")));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Applied to the finished application object and before the first window, which init creates
    // once qExec runs.
    ConfigureApplication();
    WindowTest test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
