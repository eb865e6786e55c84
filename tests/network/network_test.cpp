// Readers behind a serial device server: Debian's ser2net on loopback, in front of the simulated
// reader's pseudo-terminal, reached through "rfc2217://" (telnet with the COM port control
// option) and "socket://" (raw TCP). The command line and the operations run as a technician runs
// them; the faults are those of a network: a server stopped, a port another client holds, a
// connection refused, a name that does not resolve, a server or host that never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session/reader_session.h"
#include "session/settings_store.h"
#include "app/window_frame.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "serial/frame.h"
#include "serial/link.h"
#include "serial/socket.h"
#include "sim/card.h"
#include "sim/simulated_reader.h"
#include "support/cli_command_table.h"
#include "support/recording_host.h"
#include "support/run_process.h"
#include "support/ser2net.h"
#include "support/silent_name_server.h"
#include "support/temp_config.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kLineSettings[] = "115200,n,8,1";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A link whose every port number opens `device`, counting the rounds of messages it lets run.
struct CountingLink {
    explicit CountingLink(std::string device) {
        LinkHooks hooks;
        hooks.devicePath = [device](int) { return device; };
        hooks.processMessages = [this] {
            ++messageRounds;
            if (onMessages)
                onMessages();
        };
        link = std::make_unique<SerialLink>(std::move(hooks));
    }
    int messageRounds = 0;
    std::function<void()> onMessages;
    std::unique_ptr<SerialLink> link;
};

// A simulated reader behind ser2net with one connection of the protocol under test; the server
// puts the device at 19200 baud with two stop bits whenever it opens it (a pseudo-terminal keeps
// 8 data bits without parity whatever it is told).
class ThroughServer : public testing::TestWithParam<bool> {
  protected:
    bool Rfc2217() const { return GetParam(); }

    void SetUp() override {
        StartReader({});
        server_ = std::make_unique<test::Ser2net>(Root());
        server_->Add({ReaderLink(), Rfc2217(), "19200N82", 0, ""});
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        config_.WriteUser("[Ports]\nCOM1=" + QByteArray::fromStdString(Url()) + "\n");
        store_ = CreateSettingsStore();
        session_ = std::make_unique<ReaderSession>(*store_);
        link_ = &session_->Link();
        ops_ = std::make_unique<WindowFrame>(host_, *session_, *store_);
        session_->UsePort(1);
    }

    void StartReader(sim::ReaderOptions options) {
        reader_.reset();
        options.linkPath = ReaderLink();
        reader_ = std::make_unique<sim::SimulatedReader>(options);
        std::string error;
        ASSERT_TRUE(reader_->Start(&error)) << error;
    }

    std::string Root() const { return config_.Root().toStdString(); }
    std::string ReaderLink() const { return Root() + "/reader"; }
    std::string Url() const { return server_->Url(0); }

    static test::ProcessResult Cli(Lines args, const std::string& input = {}) {
        args.insert(args.begin(), TORVEN_CLI);
        return test::RunProcess(args, input);
    }

    test::TempConfig config_;
    test::RecordingHost host_;
    std::unique_ptr<sim::SimulatedReader> reader_;
    std::unique_ptr<test::Ser2net> server_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<ReaderSession> session_;
    SerialLink* link_ = nullptr;
    std::unique_ptr<WindowFrame> ops_;
};

INSTANTIATE_TEST_SUITE_P(Protocols, ThroughServer, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Rfc2217" : "Raw";
                         });

// COM3 mapped to the server's URL, then every operation through it in one batch, as a
// technician's script runs them.
TEST_P(ThroughServer, EveryOperationThroughAMappedComPort) {
    const test::ProcessResult mapped = Cli({"ports", "map", "3", Url()});
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(mapped.out, "COM3 = " + Url() + "\n");
    EXPECT_EQ(mapped.err, "");
    const test::ProcessResult ports = Cli({"ports"});
    EXPECT_NE(ports.out.find("COM3  " + Url()), std::string::npos) << ports.out;

    const std::string batch =
        "link\n"
        "write --sector 32 --block 1 --value 1000\n"
        "inc --sector 32 --block 1 --value 5\n"
        "dec --sector 32 --block 1 --value 2000\n"
        "read --sector 32 --block 1\n"
        "write-key --sector 5 --new-key A0A1A2A3A4A5\n"
        "read --sector 5 --block 0\n"
        "read --sector 5 --block 0 --key A0A1A2A3A4A5\n";
    const test::ProcessResult run = Cli({"--port", "3", "batch", "--keep-going"}, batch);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(test::OutputLines(run.out),
              (Lines{
                  "Link Device COM Port = [ 3 ]",
                  "Link Device COM Port = [ 3 ] ..... OK",
                  "Reader S/N = [ SIM00150 ] ..... OK",
                  "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK",
                  "Value = [ 1000 ] ..... OK",
                  "Value = [ 1005 ] ..... OK",
                  "Value = [ -995 ] ..... OK",
                  "Value = [ -995 ] ..... OK",
                  "Write Key Data = [ ************ ] ..... OK",  // keys never shown
                  "Error!",
                  "Value = [ 0 ] ..... OK",
              }));
    EXPECT_NE(run.err.find("7 ok, 1 failed"), std::string::npos) << run.err;
    EXPECT_EQ(sim::DecodeValueBlock(reader_->Card().RawBlock(BlockAddress(32, 1))), -995);
    EXPECT_EQ(CreateSettingsStore()->LoadCommPort(), 3);  // the link stored its port
}

