// Servers that misbehave in ways a real serial device server never does, scripted
// (tests/support/hostile_server.py): a flood of data while the option is negotiated, option
// requests without end, a server that reads nothing, one that echoes every byte, a long text
// before it closes, acknowledgements of other line settings, data without end. Each row runs the
// link operation through "rfc2217://...?timeout=1" and checks its outcome and reason, its bound in
// time, the memory the process took meanwhile and, where it matters, what the client sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/reader_session.h"
#include "session/settings_store.h"
#include "app/window_frame.h"
#include "serial/frame.h"
#include "serial/link.h"
#include "support/cli_command_table.h"
#include "support/hostile_server.h"
#include "support/journaled_record.h"
#include "support/recording_host.h"
#include "support/run_process.h"
#include "support/temp_config.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

constexpr char kLineSettings[] = "115200,n,8,1";

// The most memory the process has held at once, in KiB.
long PeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string Replaced(std::string text, const std::string& url) {
    for (std::size_t at; (at = text.find("{url}")) != std::string::npos;) text.replace(at, 5, url);
    return text;
}

const std::string kSerialAnswer = EncodeResponseFrame("SHOSTILE1");
const std::string kVersionAnswer = EncodeResponseFrame("VHOSTILE SERVER 1");
const Lines kLinked = {
    "Link Device COM Port = [ 1 ]",
    "Link Device COM Port = [ 1 ] ..... OK",
    "Reader S/N = [ HOSTILE1 ] ..... OK",
    "Reader Version = [ HOSTILE SERVER 1 ] ..... OK",
};
const Lines kNoAnswer = {"Link Device COM Port = [ 1 ]", "Error!"};

// What the server said before it closed, as the tool quotes it: its last words, short, with the
// control characters escaped.
const std::string kLastWords =
    "...ng story line 0127871 of the server's long story line 0127872 of the server's long story "
    "line 0127873 of the server's long story line 0127874 of the server's long story goodbye "
    "\\x5C \\x07\\x1B[0m\\xFF";
const std::string kOtherSettings =
    "{url}: the server keeps other line settings: 9600 baud instead of 115200, 7 data bits "
    "instead of 8";

struct HostileRow {
    const char* name;
    const char* mode;
    std::vector<std::string> answers;  // the frames the server answers requests with
    bool fillSendBuffer;  // the test fills the connection's send buffer once the port is open
    bool succeeded;
    Lines lines;
    std::string reason;  // "{url}" stands for the device
    std::string notice;
    double seconds;  // the link operation takes at most this long
    long maxSent;    // the client sends at most this much (-1: not counted)
};

const HostileRow kRows[] = {
    // The flood's bytes are noise to the link: the open keeps the last 1024. What the server
    // sends on while the operation waits after the open is far more than the drain takes before
    // the request (1024 bytes), so the bytes after the request reach the bound of 4096 without a
    // frame before the answer does.
    {"flood of data during the open",
     "flood",
     {kSerialAnswer, kVersionAnswer},
     false,
     false,
     kNoAnswer,
     "no frame in 4096 bytes",
     "",
     1 + 5.0,
     -1},
    // Every request answered once at most: a few kilobytes in all, whatever the server repeats;
    // the open ends at its bound, and no data comes.
    {"endless negotiation",
     "negotiate",
     {},
     false,
     false,
     kNoAnswer,
     "no answer",
     "",
     1 + 0.3 + 1.5,
     4096},
    // The request finds no room in the connection: it fails at the write's bound of 300 ms.
    {"a server that never reads",
     "deaf",
     {},
     true,
     false,
     kNoAnswer,
     "request not sent: send timed out: the server took nothing for 300 ms",
     "",
     0.3 + 0.6,
     -1},
    // The client's own requests come back as the server's: the option refused (its own refusal
    // of the server's offer, echoed), the server used as it is; the request comes back as a
    // request frame, never an answer.
    {"an echoing line", "echo", {}, false, false, kNoAnswer, "no answer", "", 1 + 0.3 + 1.5, -1},
    {"a long text, then the connection closed",
     "text",
     {},
     false,
     false,
     {"Error!"},
     "input/output error: {url}: the server closed the connection: \"" + kLastWords + "\"",
     "",
     1 + 2.0,
     -1},
    // Frames among its words (what a device's line held: a request sent back, keys and all) are
    // never quoted.
    {"frames among the server's last words",
     "frames",
     {},
     false,
     false,
     {"Error!"},
     "input/output error: {url}: the server closed the connection: \"port held goodbye\"",
     "",
     1 + 2.0,
     -1},
    // Acknowledged at once, with other values: used with a notice, the bound not waited for (the
    // link's two requests each wait for the network's quiet line of 300 ms: 0.6 s in all, 1.6 s
    // had the open waited for its bound of 1 s).
    {"acknowledgements of other line settings",
     "settings",
     {kSerialAnswer, kVersionAnswer},
     false,
     true,
     kLinked,
     "",
     kOtherSettings,
     1.3,
     -1},
};

