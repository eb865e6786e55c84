// Measures the serial link against the simulated reader paced at 115200 baud, beside the
// physical floor of the same exchange:
//  - back-to-back value reads and back-to-back key writes through SerialLink::TransactFrame:
//    median and 99th percentile, and "wire ratio: X", the median over the floor. The floor is the
//    answer's bytes on the line (86.8 us a byte at 115200 baud 8N1) plus the 1 ms of quiet line
//    that every request waits for after the previous answer;
//  - a batch of reads through the command line's batch path: "batch ops/s" and its ratio to the
//    rate of the wire's floor, beside the rate that the 50 ms wait every operation keeps after the
//    port is taken up allows;
//  - back-to-back value reads through Debian's ser2net on loopback, as rfc2217:// and as
//    socket://, each in front of a paced simulated reader of its own: "network wire ratio: X",
//    the median over the same floor (the server's configuration: chardelay off, as the README
//    recommends for a request and answer protocol);
//  - the CPU time the link spends during a silent 300 ms wait;
//  - the qualification of one paced simulated reader with the key test ("qualify seconds"), and
//    of 8 such readers at once, each on its own thread: "parallel qualify ratio", their wall time
//    over the one reader's;
//  - the same qualification from the Qt window's dialog (offscreen), Start to the verdict, beside
//    the command line's for the same reader and rules: "window qualify ratio"; the lateness of a
//    10 ms timer of the window's thread meanwhile ("repaint latency p95"), and how long the dialog
//    takes from Stop to the card's restore beginning ("stop to restore").
// Usage: torven-m1-bench [exchanges] [batch reads]   (defaults 2000 and 1000)
//        torven-m1-bench qualify                     (the qualification figures alone)
//        torven-m1-bench window                      (the window's qualification figures alone)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <functional>
#include <thread>

#if defined(TORVEN_BENCH_WINDOW)
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/gui/frm_main.h"
#include "app/gui/qualify_dialog.h"
#endif
#include "cli/cli.h"
#include "qualify/runner.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "serial/link.h"
#include "session/reader_session.h"
#include "session/settings_store.h"
#include "sim/simulated_reader.h"
#include "support/ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kKey[] = "3C9E51D7B284";
constexpr char kLineSettings[] = "115200,n,8,1";
// One byte (start bit, 8 data bits, stop bit) at 115200 baud, in microseconds.
constexpr double kByteUs = 10.0 * 1e6 / 115200.0;

struct Figures {
    double median;
    double p99;
};

Figures Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void Open(torven::SerialLink& link, const std::string& path) {
    link.Hooks().devicePath = [path](int) { return path; };
    if (!link.OpenCommPort(1, kLineSettings)) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), link.LastOsMessage().c_str());
        std::exit(1);
    }
}

// `count` exchanges of `command`, one right after the other, each checked for its answer's length.
std::vector<double> Exchanges(torven::SerialLink& link, const std::string& command,
                              int answerLength, int count) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count + 20; ++i) {
        const auto start = Clock::now();
        if (!link.TransactFrame(command) || link.RxLength() != answerLength) {
            std::fprintf(stderr, "exchange of \"%s\" failed\n", command.c_str());
            std::exit(1);
        }
        if (i >= 20)
            times.push_back(MicrosecondsSince(start));
    }
    return times;
}

// The wire's floor of an exchange: the answer's bytes on the line and the quiet line before the
// request.
double FloorUs(int answerLength) {
    return answerLength * kByteUs +
           std::chrono::duration<double, std::micro>(torven::SerialLink::kQuietTime).count();
}

void Report(const char* what, const Figures& f, int answerLength, const char* ratio = "wire") {
    const double floor = FloorUs(answerLength);
    std::printf("%s\n", what);
    std::printf(
        "  median %8.1f us   p99 %8.1f us   floor %8.1f us (%d answer bytes + 1 ms quiet "
        "line)\n",
        f.median, f.p99, floor, answerLength);
    std::printf("  %s ratio: %.3f\n", ratio, f.median / floor);
}

