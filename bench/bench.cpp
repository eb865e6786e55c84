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
//    recommends for a request and answer protocol), and "network quiet line cost: X", the
//    exchanges per second with the network port's quiet line over those with a local port's 1 ms;
//  - the CPU time the link spends during a silent 300 ms wait;
//  - the qualification of one paced simulated reader with the key test through the command line as
//    a program ("qualify seconds"), and of 8 and 32 such readers at once (--devices): "parallel
//    qualify ratio" (8) and "rack qualify ratio" (32), their wall time over the one reader's, the
//    program's peak memory, every verdict and card; the same for 1 and 32 readers behind one
//    ser2net;
//  - the same qualification from the Qt window's dialog (offscreen), Start to the verdict, beside
//    the command line's for the same reader and rules: "window qualify ratio"; the lateness of a
//    10 ms timer of the window's thread meanwhile ("repaint latency p95"), and how long the dialog
//    takes from Stop to the card's restore beginning ("stop to restore").
// Usage: torven-m1-bench [exchanges] [batch reads]   (defaults 2000 and 1000)
//        torven-m1-bench qualify                     (the qualification figures alone)
//        torven-m1-bench window                      (the window's qualification figures alone)
//        torven-m1-bench strays [exchanges] [delay]  (how late stray frames reach the tool)
//
// "strays" measures, for a paced simulated reader with the fault trailing=DELAY (microseconds,
// default 800) on a pseudo-terminal, behind ser2net (rfc2217:// and socket://, chardelay off) and
// on its own TCP listener, how long the line stays quiet between each answer and the stray frame
// after it as the tool's port sees it: the end of the last read that found nothing before the
// stray's first byte (reads of 100 us), counted from the read that brought the answer's last byte.
// A link whose quiet time is at most that long would have sent its next request and taken the
// stray for the answer. Beside it the reader's own lateness (its stray log) and what the hop added
// (the quiet seen less DELAY and that lateness). scripts/measure-stray-lateness.sh runs it under
// load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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
#include "serial/frame.h"
#include "serial/link.h"
#include "session/reader_session.h"
#include "session/settings_store.h"
#include "sim/network_reader.h"
#include "sim/simulated_reader.h"
#include "support/ser2net.h"

extern char** environ;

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

