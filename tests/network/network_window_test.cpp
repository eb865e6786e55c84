// The window linked to a reader behind ser2net: COM3 mapped to an rfc2217:// URL in the settings,
// preselected as the stored port, its tooltip the URL; the link, a write and a read go through
// the server while the window keeps processing its messages.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/gui/frm_main.h"
#include "app_test_support.h"
#include "sim/simulated_reader.h"
#include "support/ser2net.h"

using namespace torven;

// Each test runs on a fresh chain that init() builds from the bottom up: a temporary folder, a
// simulated reader with its link path inside it, and a server on that path. The test slot then
// writes the settings, creates the window and drives it through widgets found by object name,
// judging the result by the status list and the reader's line settings. cleanup() takes the chain
// down from the window backwards.
class NetworkWindowTest : public QObject {
    Q_OBJECT

  private:
    QStringList Lines() {
        QStringList lines;
        auto* list = window_->findChild<QListWidget*>(QStringLiteral("lstStatus"));
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    // A missing or disabled button records a failure and returns from here alone, so the calling
    // slot goes on to its next statement.
    void Click(const char* name) {
        auto* button = window_->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(button && button->isEnabled(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<test::TempConfig> config_;
    std::unique_ptr<sim::SimulatedReader> reader_;
    std::unique_ptr<test::Ser2net> server_;
    std::unique_ptr<TfrmMain> window_;

  private slots:
    void init() {
        config_ = std::make_unique<test::TempConfig>();
        const std::string root = config_->Root().toStdString();
        sim::ReaderOptions options;
        options.linkPath = root + "/reader";
        reader_ = std::make_unique<sim::SimulatedReader>(options);
        QVERIFY(reader_->Start());
        server_ = std::make_unique<test::Ser2net>(root);
        server_->Add({options.linkPath, true, "9600n81", 0, ""});
        std::string error;
        QVERIFY2(server_->Start(error), error.c_str());
    }

    void cleanup() {
        // Users go before what they use: the window before the server it links through, the server
        // before the reader's path, and the folder last.
        window_.reset();
        server_.reset();
        reader_.reset();
        config_.reset();
    }

    void linkThroughAComPortMappedToAnRfc2217Url() {
        const QString url = QString::fromStdString(server_->Url(0));
        // Written before the store and the window are created, since the window is expected to
        // come up with port 3 already chosen.
        config_->WriteUser("[General]\nScanCommNo=3\n\n[Ports]\nCOM3=" + url.toUtf8() + "\n");
        MainWindowServices services;
        services.store = CreateSettingsStore();
        services.beeper = std::make_unique<test::RecordingBeeper>(
            std::make_shared<std::vector<test::BeepRecord>>(), nullptr);
        window_ = std::make_unique<TfrmMain>(std::move(services));
        window_->show();

        auto* ports = window_->findChild<QComboBox*>(QStringLiteral("cmbPort"));
        QCOMPARE(ports->currentText(), QStringLiteral("3"));
        // Index 2 is the third entry, where port 3 falls in a list counting up from 1.
        QCOMPARE(ports->itemData(2, Qt::ToolTipRole).toString(), url);

        // The window paints while the link connects and waits: a timer's ticks are processed.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1);
        Click("btnLink");
        timer.stop();
        QCOMPARE(Lines(), (QStringList{
                              "Link Device COM Port = [ 3 ]",
                              "Link Device COM Port = [ 3 ] ..... OK",
                              "Reader S/N = [ SIM00150 ] ..... OK",
                              "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK",
                          }));
        // Only the click runs between the timer's start and stop, so any tick counted was handled
        // inside it.
        QVERIFY(ticks > 0);

        window_->findChild<QLineEdit*>(QStringLiteral("edWrite"))->setText(QStringLiteral("4711"));
        Click("btnWrite");
        Click("btnRead");
        // The whole list is compared: the four link lines must be gone by now.
        QCOMPARE(Lines(), QStringList{"Value = [ 4711 ] ..... OK"});
        // The server's port was added with 9600n81, so 115200 here shows that the rate was changed
        // across the link.
        QCOMPARE(reader_->LineSettingsText(), std::string("115200,n,8,1"));
    }
};

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform when constructed; a value already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConfigureApplication();
    NetworkWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "network_window_test.moc"