class HostileServerTest : public testing::TestWithParam<HostileRow> {};

void PrintTo(const HostileRow& row, std::ostream* os) {
    *os << row.name;
}

TEST_P(HostileServerTest, OutcomeAndBounds) {
    const HostileRow& row = GetParam();
    test::HostileServer server(row.mode, row.answers);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.Port()) + "?timeout=1";

    test::TempConfig config;
    config.WriteUser("[Ports]\nCOM1=" + QByteArray::fromStdString(url) + "\n");
    const auto store = CreateSettingsStore();
    test::RecordingHost host;
    std::vector<std::string> notices;
    SerialPort* port = nullptr;
    SessionHooks sessionHooks;
    sessionHooks.notice = [&](const std::string& notice) { notices.push_back(notice); };
    LinkHooks hooks;
    hooks.makePort = [&](const std::string& device) {
        auto made = CreatePortFor(device);
        port = made.get();
        return made;
    };
    ReaderSession session(*store, std::move(sessionHooks), std::move(hooks));
    SerialLink& link = session.Link();
    WindowFrame operations(host, session, *store);
    OperationRecord record;
    operations.SetRecordListener([&](const OperationRecord& r) { record = r; });
    session.UsePort(1);

    if (row.fillSendBuffer) {
        // Until a write of a request's size finds no room: the system may make some room once
        // a large write has filled the buffer.
        ASSERT_TRUE(link.OpenCommPort(1, kLineSettings)) << link.LastOsMessage();
        const std::string block(64 * 1024, 'f');
        const auto write = [&](std::size_t size) {
            return port->Write(reinterpret_cast<const std::uint8_t*>(block.data()), size);
        };
        bool full = false;
        for (int round = 0; round < 16 && !full; ++round) {
            for (int i = 0; i < 4096 && write(block.size()) == PortError::None; ++i) {
            }
            full = write(5) == PortError::Io;
        }
        ASSERT_TRUE(full) << "the send buffer never filled";
    }
    // What the operation makes the process take, not what the test took to fill the buffer.
    const long peakBefore = PeakKiB();
    const auto start = Clock::now();
    const OperationOutcome outcome = operations.Run(Operation::Link);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long grownKiB = PeakKiB() - peakBefore;
    link.CloseCommPort();
    const long sent = server.Finish();

    EXPECT_EQ(outcome.succeeded, row.succeeded);
    EXPECT_EQ(host.lines, row.lines);
    EXPECT_EQ(record.reason, Replaced(row.reason, url));
    EXPECT_EQ(notices, row.notice.empty() ? Lines{} : Lines{Replaced(row.notice, url)});
    EXPECT_LT(seconds, row.seconds);
    EXPECT_LT(grownKiB, 8 * 1024) << "the process grew by " << grownKiB << " KiB";
    if (row.maxSent >= 0) {
        EXPECT_GT(sent, 0);
        EXPECT_LE(sent, row.maxSent);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServerTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<HostileRow>& info) {
                             std::string name = info.param.mode;
                             name[0] = static_cast<char>(std::toupper(name[0]));
                             return name;
                         });