// The wire's floor of an exchange: the answer's bytes on the line and a local port's quiet line
// before the request.
double FloorUs(int answerLength) {
    return answerLength * kByteUs +
           std::chrono::duration<double, std::micro>(torven::kSerialQuietTime).count();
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

// A temporary folder, removed with its contents at the end.
class TempFolder {
  public:
    TempFolder() {
        char folder[] = "/tmp/torven-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = folder;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

template <typename Reader>
std::unique_ptr<Reader> Started(std::unique_ptr<Reader> reader) {
    std::string error;
    if (!reader->Start(&error)) {
        std::fprintf(stderr, "simulated reader: %s\n", error.c_str());
        std::exit(1);
    }
    return reader;
}

// Paced simulated readers on pseudo-terminals in `folder`, each behind its own ser2net connection
// (chardelay off): the first through rfc2217://, the second through socket://.
struct ReadersBehindSer2net {
    ReadersBehindSer2net(const std::string& folder, const torven::sim::ReaderOptions& options)
        : server(folder) {
        for (const bool rfc2217 : {true, false}) {
            torven::sim::ReaderOptions o = options;
            o.linkPath = folder + (rfc2217 ? "/rfc2217-reader" : "/raw-reader");
            readers.push_back(Started(std::make_unique<torven::sim::SimulatedReader>(o)));
            server.Add({o.linkPath, rfc2217, "115200n81", 0, "    chardelay: false\n"});
        }
        started = server.Start(error);
    }

    torven::test::Ser2net server;
    std::vector<std::unique_ptr<torven::sim::SimulatedReader>> readers;
    bool started = false;
    std::string error;
};

// The network port with a local port's quiet line of 1 ms: what an exchange through the server
// would cost without the network's longer one (and would risk: a stray frame held back by the hop
// taken for the next answer).
class LocalQuietLinePort final : public torven::SerialPort {
  public:
    using SerialPort::Open;
    using SerialPort::ReadByte;
    torven::PortResult Open(const std::string& device,
                            const std::optional<torven::LineSettings>& line,
                            const torven::OpenWait& wait) override {
        return port_->Open(device, line, wait);
    }
    void Close() override { port_->Close(); }
    bool IsOpen() const override { return port_->IsOpen(); }
    torven::ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                                torven::PortResult& lost) override {
        return port_->ReadByte(byte, timeout, lost);
    }
    torven::PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        return port_->Write(bytes, count);
    }
    std::string OpenNotice() const override { return port_->OpenNotice(); }
    torven::PortResult DiscardInput() override { return port_->DiscardInput(); }
    std::chrono::microseconds QuietTime() const override { return torven::kSerialQuietTime; }

  private:
    std::unique_ptr<torven::SerialPort> port_ = torven::CreateNetworkPort();
};

// Value reads through ser2net: one paced reader and one server connection per protocol, with the
// network port's quiet line and with a local port's.
void NetworkReads(const std::string& read, int count) {
    const TempFolder folder;
    torven::sim::ReaderOptions options;
    options.pace = true;
    ReadersBehindSer2net net(folder.Path(), options);
    if (!net.started) {
        std::printf("network: skipped, ser2net did not start: %s\n", net.error.c_str());
        return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string url = net.server.Url(i);
        // The hop's own cost, beside the wire's floor: with a local port's quiet line.
        torven::SerialLink link;
        link.Hooks().makePort = [](const std::string&) {
            return std::make_unique<LocalQuietLinePort>();
        };
        Open(link, url);
        const Figures local = Summarise(Exchanges(link, read, torven::kValueResponseLength, count));
        const std::string what = "value reads through ser2net on loopback, " + url + ":";
        Report(what.c_str(), local, torven::kValueResponseLength, "network wire");
        // With the network port's own quiet line, which every request after an answer waits for:
        // a few tell its cost.
        link.CloseCommPort();
        link.Hooks().makePort = torven::CreatePortFor;
        Open(link, url);
        const Figures network =
            Summarise(Exchanges(link, read, torven::kValueResponseLength, std::min(count, 40)));
        std::printf(
            "  exchanges/s: %.1f with the network quiet line of %.0f ms, %.1f with 1 ms\n"
            "  network quiet line cost: %.1f (the time of an exchange with it over without)\n",
            1e6 / network.median,
            std::chrono::duration<double, std::milli>(torven::kNetworkQuietTime).count(),
            1e6 / local.median, network.median / local.median);
    }
}

// What one exchange of "strays" saw.
struct StrayGap {
    bool answered = false;   // an answer came within a second
    bool strayCame = false;  // and a stray frame within 500 ms after it
    double quietUs = 0;      // how long the line stayed quiet between them
};

// How long the line stayed quiet after one answer before the stray frame behind it, as the port
// shows it to a reader of the port (see "strays" above).
StrayGap QuietBeforeTheStray(torven::SerialPort& port) {
    using namespace std::chrono_literals;
    std::uint8_t byte = 0;
    torven::PortResult lost;
    const auto read = [&](std::chrono::microseconds timeout) {
        const torven::ReadResult r = port.ReadByte(byte, timeout, lost);
        if (r == torven::ReadResult::DeviceLost) {
            std::fprintf(stderr, "the device went away: %s\n", lost.message.c_str());
            std::exit(1);
        }
        return r == torven::ReadResult::Byte;
    };
    // Whatever came before, then a line quiet for 20 ms.
    while (read(20ms)) {
    }
    const std::string request = torven::EncodeRequestFrame("S");
    if (!port.Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()).ok()) {
        std::fprintf(stderr, "the request could not be sent\n");
        std::exit(1);
    }
    StrayGap gap;
    // The answer: up to its 0x0D.
    const auto deadline = Clock::now() + 1s;
    bool inFrame = false;
    while (!(inFrame && byte == torven::kFrameEnd)) {
        if (read(1ms))
            inFrame = inFrame || byte == torven::kResponseStart;
        else if (Clock::now() > deadline)
            return gap;
    }
    gap.answered = true;
    // Reads of 100 us: the quiet seen ends within 100 us of the stray's arrival, a little later
    // than the link's reads of up to 1 ms would see it end.
    const auto answered = Clock::now();
    auto quietUntil = answered;
    for (;;) {
        if (read(100us))
            break;
        quietUntil = Clock::now();
        if (quietUntil - answered > 500ms)
            return gap;
    }
    // The rest of the stray frame.
    while (byte != torven::kFrameEnd && read(100ms)) {
    }
    gap.strayCame = true;
    gap.quietUs = std::chrono::duration<double, std::micro>(quietUntil - answered).count();
    return gap;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * p))];
}