// With RFC 2217 the open sets the server's line to the tool's settings; raw TCP leaves it as the
// server has it.
TEST_P(ThroughServer, TheOpenSetsTheLineWithRfc2217Only) {
    std::vector<std::string> notices;
    link_->Hooks().notice = [&](const std::string& notice) { notices.push_back(notice); };
    ASSERT_TRUE(link_->OpenCommPort(1, kLineSettings)) << link_->LastOsMessage();
    ASSERT_TRUE(link_->TransactFrame("S"));
    EXPECT_EQ(reader_->LineSettingsText(), Rfc2217() ? "115200,n,8,1" : "19200,n,8,2");
    EXPECT_EQ(notices, Lines{});  // the server's acknowledgements agree
}

// 0xFF in an answer travels doubled over telnet and arrives as the one byte it is.
TEST_P(ThroughServer, AnFFFromTheReaderArrivesAsOneByte) {
    const std::string serial =
        "AB\xFF\xFF"
        "CDEF";
    sim::ReaderOptions options;
    options.serial = serial;
    StartReader(options);
    ASSERT_TRUE(link_->OpenCommPort(1, kLineSettings)) << link_->LastOsMessage();
    ASSERT_TRUE(link_->TransactFrame("S"));
    EXPECT_EQ(link_->RxLength(), kSerialResponseLength);
    EXPECT_EQ(ResponseField(link_->ResponseText(), 3, 8), serial);
}

// A stray frame shortly after each answer, at 115200 baud, reaches the tool through the server
// and is drained before the next request, never taken for its answer.
TEST_P(ThroughServer, AStrayFrameAfterTheAnswerIsNeverTakenForTheNext) {
    sim::ReaderOptions options;
    options.pace = true;
    options.fault = *sim::ParseFault("trailing=300");
    StartReader(options);
    ASSERT_TRUE(ops_->Run(Operation::Link).succeeded);
    EXPECT_EQ(host_.lines.back(), "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK");
    for (const char* value : {"7", "-1", "123456"}) {
        host_.entries[Field::WriteValue] = value;
        ASSERT_TRUE(ops_->Run(Operation::Write).succeeded) << value;
        ASSERT_TRUE(ops_->Run(Operation::Read).succeeded) << value;
        EXPECT_EQ(host_.lines, Lines{"Value = [ " + std::string(value) + " ] ..... OK"});
    }
    EXPECT_FALSE(reader_->StrayLateness().empty());
}

// DiscardInput through the server throws away, without waiting, what the port holds: an answer
// waiting on the connection, and the rest of one whose first byte was read (the port keeps what
// one receive brought); the port then goes on as ever. The network port waits for the network's
// quiet line before each request.
TEST_P(ThroughServer, DiscardInputThrowsAwayWhatTheServerSent) {
    auto port = CreatePortFor(Url());
    ASSERT_EQ(port->Open(Url(), ParseLineSettings(kLineSettings)), PortError::None);
    EXPECT_EQ(port->QuietTime(), kNetworkQuietTime);
    const std::string request = EncodeRequestFrame("S");
    const auto ask = [&] {
        return port->Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    };
    std::uint8_t byte = 0;
    for (const bool firstByteRead : {false, true}) {
        SCOPED_TRACE(firstByteRead ? "the first byte read" : "nothing read");
        ASSERT_EQ(ask(), PortError::None);
        if (firstByteRead) {
            ASSERT_EQ(port->ReadByte(byte, 1s), ReadResult::Byte);
            EXPECT_EQ(byte, kResponseStart);
        }
        // Until the answer has come whole.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(port->DiscardInput(), PortError::None);
        EXPECT_EQ(port->ReadByte(byte, 100ms), ReadResult::NoByte);
    }
    ASSERT_EQ(ask(), PortError::None);
    std::string answer;
    while (answer.size() < kSerialResponseLength && port->ReadByte(byte, 1s) == ReadResult::Byte)
        answer.push_back(static_cast<char>(byte));
    EXPECT_EQ(answer, EncodeResponseFrame("SSIM00150"));

    // The link's own: the port stays open.
    port->Close();
    ASSERT_TRUE(link_->OpenCommPort(1, kLineSettings)) << link_->LastOsMessage();
    EXPECT_TRUE(link_->DiscardInput());
    EXPECT_TRUE(link_->IsOpen());
}