// The command line says what such servers did, briefly: the notice of other settings once on
// standard error and in the trace, however many operations follow; the words of a server that
// closed, short, on standard error, in the JSON record and in the journal.
TEST(HostileServerCli, NoticesAndServerWordsAreShort) {
    test::TempConfig config;
    const std::string journal = config.Root().toStdString() + "/journal.jsonl";
    {
        test::HostileServer server("settings",
                                   {kSerialAnswer, kVersionAnswer, kSerialAnswer, kVersionAnswer});
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
        const test::ProcessResult r = test::RunProcess(
            {TORVEN_CLI, "--trace", "--device", url, "batch", "-"}, "link\nlink\n");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string notice = Replaced(kOtherSettings, url);
        const Lines err = test::OutputLines(r.err);
        EXPECT_EQ(std::count(err.begin(), err.end(), "torven-m1-cli: " + notice), 1) << r.err;
        EXPECT_EQ(std::count_if(err.begin(), err.end(),
                                [&](const std::string& line) {
                                    return line.size() == 13 + 4 + notice.size() &&
                                           line.substr(12, 5) == "Z -- " && line.ends_with(notice);
                                }),
                  1)
            << r.err;
    }
    {
        test::HostileServer server("text");
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        const std::string url =
            "rfc2217://127.0.0.1:" + std::to_string(server.Port()) + "?timeout=1";
        const test::ProcessResult r =
            test::RunProcess({TORVEN_CLI, "--json", "--journal", journal, "--device", url, "link"});
        EXPECT_EQ(r.status, 3);
        const std::string said = url + ": the server closed the connection: \"" + kLastWords + "\"";
        // Standard error does not name the device twice.
        EXPECT_EQ(r.err, "torven-m1-cli: " + url + " cannot be opened: input/output error (" +
                             said.substr(url.size() + 2) + ")\n");
        const nlohmann::json record = test::JournaledRecord(r.out, journal);
        ASSERT_TRUE(record.is_object()) << r.out;
        EXPECT_EQ(record["reason"], "input/output error: " + said);
        EXPECT_EQ(record["message"], said);
    }
}

// A server that never stops sending (the tool reached through socket://) holds no operation of the
// command line: a stream without pause ends the read by itself once 4096 bytes came without a
// frame (exit 1, the reason on standard error); a trickle of a byte every 100 ms, each within the
// idle limit, ends well within a second of SIGINT or SIGTERM (exit 130). A run that goes on is
// killed after 20 s.
TEST(HostileServerCli, AServerThatNeverStopsSendingHoldsNoOperation) {
    struct Row {
        const char* mode;
        int signal;  // 0: none
        int status;
        std::string err;
    };
    const Row rows[] = {
        {"stream", 0, 1, "torven-m1-cli: the reader sent no frame in 4096 bytes\n"},
        {"trickle", SIGINT, 130, "torven-m1-cli: interrupted\n"},
        {"trickle", SIGTERM, 130, "torven-m1-cli: interrupted\n"},
    };
    test::TempConfig config;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.signal == SIGINT    ? ", SIGINT"
                                              : row.signal == SIGTERM ? ", SIGTERM"
                                                                      : ""));
        test::HostileServer server(row.mode);
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        const std::string url = "socket://127.0.0.1:" + std::to_string(server.Port());
        Clock::time_point signalledAt{};
        const test::ProcessResult r =
            test::RunProcess({TORVEN_CLI, "--device", url, "read", "--sector", "1", "--block", "1"},
                             {}, [&](pid_t pid) {
                                 if (row.signal != 0) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(600));
                                     signalledAt = Clock::now();
                                     ::kill(pid, row.signal);
                                 }
                                 const auto until = Clock::now() + std::chrono::seconds(20);
                                 siginfo_t info{};
                                 while (Clock::now() < until &&
                                        ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                        info.si_pid == 0) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                                 if (info.si_pid == 0)
                                     ::kill(pid, SIGKILL);
                             });
        const auto ended = Clock::now();
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, "Error!\n");
        EXPECT_EQ(r.err, row.err);
        if (row.signal != 0) {
            EXPECT_LT(
                std::chrono::duration_cast<std::chrono::milliseconds>(ended - signalledAt).count(),
                500);
        }
    }
}

}  // namespace
}  // namespace torven