void ReportStrays(const std::string& what, torven::sim::ReaderCore& reader, int count,
                  int delayUs) {
    auto port = torven::CreatePortFor(what);
    if (!port->Open(what, torven::ParseLineSettings(kLineSettings)).ok()) {
        std::fprintf(stderr, "cannot open %s\n", what.c_str());
        std::exit(1);
    }
    std::vector<double> quiet;
    int unanswered = 0;
    int missing = 0;
    for (int i = 0; i < count + 20; ++i) {
        if (i == 20) {
            // The reader notes a stray's lateness once its last byte is out.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reader.ClearCommands();
        }
        const StrayGap seen = QuietBeforeTheStray(*port);
        if (i < 20)
            continue;
        if (seen.strayCame)
            quiet.push_back(seen.quietUs);
        else if (seen.answered)
            ++missing;
        else
            ++unanswered;
    }
    port->Close();
    // The reader notes a stray's lateness once its last byte is out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<double> late;
    for (const auto l : reader.StrayLateness()) late.push_back(static_cast<double>(l.count()));
    std::printf(
        "%s: %zu strays (%d missing, %d requests without an answer within 1 s), due %d "
        "us after each answer\n",
        what.c_str(), quiet.size(), missing, unanswered, delayUs);
    if (quiet.empty())
        return;
    std::printf("  quiet seen before the stray: median %.0f  p99 %.0f  p99.9 %.0f  max %.0f us\n",
                Percentile(quiet, 0.5), Percentile(quiet, 0.99), Percentile(quiet, 0.999),
                Percentile(quiet, 1.0));
    // The hop's share: only where every stray came (the reader's lateness then pairs with it).
    std::vector<double> added;
    std::vector<double> onTimeQuiet;  // where the reader sent the stray within 1 ms of its answer
    if (late.size() == quiet.size() && missing == 0 && unanswered == 0) {
        for (std::size_t i = 0; i < quiet.size(); ++i) {
            added.push_back(quiet[i] - delayUs - late[i]);
            if (delayUs + late[i] < 1000)
                onTimeQuiet.push_back(quiet[i]);
        }
        std::printf("  the reader's own lateness: median %.0f  p99 %.0f  max %.0f us\n",
                    Percentile(late, 0.5), Percentile(late, 0.99), Percentile(late, 1.0));
        std::printf(
            "  added by the hop (quiet seen - delay - lateness): median %.0f  p99 %.0f  p99.9 "
            "%.0f  max %.0f us\n",
            Percentile(added, 0.5), Percentile(added, 0.99), Percentile(added, 0.999),
            Percentile(added, 1.0));
    }
    std::printf("  strays a quiet line would take for the next answer (of %zu sent on time):",
                onTimeQuiet.size());
    for (const int ms : {1, 2, 3, 5, 10, 20}) {
        const auto taken = std::count_if(onTimeQuiet.begin(), onTimeQuiet.end(),
                                         [ms](double q) { return q >= ms * 1000.0; });
        std::printf("  %d ms: %td", ms, taken);
    }
    std::printf("\n");
}

