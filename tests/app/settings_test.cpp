// The settings file in a temporary configuration folder: the stored port number and what the
// window's port list shows for it at start, the device mapping, the keys, and the failures that
// are swallowed.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "app/gui/frm_main.h"
#include "session/settings_store.h"
#include "app_test_support.h"

using namespace torven;

// Each test row gets its own temporary configuration folder: Qt Test runs init before the row and
// cleanup after it, so nothing stored by one row reaches the next. The tests often build a second
// store with CreateSettingsStore, because only a fresh one proves that a value is really in the
// file and not just held by the store that saved it.
class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempConfig> config_;

    // The mask 0777 drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A
    // path that cannot be examined gives 0, which matches neither of the modes expected below, so
    // a file that was never written fails the comparison.
    static mode_t Mode(const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        return st.st_mode & 0777;
    }

  private slots:
    void init() { config_ = std::make_unique<test::TempConfig>(); }
    void cleanup() { config_.reset(); }

    // What LoadCommPort gives for the user's file, and what the port list shows at start.
    void loadCommPort_data() {
        QTest::addColumn<QByteArray>(
            "userFile");  // "<none>": no file; "<dir>": a folder in its place
        QTest::addColumn<QByteArray>("systemFile");
        QTest::addColumn<int>("port");
        // The index counts from 0: ports 1 to 20 sit at index port - 1, and -1 means that no entry
        // is selected.
        QTest::addColumn<int>("listIndex");

        const QByteArray none = "<none>";
        QTest::newRow("no file") << none << none << 1 << 0;
        QTest::newRow("no value") << QByteArray("[Ports]\nCOM1=/dev/ttyUSB0\n") << none << 1 << 0;
        // The value is found both under [General] and, in the next row, ahead of any section
        // header.
        QTest::newRow("5") << QByteArray("[General]\nScanCommNo=5\n") << none << 5 << 4;
        QTest::newRow("7 without section") << QByteArray("ScanCommNo=7\n") << none << 7 << 6;
        QTest::newRow("20") << QByteArray("ScanCommNo=20\n") << none << 20 << 19;
        // A whole number outside 1 to 20 is kept as it was read, neither clamped nor replaced by
        // the default 1; only the list, which has no such entry, shows nothing.
        QTest::newRow("0") << QByteArray("ScanCommNo=0\n") << none << 0 << -1;
        QTest::newRow("21") << QByteArray("ScanCommNo=21\n") << none << 21 << -1;
        QTest::newRow("99") << QByteArray("ScanCommNo=99\n") << none << 99 << -1;
        QTest::newRow("-3") << QByteArray("ScanCommNo=-3\n") << none << -3 << -1;
        QTest::newRow("int max") << QByteArray("ScanCommNo=2147483647\n") << none << 2147483647
                                 << -1;
        // The literal 2147483648 does not fit an int, so the value is written as long long and
        // cast back; the stream into a row must have exactly the column's type.
        QTest::newRow("int min") << QByteArray("ScanCommNo=-2147483648\n") << none
                                 << int(-2147483648LL) << -1;
        // One above the largest int gives the default 1 instead of wrapping round to a negative
        // port.
        QTest::newRow("beyond 32 bits") << QByteArray("ScanCommNo=2147483648\n") << none << 1 << 0;
        // From here to the empty value, text that is not plain decimal digits with an optional
        // minus falls back to port 1, even where a number could be picked out of it, as in 5.0 or
        // 0x5.
        QTest::newRow("text") << QByteArray("ScanCommNo=five\n") << none << 1 << 0;
        QTest::newRow("decimal point") << QByteArray("ScanCommNo=5.0\n") << none << 1 << 0;
        QTest::newRow("hex") << QByteArray("ScanCommNo=0x5\n") << none << 1 << 0;
        QTest::newRow("plus sign") << QByteArray("ScanCommNo=+5\n") << none << 1 << 0;
        QTest::newRow("list") << QByteArray("ScanCommNo=5, 6\n") << none << 1 << 0;
        QTest::newRow("empty") << QByteArray("ScanCommNo=\n") << none << 1 << 0;
        // The length 10 is passed because the first byte is zero; without it the array would end
        // there and be empty.
        QTest::newRow("binary garbage")
            << QByteArray("\x00\xff\x01[[[\x02=\n\xfe", 10) << none << 1 << 0;
        QTest::newRow("folder in its place") << QByteArray("<dir>") << none << 1 << 0;
        QTest::newRow("system file only") << none << QByteArray("ScanCommNo=9\n") << 9 << 8;
        QTest::newRow("user file first")
            << QByteArray("ScanCommNo=4\n") << QByteArray("ScanCommNo=9\n") << 4 << 3;
        // The fallback works by value, not by file: the user's file exists, but the system file's
        // 9 still counts because the user's file has no port number.
        QTest::newRow("user file without value")
            << QByteArray("[Keys]\nKeyA=000000000000\n") << QByteArray("ScanCommNo=9\n") << 9 << 8;
    }

    // Checks one row twice, first on the store alone and then through a main window with a store
    // of its own.
    void loadCommPort() {
        QFETCH(QByteArray, userFile);
        QFETCH(QByteArray, systemFile);
        QFETCH(int, port);
        QFETCH(int, listIndex);

        // Creating a folder under the file's own path makes that path exist without being readable
        // as a file.
        if (userFile == "<dir>") {
            QVERIFY(QDir().mkpath(config_->UserFile()));
        } else if (userFile != "<none>") {
            config_->WriteUser(userFile);
        }
        if (systemFile != "<none>")
            test::TempConfig::Write(config_->SystemFile(), systemFile);

        QCOMPARE(CreateSettingsStore()->LoadCommPort(), port);

        MainWindowServices services;
        services.store = CreateSettingsStore();
        services.beeper = CreateBeeper();
        TfrmMain window(std::move(services));
        // The session keeps the stored number even when the list cannot show it: a stored 21 gives
        // PortNumber 21 beside an empty list.
        QCOMPARE(window.Session().PortNumber(), port);
        auto* cmbPort = window.findChild<QComboBox*>("cmbPort");
        QCOMPARE(cmbPort->currentIndex(), listIndex);
        // Index 4 shows "5"; with index -1 the box has no current text.
        QCOMPARE(cmbPort->currentText(),
                 listIndex < 0 ? QString() : QString::number(listIndex + 1));

        // Reading creates nothing.
        if (userFile == "<none>")
            QVERIFY(!QFileInfo::exists(QFileInfo(config_->UserFile()).absolutePath()));
    }

    void saveCommPort() {
        auto store = CreateSettingsStore();
        store->SaveCommPort(3);
        QCOMPARE(store->LoadCommPort(), 3);
        // A new store has to find the 3 on disk; the line before could be met from memory alone.
        QCOMPARE(CreateSettingsStore()->LoadCommPort(), 3);
        QVERIFY(test::TempConfig::Read(config_->UserFile()).contains("ScanCommNo=3"));
        // The file is readable and writable by its owner only, and its folder is closed to
        // everybody else. The braces give both sides the type mode_t, which QCOMPARE needs.
        QCOMPARE(Mode(config_->UserFile()), mode_t{0600});
        QCOMPARE(Mode(QFileInfo(config_->UserFile()).absolutePath()), mode_t{0700});

        // Every other setting in a file written by hand keeps its value, as a later start reads
        // it; the system file is never written.
        config_->WriteUser(
            "; written by hand\n[Ports]\nCOM2=/dev/ttyUSB0\n[Keys]\nKeyB=0123456789AB\n"
            "[Journal]\nFile=/var/log/torven.jsonl\n");
        test::TempConfig::Write(config_->SystemFile(), "ScanCommNo=9\n");
        // This store was created before the file was replaced by hand, so the save has to merge
        // the port into what is on disk now. Writing back an older picture of the file would lose
        // the mapping, key B and the journal path.
        store->SaveCommPort(12);
        const auto later = CreateSettingsStore();
        QCOMPARE(later->LoadCommPort(), 12);
        QCOMPARE(later->DevicePath(2), std::string("/dev/ttyUSB0"));
        QCOMPARE(later->KeyB(), std::string("0123456789AB"));
        QCOMPARE(later->JournalFile(), std::string("/var/log/torven.jsonl"));
        QCOMPARE(test::TempConfig::Read(config_->SystemFile()), QByteArray("ScanCommNo=9\n"));
    }

    // Failures to store are swallowed: nothing is written and nothing is thrown.
    void saveFailuresSwallowed() {
        QVERIFY(QDir().mkpath(config_->UserFile()));  // a folder where the file belongs
        auto store = CreateSettingsStore();
        store->SaveCommPort(4);
        // The default 1 comes back, not 4: a value that could not be stored is not remembered by
        // the store either.
        QCOMPARE(store->LoadCommPort(), 1);

        // A configuration folder that is a file.
        test::TempConfig::Write(config_->ConfigHome() + "/blocked", "x");
        // A regular file cannot contain folders, so no settings folder can be created below this
        // path.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_->ConfigHome() + "/blocked"));
        store->SaveCommPort(4);
        QCOMPARE(store->LoadCommPort(), 1);
    }

    void devicePathsAndKeys_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("keyA");
        QTest::addColumn<QString>("keyB");
        // An empty array stands for no file at all. The default device number is one less than the
        // port: COM1 is /dev/ttyS0 and COM20 is /dev/ttyS19.
        QTest::newRow("defaults") << QByteArray() << 1 << "/dev/ttyS0"
                                  << "3C9E51D7B284"
                                  << "3C9E51D7B284";
        QTest::newRow("default COM20") << QByteArray() << 20 << "/dev/ttyS19"
                                       << "3C9E51D7B284"
                                       << "3C9E51D7B284";
        QTest::newRow("USB adapter")
            << QByteArray("[Ports]\nCOM3=/dev/ttyUSB0\n") << 3 << "/dev/ttyUSB0"
            << "3C9E51D7B284"
            << "3C9E51D7B284";
        QTest::newRow("other port unmapped")
            << QByteArray("[Ports]\nCOM3=/dev/ttyUSB0\n") << 4 << "/dev/ttyS3"
            << "3C9E51D7B284"
            << "3C9E51D7B284";
        // An entry without a path counts as no mapping, so COM2 falls back to /dev/ttyS1.
        QTest::newRow("empty mapping") << QByteArray("[Ports]\nCOM2=\n") << 2 << "/dev/ttyS1"
                                       << "3C9E51D7B284"
                                       << "3C9E51D7B284";
        // Key B is expected in the small letters of the file: the store returns keys as they are
        // written.
        QTest::newRow("keys") << QByteArray("[Keys]\nKeyA=A0A1A2A3A4A5\nKeyB=b0b1b2b3b4b5\n") << 1
                              << "/dev/ttyS0"
                              << "A0A1A2A3A4A5"
                              << "b0b1b2b3b4b5";
    }

    void devicePathsAndKeys() {
        QFETCH(QByteArray, file);
        QFETCH(int, port);
        QFETCH(QString, device);
        QFETCH(QString, keyA);
        QFETCH(QString, keyB);
        if (!file.isEmpty())
            config_->WriteUser(file);
        auto store = CreateSettingsStore();
        QCOMPARE(QString::fromStdString(store->DevicePath(port)), device);
        QCOMPARE(QString::fromStdString(store->KeyA()), keyA);
        QCOMPARE(QString::fromStdString(store->KeyB()), keyB);

        // The key boxes start with key A, in capitals.
        MainWindowServices services;
        // The store goes to the window here, so every direct check on it has to come before this
        // line.
        services.store = std::move(store);
        services.beeper = CreateBeeper();
        TfrmMain window(std::move(services));
        QCOMPARE(window.findChild<QLineEdit*>("edKey")->text(), keyA.toUpper());
        QCOMPARE(window.findChild<QLineEdit*>("edWKey")->text(), keyA.toUpper());
    }
};

// QApplication loads its platform plugin while it is constructed, so the variable must be set
// first. A value set from outside wins, which lets the tests run on a real display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_test.moc"