// Value reads through ser2net: one paced reader and one server connection per protocol.
void NetworkReads(const std::string& read, int count) {
    char folder[] = "/tmp/torven-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    const std::string root = folder;
    std::vector<std::unique_ptr<torven::sim::SimulatedReader>> readers;
    torven::test::Ser2net server(root);
    for (const bool rfc2217 : {true, false}) {
        torven::sim::ReaderOptions options;
        options.pace = true;
        options.linkPath = root + (rfc2217 ? "/rfc2217-reader" : "/raw-reader");
        readers.push_back(std::make_unique<torven::sim::SimulatedReader>(options));
        std::string error;
        if (!readers.back()->Start(&error)) {
            std::fprintf(stderr, "simulated reader: %s\n", error.c_str());
            std::exit(1);
        }
        server.Add({options.linkPath, rfc2217, "115200n81", 0, "    chardelay: false\n"});
    }
    std::string error;
    if (!server.Start(error)) {
        std::printf("network: skipped, ser2net did not start: %s\n", error.c_str());
        return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        torven::SerialLink link;
        Open(link, server.Url(i));
        const std::string what = "value reads through ser2net on loopback, " + server.Url(i) + ":";
        Report(what.c_str(), Summarise(Exchanges(link, read, torven::kValueResponseLength, count)),
               torven::kValueResponseLength, "network wire");
    }
    server.Stop();
    readers.clear();
    std::filesystem::remove_all(root);
}

double ThreadCpuMilliseconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A simulated reader paced at 115200 baud, running; the program ends when it cannot start.
std::unique_ptr<torven::sim::SimulatedReader> PacedReader() {
    torven::sim::ReaderOptions options;
    options.pace = true;
    auto reader = std::make_unique<torven::sim::SimulatedReader>(options);
    std::string error;
    if (!reader->Start(&error)) {
        std::fprintf(stderr, "simulated reader: %s\n", error.c_str());
        std::exit(1);
    }
    return reader;
}