// The "strays" figures: a paced reader with the fault trailing=DELAY on each transport.
void StrayFigures(int count, int delayUs) {
    const TempFolder folder;
    torven::sim::ReaderOptions options;
    options.pace = true;
    options.fault = *torven::sim::ParseFault("trailing=" + std::to_string(delayUs));
    std::printf(
        "stray frames %d us after each answer of a simulated reader paced at 115200 baud, "
        "%d exchanges each\n",
        delayUs, count);
    {
        auto local = Started(std::make_unique<torven::sim::SimulatedReader>(options));
        ReportStrays(local->SlavePath(), *local, count, delayUs);
    }
    {
        ReadersBehindSer2net net(folder.Path(), options);
        if (!net.started) {
            std::printf("ser2net: skipped, it did not start: %s\n", net.error.c_str());
        } else {
            for (std::size_t i = 0; i < 2; ++i)
                ReportStrays(net.server.Url(i), *net.readers[i], count, delayUs);
        }
    }
    auto listening = Started(std::make_unique<torven::sim::NetworkReader>("127.0.0.1", 0, options));
    ReportStrays(listening->Url(), *listening, count, delayUs);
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

// The high-water mark of a running process's resident memory in KiB (VmHWM in its status), 0 once
// it is gone.
long HighWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// A rack's qualification through the command line as a program: `readers` paced simulated readers
// (in this process) qualified at once by `torven-m1-cli qualify --devices --key-test`, on their
// pseudo-terminals or each behind its own connection of one ser2net (rfc2217://, chardelay off).
struct RackRun {
    double seconds = 0;
    long peakKiB = 0;     // the command line's peak resident memory
    int exit = -1;
    int notPassed = 0;    // readers whose verdict was not a pass
    int notRestored = 0;  // readers whose card was not restored and checked
};

RackRun QualifyRack(int readers, bool behindSer2net) {
    const TempFolder folder;
    const std::string root = folder.Path();
    std::vector<std::unique_ptr<torven::sim::SimulatedReader>> sims;
    torven::test::Ser2net server(root);
    std::string devices;
    for (int i = 0; i < readers; ++i) {
        torven::sim::ReaderOptions options;
        options.pace = true;
        options.linkPath = root + "/reader" + std::to_string(i);
        sims.push_back(Started(std::make_unique<torven::sim::SimulatedReader>(options)));
        if (behindSer2net)
            server.Add({options.linkPath, true, "115200n81", 0, "    chardelay: false\n"});
        else
            devices += options.linkPath + "\n";
    }
    std::string error;
    if (behindSer2net) {
        // The server's ports are chosen as it starts.
        if (!server.Start(error)) {
            std::fprintf(stderr, "ser2net: %s\n", error.c_str());
            std::exit(1);
        }
        for (int i = 0; i < readers; ++i) devices += server.Url(static_cast<std::size_t>(i)) + "\n";
    }
    std::ofstream(root + "/devices") << devices;
    std::ofstream(root + "/key") << kKey << "\n";
    std::ofstream(root + "/tail") << "FF078069" << kKey << "\n";
    const std::vector<std::string> args = {TORVEN_CLI_PROGRAM, "--json", "qualify", "--devices",
                                           root + "/devices", "--key", "@" + root + "/key",
                                           "--key-test", "--trailer-tail", "@" + root + "/tail",
                                           "--journal-dir", root};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = root + "/out.json";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (root + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
    RackRun run;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The program's own peak: the high-water mark of its memory (VmHWM), read while it runs. Not
    // the rusage of wait4, whose ru_maxrss also holds the memory of this process at the spawn
    // (the child starts on this process's memory until it executes the program).
    int status = 0;
    for (;;) {
        const long hwm = HighWaterKiB(pid);
        run.peakKiB = std::max(run.peakKiB, hwm);
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.seconds = MicrosecondsSince(start) / 1e6;
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto record = nlohmann::json::parse(text.str(), nullptr, false);
    if (record.is_discarded() || !record.contains("readers")) {
        std::stringstream err;
        err << std::ifstream(root + "/err").rdbuf();
        std::fprintf(stderr, "the qualification wrote no record (exit %d): %s\n", run.exit,
                     err.str().c_str());
        std::exit(1);
    }
    for (const auto& reader : record["readers"]) {
        run.notPassed += reader["exit"] == 0 ? 0 : 1;
        run.notRestored += reader["card"] == "restored" ? 0 : 1;
    }
    return run;
}

// The qualification of 1, 8 and 32 paced readers at once, on pseudo-terminals and (1 and 32) behind
// one ser2net: wall time and its ratio to one reader's on the same path, the command line's peak
// memory, and every verdict and card.
void QualifyFigures() {
    std::printf("qualification through torven-m1-cli qualify --devices --key-test, readers paced at "
                "115200 baud:\n");
    for (const bool network : {false, true}) {
        double one = 0;
        for (const int readers : network ? std::vector<int>{1, 32} : std::vector<int>{1, 8, 32}) {
            const RackRun run = QualifyRack(readers, network);
            if (readers == 1) {
                one = run.seconds;
                if (!network)
                    std::printf("  qualify seconds: %.2f\n", run.seconds);
            }
            const char* path = network ? "behind ser2net" : "on pseudo-terminals";
            std::printf("  %2d readers %s: %.2f s, ratio %.3f, peak memory %.1f MiB, exit %d, %d "
                        "not passed, %d cards not restored\n",
                        readers, path, run.seconds, run.seconds / one,
                        static_cast<double>(run.peakKiB) / 1024, run.exit, run.notPassed,
                        run.notRestored);
            if (readers == 8 && !network)
                std::printf("  parallel qualify ratio: %.3f\n", run.seconds / one);
            if (readers == 32)
                std::printf("  rack qualify ratio %s: %.3f\n", path, run.seconds / one);
        }
    }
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
    if (argc > 1 && std::string(argv[1]) == "strays") {
        StrayFigures(argc > 2 ? std::max(100, std::atoi(argv[2])) : 1000,
                     argc > 3 ? std::atoi(argv[3]) : 800);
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
