// The qualification dialog of the Qt window driven as a technician drives it, against the
// simulated reader on a pseudo-terminal with its card in a file: from the menu bar, a clean run to
// PASS with its reports (the JUnit file read by Debian's python3-junitparser) equal to those of
// the command line for the same reader, a run to FAIL, Stop in the key test by Esc, the no-card
// step with its buttons, a restore abandoned and the journal it leaves offered when the window
// starts again and recovered; the card image byte for byte as it was after each run.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/gui/frm_main.h"
#include "app/main_menu.h"
#include "app/qualify_dialog_model.h"
#include "app_test_support.h"
#include "qualify/card_files.h"
#include "qualify/rules.h"
#include "sim/simulated_reader.h"
#include "support/run_process.h"

using namespace torven;
namespace fs = std::filesystem;
namespace qd = torven::qualify_dialog;

namespace {

constexpr char kKey[] = "3C9E51D7B284";
constexpr char kTestKey[] = "C361AE284D7B";  // key A inverted
// A run waits 150 ms of quiet line before each of its hundred-odd requests.
constexpr int kRunMs = 180000;

// The rules that the reader answering status 00 to everything breaks, without the no-card step.
const std::set<QString> kStatus00Fails = {
    "refuse-wrong-key",     "refuse-beyond-sector", "refuse-malformed", "refuse-not-value",
    "refuse-trailer-value", "value-limit-max",      "value-limit-min",  "key-wrong-refused",
    "key-old-refused",      "key-restore"};

// A report's text with what differs between two runs of the same rules made alike: times,
// dates, durations, which exchange was the slowest and whether a timing rule passed or was
// marginal (which times decide). The slowest exchange's purpose may hold parentheses of its own
// ("read block 00 (not a value block)").
QString WithoutTimes(QString text) {
    static const QRegularExpression marginalRow(
        R"re(<td class="marginal">marginal</td>(<td>(slowest|longest) ))re");
    static const QRegularExpression marginalCase(
        R"re(<system-out>marginal: ((slowest|longest) ))re");
    text.replace(marginalRow, QStringLiteral("<td class=\"pass\">pass</td>\\1"));
    text.replace(marginalCase, QStringLiteral("<system-out>pass: \\1"));
    static const QRegularExpression patterns[] = {
        QRegularExpression(
            R"re((slowest first byte|longest gap|slowest answer beyond its time on the wire:) -?[0-9.]+ ms \((?:[^()]|\([^()]*\))*\))re"),
        QRegularExpression(R"re(\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(\.\d+)?Z?)re"),
        QRegularExpression(R"re(\d\d:\d\d:\d\d\.\d{3}Z?)re"),
        QRegularExpression(R"re(-?\d+(\.\d+)? ?ms\b)re"),
        QRegularExpression(R"re(\b(time|timestamp)="[-0-9.e+]+")re"),
        QRegularExpression(R"re(<td>[0-9.]+</td>)re"),
    };
    for (const QRegularExpression& p : patterns) text.replace(p, QStringLiteral("#"));
    return text;
}

// The JSON record with its times left out, and the exchanges that the timing rules name (the
// slowest, which its time decides); every string as WithoutTimes leaves it.
QJsonValue WithoutTimes(const QJsonValue& value) {
    if (value.isString())
        return WithoutTimes(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue v : value.toArray()) out.append(WithoutTimes(v));
        return out;
    }
    if (!value.isObject())
        return value;
    const QJsonObject in = value.toObject();
    const bool timing = in["id"].toString().startsWith(QLatin1String("time-")) &&
                        (in["outcome"] == "pass" || in["outcome"] == "marginal");
    QJsonObject out;
    for (auto it = in.begin(); it != in.end(); ++it) {
        const QString& key = it.key();
        if (key == "time" || key == "started" || key == "seconds" || key.endsWith("_ms") ||
            (timing && (key == "exchanges" || key == "outcome" || key == "message")))
            continue;
        out[key] = WithoutTimes(it.value());
    }
    return out;
}

}  // namespace

class QualifyDialogTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempConfig> config_;
    std::unique_ptr<QTemporaryDir> cards_;
    std::unique_ptr<sim::SimulatedReader> sim_;
    std::shared_ptr<std::vector<test::BeepRecord>> beeps_;
    std::unique_ptr<TfrmMain> window_;
    std::vector<QUrl> opened_;
    QString reports_;
    QString state_;

    // The journal of COM1 in the user's state folder.
    std::string Journal() const {
        return (state_ + QStringLiteral("/torven-m1/torven-qualify-COM1.journal")).toStdString();
    }
    QString CardFile() const { return cards_->path() + QStringLiteral("/reader.card"); }
    std::string Card() const { return test::FileBytes(CardFile().toStdString()); }

    void StartReader(sim::Fault fault = {}) {
        sim_.reset();
        sim::ReaderOptions options;
        options.cardFile = CardFile().toStdString();
        options.fault = fault;
        sim_ = std::make_unique<sim::SimulatedReader>(options);
        std::string error;
        QVERIFY2(sim_->Start(&error), error.c_str());
        config_->WriteUser("[Ports]\nCOM1=" + QByteArray::fromStdString(sim_->SlavePath()) + "\n");
    }

    void OpenWindow() {
        window_.reset();
        MainWindowServices services;
        services.store = CreateSettingsStore();
        services.beeper = std::make_unique<test::RecordingBeeper>(beeps_, nullptr);
        services.runErrorBox = [](QMessageBox& box) { QFAIL(qPrintable(box.text())); };
        services.openUrl = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        services.askReportFolder = [this](QWidget*, const QString&) { return reports_; };
        window_ = std::make_unique<TfrmMain>(std::move(services));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Tools > Qualify reader..., its reports' folder chosen with Browse.
    QualifyDialog* OpenDialog() {
        QAction* action = window_->MenuAction(main_menu::Command::QualifyReader);
        if (action == nullptr)
            return nullptr;
        action->trigger();
        QualifyDialog* dialog = window_->Qualify();
        if (dialog != nullptr && !dialog->Recovering())
            QTest::mouseClick(W<QPushButton>(dialog, "btnBrowse"), Qt::LeftButton);
        return dialog;
    }

    template <typename T>
    static T* W(QWidget* parent, const char* name) {
        T* widget = parent->findChild<T*>(QLatin1String(name));
        if (widget == nullptr)
            qFatal("no control %s", name);
        return widget;
    }
    static QString Label(QWidget* dialog, const char* name) {
        return W<QLabel>(dialog, name)->text();
    }

    // The outcome column by rule.
    static std::map<QString, QString> Outcomes(QualifyDialog* dialog) {
        std::map<QString, QString> outcomes;
        QTreeWidget* rules = W<QTreeWidget>(dialog, "lstRules");
        for (int i = 0; i < rules->topLevelItemCount(); ++i)
            outcomes[rules->topLevelItem(i)->text(0)] = rules->topLevelItem(i)->text(1);
        return outcomes;
    }
    static std::set<QString> RulesWith(QualifyDialog* dialog, const QString& outcome) {
        std::set<QString> rules;
        for (const auto& [rule, o] : Outcomes(dialog)) {
            if (o == outcome)
                rules.insert(rule);
        }
        return rules;
    }

    // Clicks Start and waits for the run's end, noting every "Running ..." text shown meanwhile.
    bool RunToTheEnd(QualifyDialog* dialog, QStringList* shown = nullptr,
                     const std::function<void()>& meanwhile = {}) {
        QSignalSpy ended(dialog, &QualifyDialog::runEnded);
        QTest::mouseClick(W<QPushButton>(dialog, "btnStart"), Qt::LeftButton);
        if (!dialog->Running())
            return false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const QString running = Label(dialog, "lblRunning");
            if (shown != nullptr && (shown->isEmpty() || shown->back() != running))
                *shown << running;
            if (meanwhile)
                meanwhile();
        });
        poll.start(5);
        return ended.wait(kRunMs) || !ended.isEmpty();
    }

    // Waits while the run goes until the rule `rule` has started.
    bool WaitForRule(QualifyDialog* dialog, const char* rule) {
        const QString text = QStringLiteral("Running ") + QLatin1String(rule) + QLatin1Char(' ');
        return QTest::qWaitFor([&] { return Label(dialog, "lblRunning").startsWith(text); },
                               kRunMs);
    }

    // With TORVEN_SCREENSHOT_DIR set, the dialog as it shows now goes into that folder (the
    // README's pictures).
    static void Screenshot(QWidget* dialog, const char* name) {
        const QString folder = qEnvironmentVariable("TORVEN_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            dialog->grab().save(folder + QLatin1Char('/') + QLatin1String(name));
    }

    void ExpectReportsHoldNoKey(const qd::ReportFiles& files) {
        for (const std::string& file : {files.junit, files.html, files.json}) {
            const std::string text = test::FileBytes(file);
            QVERIFY2(text.size() > 100, file.c_str());
            for (const char* key : {kKey, kTestKey, "33 43 39 45", "43 33 36 31"})
                QVERIFY2(text.find(key) == std::string::npos, (file + ": " + key).c_str());
        }
    }

    // The JUnit file against the run's JSON record (junit_check.py): valid against the schema
    // (xmllint), read by junitparser, every count and message as the record has them.
    void CheckJunit(const qd::ReportFiles& files) {
        const test::ProcessResult junit =
            test::RunProcess({"/usr/bin/python3", TORVEN_JUNIT_CHECK, files.junit, files.json});
        QVERIFY2(junit.status == 0, (files.junit + "\n" + junit.out + junit.err).c_str());
    }

  private slots:
    void init() {
        config_ = std::make_unique<test::TempConfig>();
        state_ = config_->Root() + QStringLiteral("/state");
        qputenv("XDG_STATE_HOME", state_.toLocal8Bit());
        reports_ = config_->Root() + QStringLiteral("/reports");
        cards_ = std::make_unique<QTemporaryDir>(test::CardFolderTemplate());
        QVERIFY(cards_->isValid());
        beeps_ = std::make_shared<std::vector<test::BeepRecord>>();
        opened_.clear();
        StartReader();
        OpenWindow();
    }

    void cleanup() {
        window_.reset();
        sim_.reset();
        cards_.reset();
        config_.reset();
    }

    // The menu bar above the form, from the one menu definition, the form's client area as
    // designed below it; the status list's context menu offers the qualification too. Every item
    // and every control of the dialog has a name a screen reader says.
    void menuBarAndNames() {
        QMenuBar* bar = window_->menuBar();
        QStringList titles, items;
        for (QAction* menu : bar->actions()) {
            titles << menu->text();
            for (QAction* item : menu->menu()->actions())
                items << (item->isSeparator() ? QStringLiteral("-") : item->text()) +
                             (item->shortcut().isEmpty() ? QString()
                                                         : "\t" + item->shortcut().toString());
        }
        QCOMPARE(titles, (QStringList{"&Tools", "&Help"}));
        QCOMPARE(items, (QStringList{"&Qualify reader...", "Exchange &trace", "&Manual\tF1", "-",
                                     "&About TORVEN-M1 Value Test"}));
        QCOMPARE(window_->Form()->objectName(), QStringLiteral("frmMain"));
        QCOMPARE(window_->Form()->size(), QSize(482, 480));
        QCOMPARE(window_->Form()->mapTo(window_.get(), QPoint(0, 0)),
                 QPoint(0, bar->geometry().bottom() + 1));
        QVERIFY(bar->geometry().height() > 10);

        // The status list's context menu opens the dialog too; the reports go to the user's
        // documents folder unless another is chosen.
        QAction* fromList = nullptr;
        for (QAction* a : W<QListWidget>(window_.get(), "lstStatus")->actions()) {
            if (a->text() == QStringLiteral("&Qualify reader..."))
                fromList = a;
        }
        QVERIFY(fromList != nullptr);
        fromList->trigger();
        QVERIFY(window_->Qualify() != nullptr);
        QVERIFY(window_->Qualify()->isVisible());
        QCOMPARE(W<QLineEdit>(window_->Qualify(), "edReports")->text(),
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        window_->Qualify()->close();
        QTRY_VERIFY(window_->Qualify() == nullptr);  // deleted once closed

        for (QAction* menu : bar->actions()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(menu->menu());
            QVERIFY(a != nullptr);
            for (int i = 0; i < a->childCount(); ++i) {
                const QString name = a->child(i)->text(QAccessible::Name);
                QVERIFY2(a->child(i)->role() == QAccessible::Separator || !name.isEmpty(),
                         qPrintable(menu->text()));
            }
        }

        QualifyDialog* dialog = OpenDialog();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        QCOMPARE(Label(dialog, "lblPortName"),
                 QStringLiteral("COM1 (%1)").arg(QString::fromStdString(sim_->SlavePath())));
        // Key A comes from Load Key, masked; the reports go to the folder chosen.
        auto* keyA = W<QLineEdit>(dialog, "edKeyA");
        QCOMPARE(keyA->text(), QLatin1String(kKey));
        QCOMPARE(keyA->echoMode(), QLineEdit::Password);
        QCOMPARE(W<QLineEdit>(dialog, "edKeyB")->echoMode(), QLineEdit::Password);
        QCOMPARE(W<QLineEdit>(dialog, "edReports")->text(), reports_);
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(QLatin1String("qt_")) || w->objectName().isEmpty() ||
                qobject_cast<QLabel*>(w) != nullptr || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a != nullptr);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
        }
        // The rows: a table whose cells say the rule and its outcome in words.
        QAccessibleInterface* table =
            QAccessible::queryAccessibleInterface(W<QTreeWidget>(dialog, "lstRules"));
        QVERIFY(table->tableInterface() != nullptr);
        QCOMPARE(table->tableInterface()->rowCount(), static_cast<int>(qualify::Rules().size()) + 1);
        QCOMPARE(table->tableInterface()->cellAt(0, 0)->text(QAccessible::Name),
                 QStringLiteral("ident-serial"));
        QCOMPARE(table->tableInterface()->cellAt(0, 1)->text(QAccessible::Name),
                 QStringLiteral("waiting"));
        dialog->close();
    }

    // A clean reader from Start to PASS; the reports are the command line's for the same reader,
    // times aside; the JUnit file reads as a CI server reads it.
    void cleanRunToPassWithTheCommandLinesReports() {
        const std::string before = Card();
        const fs::path cli = config_->Root().toStdString() + "/cli";
        fs::create_directories(cli);
        std::ofstream(cli / "key") << kKey << "\n";
        std::ofstream(cli / "tail") << "FF0780693C9E51D7B284\n";
        const test::ProcessResult r = test::RunProcess({TORVEN_CLI,
                                                        "--port",
                                                        "1",
                                                        "--json",
                                                        "qualify",
                                                        "--sector",
                                                        "1",
                                                        "--block",
                                                        "1",
                                                        "--key",
                                                        "@" + (cli / "key").string(),
                                                        "--key-test",
                                                        "--trailer-tail",
                                                        "@" + (cli / "tail").string(),
                                                        "--junit",
                                                        (cli / "q.xml").string(),
                                                        "--html",
                                                        (cli / "q.html").string(),
                                                        "--journal-dir",
                                                        cli.string()});
        QVERIFY2(r.status == 0, r.err.c_str());
        std::ofstream(cli / "q.json") << r.out;
        QVERIFY(Card() == before);

        QualifyDialog* dialog = OpenDialog();
        QVERIFY(dialog != nullptr);
        W<QCheckBox>(dialog, "chkKeyTest")->setChecked(true);
        QStringList shown;
        bool blocked = true;
        bool grabbed = false;
        QVERIFY(RunToTheEnd(dialog, &shown, [&] {
            // While it runs the main window takes no operation: the dialog is modal to it and
            // the window refuses to close.
            blocked = blocked && QApplication::activeModalWidget() == dialog;
            if (!grabbed && Label(dialog, "lblRunning").startsWith("Running key-write ")) {
                grabbed = true;
                Screenshot(dialog, "qualify-dialog-running.png");
            }
        }));
        Screenshot(dialog, "qualify-dialog-pass.png");
        QVERIFY(blocked);
        // The rules filled in live: the window kept repainting the rule running.
        QVERIFY2(
            shown.filter(QRegularExpression("^Running [a-z-]+ \\(\\d+ rules? left\\)$")).size() >=
                10,
            qPrintable(shown.join('\n')));
        QVERIFY(Card() == before);
        QVERIFY(!fs::exists(Journal()));

        const qualify::ReaderReport& report = *dialog->Report();
        QCOMPARE(report.exitStatus, 0);
        QCOMPARE(Label(dialog, "lblVerdict"), QString::fromStdString(qd::VerdictHeadline(report)));
        QVERIFY(Label(dialog, "lblVerdict").startsWith(QStringLiteral("PASS (")));
        QCOMPARE(RulesWith(dialog, "FAIL"), std::set<QString>{});
        QCOMPARE(RulesWith(dialog, "waiting"), std::set<QString>{});
        QCOMPARE(RulesWith(dialog, "skipped"),
                 (std::set<QString>{"nocard-ident", "nocard-refuse"}));
        QCOMPARE(W<QProgressBar>(dialog, "barProgress")->value(),
                 W<QProgressBar>(dialog, "barProgress")->maximum());
        QVERIFY(Label(dialog, "lblCard")
                    .startsWith(QStringLiteral(
                        "Card: restored and checked: block 1 of sector 1 holds its first value 0 "
                        "again and key A opens the sector; taken as declared: ")));

        const qd::ReportFiles& files = dialog->Files();
        QVERIFY2(fs::path(files.html).parent_path().string() == reports_.toStdString(),
                 (files.html + " " + Label(dialog, "lblCard").toStdString()).c_str());
        QVERIFY(
            QString::fromStdString(fs::path(files.html).filename().string())
                .contains(QRegularExpression("^torven-qualify-SIM00150-\\d{8}-\\d{6}\\.html$")));
        ExpectReportsHoldNoKey(files);
        CheckJunit(files);

        // The same content as the command line's, times aside.
        const auto record = [](const std::string& file) {
            return WithoutTimes(
                       QJsonDocument::fromJson(QByteArray::fromStdString(test::FileBytes(file)))
                           .object())
                .toObject();
        };
        const std::pair<std::string, std::string> pairs[] = {
            {files.json, (cli / "q.json").string()},
            {files.junit, (cli / "q.xml").string()},
            {files.html, (cli / "q.html").string()},
        };
        for (const auto& [mine, theirs] : pairs) {
            QString a = WithoutTimes(QString::fromStdString(test::FileBytes(mine)));
            QString b = WithoutTimes(QString::fromStdString(test::FileBytes(theirs)));
            if (mine == files.json) {
                a = QString::fromUtf8(QJsonDocument(record(mine)).toJson());
                b = QString::fromUtf8(QJsonDocument(record(theirs)).toJson());
            }
            if (a != b) {
                const QStringList la = a.split('\n'), lb = b.split('\n');
                for (int i = 0; i < std::min(la.size(), lb.size()); ++i)
                    QVERIFY2(la[i] == lb[i], qPrintable(QString::fromStdString(mine) + ":\n" +
                                                        la[i] + "\n" + lb[i]));
                QCOMPARE(la.size(), lb.size());
            }
        }

        // The buttons of the end: the HTML page in the browser, its folder, the summary.
        QTest::mouseClick(W<QPushButton>(dialog, "btnOpenReport"), Qt::LeftButton);
        QTest::mouseClick(W<QPushButton>(dialog, "btnOpenFolder"), Qt::LeftButton);
        QCOMPARE(opened_,
                 (std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(files.html)),
                                    QUrl::fromLocalFile(reports_)}));
        QTest::mouseClick(W<QPushButton>(dialog, "btnCopy"), Qt::LeftButton);
        const QJsonObject reader =
            QJsonDocument::fromJson(QByteArray::fromStdString(test::FileBytes(files.json)))
                .object()["readers"]
                .toArray()[0]
                .toObject();
        std::map<QString, int> counts;
        for (const QJsonValue rule : reader["rules"].toArray())
            ++counts[rule.toObject()["outcome"].toString()];
        // The summary line as the command line prints it.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("reader SIM00150 on %1: %5; %2 passed, %3 marginal, 0 failed, 0 "
                                "errors, 2 skipped; card: %4")
                     .arg(QString::fromStdString(sim_->SlavePath()))
                     .arg(counts["pass"])
                     .arg(counts["marginal"])
                     .arg(reader["card_text"].toString())
                     .arg(counts["marginal"] == 0
                              ? QStringLiteral("PASS")
                              : QStringLiteral("PASS (%1 marginal)").arg(counts["marginal"])));
        // Closed, the main window takes its operations again on the same port.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(window_->Qualify() == nullptr);
        QTest::mouseClick(W<QPushButton>(window_.get(), "btnLink"), Qt::LeftButton);
        QCOMPARE(W<QListWidget>(window_.get(), "lstStatus")->item(1)->text(),
                 QStringLiteral("Link Device COM Port = [ 1 ] ..... OK"));
    }

    // A reader that answers status 00 to everything: FAIL, with the rows of the refusals it
    // does not refuse.
    void runToFail() {
        sim::Fault fault;
        fault.kind = sim::Fault::Kind::Status;
        fault.status = "00";
        StartReader(fault);
        const std::string before = Card();
        QualifyDialog* dialog = OpenDialog();
        W<QCheckBox>(dialog, "chkKeyTest")->setChecked(true);
        QVERIFY(RunToTheEnd(dialog));
        Screenshot(dialog, "qualify-dialog-fail.png");
        QCOMPARE(RulesWith(dialog, "FAIL"), kStatus00Fails);
        QVERIFY(Label(dialog, "lblVerdict").startsWith(QStringLiteral("FAIL (10 failed, ")));
        QVERIFY(W<QLabel>(dialog, "lblVerdict")
                    ->styleSheet()
                    .contains(QColor(0xB0, 0x00, 0x20).name()));
        QVERIFY(Label(dialog, "lblCard").startsWith(QStringLiteral("Card: restored and checked")));
        QVERIFY(Card() == before);
        ExpectReportsHoldNoKey(dialog->Files());
        CheckJunit(dialog->Files());
        // Each failed row says why, to the pointer and to a screen reader.
        QTreeWidget* rules = W<QTreeWidget>(dialog, "lstRules");
        const QTreeWidgetItem* row = rules->findItems("refuse-wrong-key", Qt::MatchExactly)[0];
        QCOMPARE(row->toolTip(1),
                 QStringLiteral("read with a wrong key A: not refused: status 00"));
        QCOMPARE(row->data(1, Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("refuse-wrong-key: FAIL; read with a wrong key A: not refused: "
                                "status 00; limit status other than 00"));
        QCOMPARE(row->foreground(1).color(), QColor(0xB0, 0x00, 0x20));
    }

    // Esc in the middle of the key test, with the test key on the card: the rules stop at once,
    // the card is restored, byte for byte; the settings can be started again.
    void stopInTheKeyTest() {
        const std::string before = Card();
        QualifyDialog* dialog = OpenDialog();
        W<QCheckBox>(dialog, "chkKeyTest")->setChecked(true);
        QSignalSpy ended(dialog, &QualifyDialog::runEnded);
        // Keyboard only: the Start button is the default one.
        W<QLineEdit>(dialog, "edKeyA")->setFocus();
        QTest::keyClick(W<QLineEdit>(dialog, "edKeyA"), Qt::Key_Return);
        QVERIFY(dialog->Running());
        QVERIFY(WaitForRule(dialog, "key-old-refused"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QCOMPARE(Label(dialog, "lblRunning"), QString::fromLatin1(qd::kStoppingText));
        QVERIFY(!W<QPushButton>(dialog, "btnStop")->isEnabled());
        QVERIFY(!window_->close());  // refused while the card is restored
        QVERIFY(ended.wait(kRunMs));
        const qualify::ReaderReport& report = *dialog->Report();
        QVERIFY(report.interrupted);
        QCOMPARE(report.card, qualify::CardState::Restored);
        QVERIFY(Label(dialog, "lblVerdict").startsWith(QStringLiteral("INTERRUPTED")));
        QCOMPARE(Outcomes(dialog)["card-restored"], QStringLiteral("pass"));
        QCOMPARE(Outcomes(dialog)["key-write"], QStringLiteral("pass"));
        QVERIFY(Card() == before);
        QVERIFY(!fs::exists(Journal()));
        ExpectReportsHoldNoKey(dialog->Files());
        CheckJunit(dialog->Files());
        QVERIFY(W<QPushButton>(dialog, "btnStart")->isEnabled());
        QVERIFY(W<QCheckBox>(dialog, "chkKeyTest")->isEnabled());
    }

    // The no-card step: the dialog asks to lift the card and to put it back, with buttons. A
    // Stop while the card is off waits for it to be back, which the restore needs.
    void noCardStep_data() {
        QTest::addColumn<bool>("stopWhileOff");
        QTest::newRow("lifted and put back") << false;
        QTest::newRow("stopped while lifted") << true;
    }
    void noCardStep() {
        QFETCH(bool, stopWhileOff);
        const std::string before = Card();
        QualifyDialog* dialog = OpenDialog();
        W<QCheckBox>(dialog, "chkNoCard")->setChecked(true);
        auto* done = W<QPushButton>(dialog, "btnCardDone");
        auto* staysOff = W<QPushButton>(dialog, "btnCardStaysOff");
        QStringList prompts;
        QVERIFY(RunToTheEnd(dialog, nullptr, [&] {
            if (!done->isVisible())
                return;
            const QString prompt = Label(dialog, "lblPrompt");
            if (!prompts.isEmpty() && prompts.back() == prompt)
                return;
            prompts << prompt;
            const bool lift = done->text() == QStringLiteral("Card &lifted");
            QCOMPARE(staysOff->isVisible(), !lift);
            QCOMPARE(dialog->focusWidget(), done);
            sim_->SetCardPresent(!lift);
            QTest::mouseClick(done, Qt::LeftButton);
            if (lift && stopWhileOff) {
                QTest::mouseClick(W<QPushButton>(dialog, "btnStop"), Qt::LeftButton);
                QCOMPARE(Label(dialog, "lblRunning"),
                         QString::fromLatin1(qd::kStoppingCardOffText));
            }
        }));
        QCOMPARE(
            prompts,
            (QStringList{QString::fromStdString(qd::CardMoveText(qualify::CardMove::Lift)),
                         QString::fromStdString(qd::CardMoveText(qualify::CardMove::PutBack))}));
        QCOMPARE(Outcomes(dialog)["nocard-ident"], QStringLiteral("pass"));
        QCOMPARE(Outcomes(dialog)["nocard-refuse"], QStringLiteral("pass"));
        QCOMPARE(Outcomes(dialog)["card-restored"], QStringLiteral("pass"));
        QCOMPARE(dialog->Report()->interrupted, stopWhileOff);
        QCOMPARE(Outcomes(dialog)["ident-stable"],
                 stopWhileOff ? QStringLiteral("ERROR") : QStringLiteral("pass"));
        QVERIFY(Card() == before);
        CheckJunit(dialog->Files());
    }

    // A restore given up leaves the journal, and the dialog says what to do; the window offers
    // that restore when it starts again, and the restore brings the card back byte for byte.
    void abandonedRestoreIsOfferedAtTheNextStart() {
        const std::string before = Card();
        QualifyDialog* dialog = OpenDialog();
        W<QCheckBox>(dialog, "chkKeyTest")->setChecked(true);
        QSignalSpy ended(dialog, &QualifyDialog::runEnded);
        QTest::mouseClick(W<QPushButton>(dialog, "btnStart"), Qt::LeftButton);
        // The key step slowed down (each answer byte by byte, 20 ms apart), so that the Stop
        // lands while the test key is on the card.
        QVERIFY(WaitForRule(dialog, "key-write"));
        sim::Fault split{sim::Fault::Kind::SplitFrame};
        split.gapMs = 20;
        sim_->SetFault(split);
        QVERIFY(WaitForRule(dialog, "key-old-refused"));
        auto* stop = W<QPushButton>(dialog, "btnStop");
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return stop->isEnabled(); }, kRunMs));
        QCOMPARE(stop->text(), QStringLiteral("&Abandon restore"));
        // The reader goes silent as the restore begins, so that it cannot end by itself; the
        // abandon ends it before anything more is sent.
        sim_->SetFault({sim::Fault::Kind::Silence});
        QTest::mouseClick(stop, Qt::LeftButton);
        sim_->ClearCommands();
        QCOMPARE(Label(dialog, "lblRunning"), QString::fromLatin1(qd::kAbandoningText));
        QVERIFY(ended.wait(kRunMs));
        QVERIFY(sim_->Commands().size() <= 1);
        QCOMPARE(dialog->Report()->card, qualify::CardState::NotVerified);
        QCOMPARE(Label(dialog, "lblVerdict").left(15), QStringLiteral("RECOVERY NEEDED"));
        const std::string journal = Journal();
        QVERIFY2(fs::exists(journal), qPrintable(Label(dialog, "lblCard")));
        QVERIFY(Label(dialog, "lblCard")
                    .contains(QStringLiteral("Tools > Qualify reader... in the window on COM1")));
        QVERIFY(Label(dialog, "lblCard").contains(QString::fromStdString(journal)));
        QVERIFY(Card() != before);
        CheckJunit(dialog->Files());
        dialog->close();
        window_.reset();

        sim_->SetFault({});
        OpenWindow();
        QTRY_VERIFY(window_->Qualify() != nullptr);
        dialog = window_->Qualify();
        QVERIFY(dialog->Recovering());
        QVERIFY(Label(dialog, "lblPrompt")
                    .startsWith(QStringLiteral(
                                    "A qualification of the reader with serial number SIM00150 "
                                    "on COM1 (%1)")
                                    .arg(QString::fromStdString(sim_->SlavePath()))));
        QVERIFY(Label(dialog, "lblPrompt").contains(QStringLiteral("Key A of sector 1 may be")));
        QVERIFY(!W<QCheckBox>(dialog, "chkKeyTest")->isEnabled());
        QVERIFY(W<QCheckBox>(dialog, "chkKeyTest")->isChecked());
        QCOMPARE(W<QPushButton>(dialog, "btnStart")->text(), QStringLiteral("&Restore"));
        QVERIFY(RunToTheEnd(dialog));
        QCOMPARE(Label(dialog, "lblVerdict"), QStringLiteral("RESTORED"));
        QVERIFY(Card() == before);
        QVERIFY(!fs::exists(journal));
        QVERIFY(dialog->Files().html.empty());
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConfigureApplication();
    QualifyDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qualify_dialog_test.moc"