// Qualifies `readers` paced simulated readers at once (key test included), each on its own thread;
// returns the wall time in seconds.
double QualifySeconds(int readers) {
    std::vector<std::unique_ptr<torven::sim::SimulatedReader>> sims;
    for (int i = 0; i < readers; ++i) {
        torven::sim::ReaderOptions options;
        options.pace = true;
        sims.push_back(std::make_unique<torven::sim::SimulatedReader>(options));
        std::string error;
        if (!sims.back()->Start(&error)) {
            std::fprintf(stderr, "simulated reader: %s\n", error.c_str());
            std::exit(1);
        }
    }
    std::vector<int> statuses(static_cast<std::size_t>(readers), -1);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back([&, i] {
            torven::qualify::Settings s;
            s.key = kKey;
            s.keyTest = true;
            s.trailerTail = std::string("FF078069") + kKey;
            const auto store = torven::CreateSettingsStore();
            torven::qualify::Runner runner(*store, sims[static_cast<std::size_t>(i)]->SlavePath(),
                                           0, s);
            statuses[static_cast<std::size_t>(i)] = runner.Run().exitStatus;
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = MicrosecondsSince(start) / 1e6;
    for (const int status : statuses) {
        if (status != 0) {
            std::fprintf(stderr, "a qualification ended with exit status %d\n", status);
            std::exit(1);
        }
    }
    return seconds;
}

void QualifyFigures() {
    const double one = QualifySeconds(1);
    std::printf("qualification of a simulated reader paced at 115200 baud, with the key test:\n");
    std::printf("  qualify seconds: %.2f\n", one);
    const double eight = QualifySeconds(8);
    std::printf("  8 readers at once: %.2f s\n  parallel qualify ratio: %.3f\n", eight,
                eight / one);
}

#if defined(TORVEN_BENCH_WINDOW)
// The qualification of one paced simulated reader (key test, COM1 as the settings map it) from
// the dialog of the Qt window, Start to the verdict, and from the command line in this process,
// alternately `rounds` times each; the lateness of the window thread's 10 ms timer during the
// dialog's runs; and Stop to the restore's start in a run stopped in the middle.
void WindowFigures(int rounds) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // The settings and the journals of the runs in a folder of their own.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", (home.path() + "/system").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toLocal8Bit());
    int argc = 1;
    char name[] = "torven-m1-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const auto paced = PacedReader();
    torven::sim::SimulatedReader& reader = *paced;
    std::filesystem::create_directories(home.path().toStdString() + "/config/MALDO");
    std::FILE* settings =
        std::fopen((home.path().toStdString() + "/config/MALDO/TORVEN_Test.conf").c_str(), "w");
    std::fprintf(settings, "[Ports]\nCOM1=%s\n", reader.SlavePath().c_str());
    std::fclose(settings);
    const std::string folder = home.path().toStdString();
    {
        std::FILE* key = std::fopen((folder + "/key").c_str(), "w");
        std::fprintf(key, "%s\n", kKey);
        std::fclose(key);
        std::FILE* tail = std::fopen((folder + "/tail").c_str(), "w");
        std::fprintf(tail, "FF078069%s\n", kKey);
        std::fclose(tail);
    }

    torven::qualify_dialog::Fields fields;
    fields.port = 1;
    fields.keyA = kKey;
    fields.keyTest = true;
    fields.keyB = kKey;
    fields.reportFolder = folder + "/window";
    QualifyDialog dialog(nullptr, fields, QStringLiteral("COM1"), folder + "/state", {});
    dialog.show();
    auto* start = dialog.findChild<QPushButton*>(QStringLiteral("btnStart"));
    std::vector<double> lateness;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            lateness.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 10.0));
        sinceTick.start();
    });
    // Start to the verdict; the run's seconds.
    const auto windowRun = [&](const std::function<void()>& meanwhile) {
        QSignalSpy ended(&dialog, &QualifyDialog::runEnded);
        const auto begin = Clock::now();
        start->click();
        if (meanwhile)
            meanwhile();
        if (!ended.wait(600000) && ended.isEmpty()) {
            std::fprintf(stderr, "the dialog's run did not end\n");
            std::exit(1);
        }
        return MicrosecondsSince(begin) / 1e6;
    };
    const std::vector<std::string> cli = {"--port",
                                          "1",
                                          "qualify",
                                          "--key",
                                          "@" + folder + "/key",
                                          "--key-test",
                                          "--trailer-tail",
                                          "@" + folder + "/tail",
                                          "--junit",
                                          folder + "/cli.xml",
                                          "--html",
                                          folder + "/cli.html",
                                          "--journal-dir",
                                          folder};
    std::vector<double> windowSeconds, cliSeconds;
    for (int round = 0; round < rounds; ++round) {
        sinceTick.invalidate();
        tick.start(10);
        windowSeconds.push_back(windowRun({}));
        tick.stop();
        if (dialog.Report()->exitStatus != 0) {
            std::fprintf(stderr, "the dialog's run ended with exit status %d\n",
                         dialog.Report()->exitStatus);
            std::exit(1);
        }
        std::istringstream in;
        std::ostringstream out, err;
        const auto begin = Clock::now();
        if (torven::cli::Run(cli, in, out, err) != 0) {
            std::fprintf(stderr, "the command line's run failed: %s\n", err.str().c_str());
            std::exit(1);
        }
        cliSeconds.push_back(MicrosecondsSince(begin) / 1e6);
    }
    std::sort(windowSeconds.begin(), windowSeconds.end());
    std::sort(cliSeconds.begin(), cliSeconds.end());
    const double windowMedian = windowSeconds[windowSeconds.size() / 2];
    const double cliMedian = cliSeconds[cliSeconds.size() / 2];
    std::sort(lateness.begin(), lateness.end());
    std::printf(
        "qualification from the window's dialog against a simulated reader paced at "
        "115200 baud, with the key test (median of %d runs each):\n",
        rounds);
    std::printf("  window qualify seconds: %.2f   command line: %.2f\n", windowMedian, cliMedian);
    std::printf("  window qualify ratio: %.3f\n", windowMedian / cliMedian);
    std::printf(
        "  repaint latency (a 10 ms timer's lateness, %zu ticks): median %.2f ms   p95 "
        "%.2f ms   max %.2f ms\n",
        lateness.size(), lateness[lateness.size() / 2], lateness[lateness.size() * 95 / 100],
        lateness.back());

    // Stop in the middle of the rules: the run's thread sees it at its next look (the quiet line
    // before each request looks every 5 ms), ends the rule under way and begins the restore.
    std::vector<double> stops;
    for (int round = 0; round < rounds; ++round) {
        double stopMs = -1;
        windowRun([&] {
            QTimer::singleShot(3000, &dialog, [&] {
                auto* stop = dialog.findChild<QPushButton*>(QStringLiteral("btnStop"));
                const auto begin = Clock::now();
                stop->click();
                // The restore has begun once the button offers to abandon it.
                while (!stop->isEnabled())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                stopMs = MicrosecondsSince(begin) / 1e3;
            });
        });
        stops.push_back(stopMs);
    }
    std::sort(stops.begin(), stops.end());
    std::printf("  stop to restore: median %.1f ms   max %.1f ms\n", stops[stops.size() / 2],
                stops.back());
}
#else
void WindowFigures(int) {
    std::printf("window qualification: not measured, this build has no Qt window\n");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "qualify") {
        QualifyFigures();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "window") {
        WindowFigures(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        return 0;
    }
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const auto paced = PacedReader();
    torven::sim::SimulatedReader& reader = *paced;
    const std::string path = reader.SlavePath();
    torven::SerialLink link;
    Open(link, path);

    const std::string address = torven::IntToHex(torven::BlockAddress(1, 1), 2);
    const std::string read =
        torven::BuildValueCommand(torven::ValueCommand::Read, kKey, address, "");
    const std::string tail = torven::MakeTrailerTail(kKey);
    const std::string keyWrite = torven::BuildTrailerCommand(
        kKey, torven::IntToHex(torven::TrailerAddress(1), 2), kKey, tail);

    std::printf("simulated reader paced at 115200 baud, %d exchanges each\n", count);
    Report("value reads, back to back:",
           Summarise(Exchanges(link, read, torven::kValueResponseLength, count)),
           torven::kValueResponseLength);
    Report("key writes, back to back:",
           Summarise(Exchanges(link, keyWrite, torven::kTrailerResponseLength, count / 4)),
           torven::kTrailerResponseLength);
    NetworkReads(read, count / 2);

    // A batch of reads through the command line, in this process: each line runs the read
    // operation as the window runs it.
    const int batchReads = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    std::string lines;
    for (int i = 0; i < batchReads; ++i)
        lines += "read --sector 1 --block 1 --key " + std::string(kKey) + "\n";
    link.CloseCommPort();  // the command line opens the port itself
    std::istringstream batchInput(lines);
    std::ostringstream batchOutput, batchMessages;
    const auto batchStart = Clock::now();
    const int batchStatus =
        torven::cli::Run({"--device", path, "batch", "-"}, batchInput, batchOutput, batchMessages);
    const double batchSeconds = MicrosecondsSince(batchStart) / 1e6;
    if (batchStatus != 0) {
        std::fprintf(stderr, "batch failed: %s\n", batchMessages.str().c_str());
        return 1;
    }
    const double rate = batchReads / batchSeconds;
    const double floorRate = 1e6 / FloorUs(torven::kValueResponseLength);
    // After the 50 ms wait the line has long been quiet: the answer's bytes are all that is left.
    const double settledRate =
        1e6 / (torven::kSettleMs * 1000.0 + torven::kValueResponseLength * kByteUs);
    std::printf("batch of %d reads through the command line:\n", batchReads);
    std::printf("  batch ops/s: %.1f   wire floor %.1f ops/s: ratio %.3f\n", rate, floorRate,
                rate / floorRate);
    std::printf(
        "  with the %u ms wait after the port is taken up, which every operation keeps: "
        "%.1f ops/s, ratio %.3f\n",
        torven::kSettleMs, settledRate, rate / settledRate);

    // A silent reader: the link waits until more than 300 ms pass without a byte.
    Open(link, path);
    torven::sim::Fault silence;
    silence.kind = torven::sim::Fault::Kind::Silence;
    reader.SetFault(silence);
    double wallMs = 0, cpuMs = 0;
    const int waits = 5;
    for (int i = 0; i < waits; ++i) {
        const auto start = Clock::now();
        const double cpu0 = ThreadCpuMilliseconds();
        if (link.TransactFrame(read))
            return 1;
        cpuMs += ThreadCpuMilliseconds() - cpu0;
        wallMs += MicrosecondsSince(start) / 1e3;
    }
    std::printf("silent wait: %.1f ms wall, %.2f ms CPU per wait (%.2f%% of one core)\n",
                wallMs / waits, cpuMs / waits, 100.0 * cpuMs / wallMs);
    reader.Stop();
    QualifyFigures();
    WindowFigures(3);
    return 0;
}