// The server stops during an exchange: "Error!" at once, a refused open while it is away, and
// success once it is back.
TEST_P(ThroughServer, AServerStoppedMidSessionIsALostDeviceUntilItIsBack) {
    ASSERT_TRUE(ops_->Run(Operation::Link).succeeded);
    reader_->SetFault(*sim::ParseFault("split=100"));
    host_.onMessages = [this] {
        if (server_->Running())
            server_->Stop();
    };
    const auto start = Clock::now();
    EXPECT_FALSE(ops_->Run(Operation::Read).succeeded);
    EXPECT_LT(SecondsSince(start), 1.0);  // at once, not at the idle limit of a silent line
    EXPECT_EQ(host_.lines, Lines{"Error!"});
    EXPECT_EQ(link_->LastPortError(), PortError::DeviceLost);
    host_.onMessages = nullptr;
    reader_->SetFault({});

    const OperationOutcome away = ops_->Run(Operation::Read);
    EXPECT_EQ(away.failure, OperationFailure::Port);
    EXPECT_EQ(host_.lines, Lines{"Open COM Port = [ 1 ] ..... Err"});
    EXPECT_EQ(link_->LastPortError(), PortError::Refused);

    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    EXPECT_TRUE(ops_->Run(Operation::Read).succeeded);
    EXPECT_EQ(host_.lines, Lines{"Value = [ 0 ] ..... OK"});
}

// A server port that another client holds is never shared: with RFC 2217 the open sees the
// server's refusal (the port-failure line), with raw TCP the operation fails ("Error!").
TEST_P(ThroughServer, APortAnotherClientHoldsIsNeverShared) {
    CountingLink first(Url());
    ASSERT_TRUE(first.link->OpenCommPort(1, kLineSettings));
    ASSERT_TRUE(first.link->TransactFrame("S"));

    const OperationOutcome second = ops_->Run(Operation::Link);
    EXPECT_FALSE(second.succeeded);
    if (Rfc2217()) {
        EXPECT_EQ(second.failure, OperationFailure::Port);
        EXPECT_EQ(host_.lines, Lines{"Error!"});
        EXPECT_EQ(link_->LastPortError(), PortError::Busy);
        EXPECT_NE(link_->LastOsMessage().find("in use"), std::string::npos)
            << link_->LastOsMessage();
    } else {
        EXPECT_EQ(second.failure, OperationFailure::Reader);
        EXPECT_EQ(host_.lines, (Lines{"Link Device COM Port = [ 1 ]", "Error!"}));
        EXPECT_EQ(link_->LastPortError(), PortError::DeviceLost);
    }
    // The first client goes on as before.
    EXPECT_TRUE(first.link->TransactFrame("S"));
    EXPECT_EQ(ResponseField(first.link->ResponseText(), 3, 8), "SIM00150");
}

// Opens that cannot succeed fail with their reason within the open's bound, and the caller's
// messages are processed while they wait.
TEST(NetworkOpen, FailuresAndTheirReasons) {
    const std::uint16_t closedPort = test::FreeLoopbackPort();
    struct Case {
        std::string device;
        std::vector<PortError> errors;  // any of these
        const char* message;
    };
    const Case cases[] = {
        {"socket://127.0.0.1:" + std::to_string(closedPort), {PortError::Refused}, "refused"},
        {"rfc2217://127.0.0.1:" + std::to_string(closedPort), {PortError::Refused}, "refused"},
        {"socket://reader:4001?timeout=3", {PortError::NotFound}, "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        CountingLink link(c.device);
        const auto start = Clock::now();
        EXPECT_FALSE(link.link->OpenCommPort(1, kLineSettings));
        EXPECT_LT(SecondsSince(start), 3.0 + 2.0);
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), link.link->LastPortError()),
                  c.errors.end())
            << PortErrorName(link.link->LastPortError());
        EXPECT_NE(link.link->LastOsMessage().find(c.message), std::string::npos)
            << link.link->LastOsMessage();
        EXPECT_FALSE(link.link->IsOpen());
    }
}

// A name that the name server never answers for: the lookup gives up at the open's bound with
// its reason, and the caller's messages are processed all along. The open runs in a child
// process whose lookups reach only a silent name server on loopback, so nothing leaves the
// machine.
TEST(NetworkOpen, ANameServerThatNeverAnswersGivesUpAtTheBound) {
    // Nothing may be sent beyond loopback: where the resolver cannot be isolated, no lookup runs.
    if (!test::RootIsAMountPoint())
        GTEST_SKIP() << "the root is no mount point (a chroot): the resolver cannot be given a "
                        "name server of its own";
    test::SilentNameServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const test::TempConfig folder;
    const auto result = test::WithOnlyNameServer(
        server, folder.Root().toStdString(),
        [] {
            CountingLink link("rfc2217://reader.invalid:4001");
            const auto start = Clock::now();
            const bool opened = link.link->OpenCommPort(1, kLineSettings);
            std::ostringstream out;
            out << opened << '\n'
                << PortErrorName(link.link->LastPortError()) << '\n'
                << link.link->LastOsMessage() << '\n'
                << SecondsSince(start) << '\n'
                << link.messageRounds << '\n';
            return out.str();
        },
        std::chrono::seconds(60), error);
    ASSERT_TRUE(result) << error;
    std::istringstream lines(*result);
    std::string opened, portError, message;
    double seconds = 0;
    int rounds = 0;
    std::getline(lines, opened);
    std::getline(lines, portError);
    std::getline(lines, message);
    lines >> seconds >> rounds;
    EXPECT_EQ(opened, "0");
    EXPECT_EQ(portError, PortErrorName(PortError::TimedOut));
    EXPECT_EQ(message, "reader.invalid: the name was not resolved in time");
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 3.0 + 2.0);
    EXPECT_GT(rounds, 100);       // about once a millisecond; fewer on a loaded machine
    EXPECT_TRUE(server.Asked());  // the lookup reached the silent server, and only it
}

// A host that takes no connection at all (its listen queue is full, so its SYNs go unanswered):
// the open gives up at its bound with the reason, and the window's messages run meanwhile.
TEST(NetworkOpen, AHostThatDoesNotAnswerGivesUpAtTheBound) {
    TcpListener full;
    std::string error;
    ASSERT_TRUE(full.Listen("127.0.0.1", 0, error)) << error;
    const std::string device = "socket://127.0.0.1:" + std::to_string(full.LocalPort());
    // The listener's queue holds the connections it has not accepted: once it is full, the
    // next connect hears nothing.
    std::vector<std::unique_ptr<CountingLink>> queued;
    for (int i = 0; i < 16; ++i) {
        auto link = std::make_unique<CountingLink>(device);
        const auto start = Clock::now();
        if (link->link->OpenCommPort(1, kLineSettings)) {
            queued.push_back(std::move(link));
            continue;
        }
        const double seconds = SecondsSince(start);
        EXPECT_GE(seconds, 2.9);
        EXPECT_LT(seconds, 3.0 + 2.0);
        EXPECT_EQ(link->link->LastPortError(), PortError::TimedOut);
        EXPECT_NE(link->link->LastOsMessage().find("127.0.0.1"), std::string::npos);
        EXPECT_GT(link->messageRounds, 100);  // about once a millisecond; fewer on a loaded machine
        return;
    }
    FAIL() << "the listen queue never filled";
}

// A server that accepts and never says anything: with RFC 2217 the open waits for the server's
// answers until its bound, then uses the server as it is; either way the exchange then ends with
// nothing after the idle limit. Closing the port while the open waits (the window closing, an
// interrupt) gives the open up at once.
TEST(NetworkOpen, AServerThatNeverAnswers) {
    TcpListener silent;
    std::string error;
    ASSERT_TRUE(silent.Listen("127.0.0.1", 0, error)) << error;
    const std::string at = "127.0.0.1:" + std::to_string(silent.LocalPort());

    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
        CountingLink link((rfc2217 ? "rfc2217://" : "socket://") + at);
        auto start = Clock::now();
        ASSERT_TRUE(link.link->OpenCommPort(1, kLineSettings)) << link.link->LastOsMessage();
        const double opened = SecondsSince(start);
        if (rfc2217) {
            EXPECT_GE(opened, 2.9);
            EXPECT_LT(opened, 3.0 + 2.0);
            EXPECT_GT(link.messageRounds, 100);
        } else {
            EXPECT_LT(opened, 1.0);
        }
        start = Clock::now();
        EXPECT_FALSE(link.link->TransactFrame("S"));
        EXPECT_GE(SecondsSince(start), 0.3);
        EXPECT_LT(SecondsSince(start), 0.3 + 1.0);
        EXPECT_EQ(link.link->LastPortError(), PortError::None);  // the reader did not answer
        TcpConnection accepted;
        silent.Accept(accepted, 0ms);  // take it off the queue
    }

    CountingLink given(std::string("rfc2217://") + at);
    given.onMessages = [&] { given.link->CloseCommPort(); };
    const auto start = Clock::now();
    EXPECT_FALSE(given.link->OpenCommPort(1, kLineSettings));
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(given.link->LastPortError(), PortError::NotOpen);
    EXPECT_FALSE(given.link->IsOpen());
}

}  // namespace
}  // namespace torven
