// What the tool reports, and what the card holds afterwards, when the reader, the cable, the port
// or the settings misbehave. The operations run as the window runs them, against the simulated
// reader on a real pseudo-terminal, with the settings file in a temporary configuration folder.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/window_frame.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "serial/link.h"
#include "session/failure_text.h"
#include "session/reader_session.h"
#include "session/settings_store.h"
#include "sim/simulated_reader.h"
#include "support/fake_reader.h"
#include "support/pty_peer.h"
#include "support/recording_host.h"
#include "support/run_process.h"
#include "support/temp_config.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using sim::Fault;
using test::RecordingHost;
using Clock = std::chrono::steady_clock;

// The temporary configuration folder of the tests, seen through std::filesystem.
class TempConfig : public test::TempConfig {
  public:
    fs::path root() const { return Root().toStdString(); }
    fs::path configHome() const { return ConfigHome().toStdString(); }
    fs::path file() const { return UserFile().toStdString(); }
    void Write(const std::string& text) const { WriteUser(QByteArray::fromStdString(text)); }
    void MapCom1(const std::string& device) const { Write("[Ports]\nCOM1=" + device + "\n"); }
};

std::int32_t ValueOf(const sim::MifareCard& card, int block) {
    return sim::DecodeValueBlock(card.RawBlock(block)).value_or(INT32_MIN);
}

class FaultMatrix : public testing::Test {
  protected:
    void SetUp() override {
        sim::ReaderOptions options;
        options.linkPath = (config_.root() / "reader").string();
        reader_ = std::make_unique<sim::SimulatedReader>(options);
        std::string error;
        ASSERT_TRUE(reader_->Start(&error)) << error;
        config_.MapCom1(options.linkPath);
        store_ = CreateSettingsStore();
        session_ = std::make_unique<ReaderSession>(*store_);
        link_ = &session_->Link();
        ops_ = std::make_unique<WindowFrame>(host_, *session_, *store_);
        session_->UseStoredPort();
        ops_->SetRecordListener([this](const OperationRecord& r) { record_ = r; });
    }

    TempConfig config_;
    RecordingHost host_;
    std::unique_ptr<sim::SimulatedReader> reader_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<ReaderSession> session_;
    SerialLink* link_ = nullptr;
    std::unique_ptr<WindowFrame> ops_;
    OperationRecord record_;  // of the last operation
};

enum class Op { Link, Read, Write, Increment, Decrement, Key };

OperationOutcome RunOp(WindowFrame& ops, Op op) {
    static constexpr Operation kOperations[] = {Operation::Link,      Operation::Read,
                                                Operation::Write,     Operation::Increment,
                                                Operation::Decrement, Operation::WriteKey};
    return ops.Run(kOperations[static_cast<int>(op)]);
}

const char* Name(Op op) {
    static const char* const kNames[] = {"Link", "Read", "Write", "Increment", "Decrement", "Key"};
    return kNames[static_cast<int>(op)];
}

bool IsSuccessLine(const std::string& line) {
    return line.ends_with("] ..... OK");
}

// Every fault of the reader's answer against every operation. Faults the frame rules absorb
// (noise, trailing bytes, a split frame, the request sent back before the answer) still give the
// right result; the others give "Error!" and the low beep, and never a success line. A fault
// changes only the answer: the reader has carried out the command, so the card holds its result all
// the same.
TEST_F(FaultMatrix, EveryReaderFaultAgainstEveryOperation) {
    struct FaultRow {
        const char* name;
        Fault fault;
        bool absorbed;
        // The reason in the record: for the link, the value operations and the key write.
        const char* reasons[3];
    };
    auto make = [](Fault::Kind kind, int gapMs = 50) {
        Fault f;
        f.kind = kind;
        f.gapMs = gapMs;
        return f;
    };
    const FaultRow faults[] = {
        {"silence", make(Fault::Kind::Silence), false, {"no answer", "no answer", "no answer"}},
        {"wrong checksum",
         make(Fault::Kind::WrongChecksum),
         false,
         {"bad checksum", "bad checksum", "bad checksum"}},
        {"lowercase checksum",
         make(Fault::Kind::LowercaseChecksum),
         false,
         {"bad checksum", "bad checksum", "bad checksum"}},
        {"wrong length",
         make(Fault::Kind::WrongLength),
         false,
         {"length 14, expected 13", "length 16, expected 15", "length 40, expected 39"}},
        {"status 01", make(Fault::Kind::Status), false, {"", "status 01", "status 01"}},
        {"noise before", make(Fault::Kind::NoiseBefore), true, {"", "", ""}},
        {"bytes after", make(Fault::Kind::BytesAfter), true, {"", "", ""}},
        {"split frame", make(Fault::Kind::SplitFrame, 20), true, {"", "", ""}},
        {"echoed request", make(Fault::Kind::Echo), true, {"", "", ""}},
    };
    const int block = BlockAddress(1, 1);
    for (const FaultRow& row : faults) {
        for (Op op : {Op::Link, Op::Read, Op::Write, Op::Increment, Op::Decrement, Op::Key}) {
            SCOPED_TRACE(std::string(row.name) + " / " + Name(op));
            reader_->SetFault({});
            ASSERT_TRUE(ops_->Run(Operation::Link).succeeded);
            const std::int32_t before = ValueOf(reader_->Card(), block);
            host_.readValue = "unchanged";
            reader_->SetFault(row.fault);

            const OperationOutcome outcome = RunOp(*ops_, op);

            EXPECT_FALSE(outcome.conversionError.has_value());
            EXPECT_TRUE(host_.windowEnabled);
            ASSERT_EQ(host_.beeps.size(), 2u);  // the link's, then this operation's
            // A status fault leaves the answers to "S" and "V" well-formed: the link succeeds.
            const bool expectSuccess =
                row.absorbed || (op == Op::Link && row.fault.kind == Fault::Kind::Status);
            EXPECT_EQ(outcome.succeeded, expectSuccess);
            EXPECT_EQ(host_.beeps.back(), expectSuccess ? kBeepSuccessHz : kBeepFailureHz);
            EXPECT_EQ(record_.reason, row.reasons[op == Op::Link ? 0 : op == Op::Key ? 2 : 1]);
            ASSERT_FALSE(host_.lines.empty());
            if (expectSuccess) {
                EXPECT_TRUE(IsSuccessLine(host_.lines.back())) << host_.lines.back();
            } else {
                EXPECT_EQ(host_.lines.back(), "Error!");
                for (const auto& line : host_.lines) {
                    EXPECT_FALSE(IsSuccessLine(line) && op != Op::Link) << line;
                }
                if (op == Op::Read) {
                    EXPECT_EQ(host_.readValue, "unchanged");
                }
            }
            const std::int32_t after = ValueOf(reader_->Card(), block);
            switch (op) {
                case Op::Write:
                    EXPECT_EQ(after, 7);
                    break;
                case Op::Increment:
                    EXPECT_EQ(after, before + 5);
                    break;
                case Op::Decrement:
                    EXPECT_EQ(after, before - 3);
                    break;
                default:
                    EXPECT_EQ(after, before);
                    break;
            }
            if (expectSuccess && op == Op::Read) {
                EXPECT_EQ(host_.readValue, std::to_string(before));
            }
            host_.beeps.clear();
        }
    }
}

// A stray frame that trails an answer by 0.1 to 0.8 ms is thrown away before the next request
// goes out, never taken for its answer: before the link's "V", which follows its "S" at once,
// and before a value read sent right after a write (as a script's exchanges follow each other),
// on a reader paced at 115200 baud and on an unpaced one. The stray frame is shaped like the
// answer (status "00", nines), so taken for it, it would pass every check. A run in which the
// loaded machine held the stray frame up so long that it no longer fell inside the quiet time
// (the reader's thread sent it late, or the terminal passed it on late) does not count and is
// run again: it counts when the reader sent it on time and the drain before the next request
// took it whole.
TEST(FaultMatrixQuietLine, AStrayFrameIsNeverTakenForTheNextAnswer) {
    const std::string key = kDefaultKey;
    const std::string address = IntToHex(BlockAddress(1, 1), 2);
    for (const bool pace : {false, true}) {
        TempConfig config;
        sim::ReaderOptions options;
        options.linkPath = (config.root() / "reader").string();
        options.pace = pace;
        sim::SimulatedReader reader(options);
        std::string error;
        ASSERT_TRUE(reader.Start(&error)) << error;
        config.MapCom1(options.linkPath);
        const auto store = CreateSettingsStore();
        RecordingHost host;
        SessionHooks hooks;
        std::string drained;  // by the drains since the record was last cleared
        hooks.trace = [&](const TracedBytes& bytes) {
            if (bytes.kind == LinkTrace::Drained)
                drained += bytes.bytes;
        };
        ReaderSession session(*store, std::move(hooks));
        WindowFrame ops(host, session, *store);
        session.UseStoredPort();
        SerialLink& link = session.Link();

        for (const int delayUs : {100, 300, 800}) {
            SCOPED_TRACE(std::string(pace ? "paced, " : "unpaced, ") + std::to_string(delayUs) +
                         " us");
            Fault trailing;
            trailing.kind = Fault::Kind::BytesAfter;
            trailing.delayUs = delayUs;
            // The first stray frame went out well inside the quiet time that follows the answer,
            // and reached the tool in time for the drain before the next request to take it.
            const auto onTime = [&](std::string_view answer) {
                const auto late = reader.StrayLateness();
                return !late.empty() && late.front().count() < (1000 - delayUs) / 2 &&
                       drained.find(sim::TrailingFrame(answer)) != std::string::npos;
            };
            // Lets the stray frames of earlier answers go out, then starts a fresh record.
            const auto freshRecord = [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                reader.ClearCommands();
                drained.clear();
            };
            reader.SetFault(trailing);
            int linksCounted = 0;
            int readsCounted = 0;
            for (int attempt = 0; attempt < 20 && (linksCounted < 2 || readsCounted < 2);
                 ++attempt) {
                freshRecord();
                ops.Run(Operation::Link);
                if (onTime("SSIM00150")) {
                    ++linksCounted;
                    EXPECT_EQ(host.lines, (std::vector<std::string>{
                                              "Link Device COM Port = [ 1 ]",
                                              "Link Device COM Port = [ 1 ] ..... OK",
                                              "Reader S/N = [ SIM00150 ] ..... OK",
                                              "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK"}));
                }

                // A write, and the read that follows it at once.
                const std::int32_t value = 1000 + attempt;
                freshRecord();
                ASSERT_TRUE(link.TransactFrame(
                    BuildValueCommand(ValueCommand::Write, key, address, IntToHex(value, 8))));
                const bool exchanged =
                    link.TransactFrame(BuildValueCommand(ValueCommand::Read, key, address, ""));
                const ValueExamination exam =
                    ExamineValueResponse(exchanged, link.ResponseText(), link.RxLength());
                if (!onTime("K00" + IntToHex(value, 8)))
                    continue;
                ++readsCounted;
                EXPECT_EQ(exam.check, ResponseCheck::Ok) << link.ResponseText();
                EXPECT_EQ(exam.value, value) << link.ResponseText();
                EXPECT_EQ(ValueOf(reader.Card(), BlockAddress(1, 1)), value);
            }
            EXPECT_GE(linksCounted, 1) << "no stray frame was drained before the next request";
            EXPECT_GE(readsCounted, 1) << "no stray frame was drained before the next request";
        }
    }
}

// A reader that answers "S" but never "V": the link succeeds without a version line (the window's
// frame, and the command line as a program), and the operations after it run as always.
TEST(FaultMatrixNoVersion, TheLinkSucceedsWithoutTheVersionLine) {
    test::FakeReader reader([](const std::string& command) {
        return command == "V" ? std::optional<test::FakeReader::Reply>(test::FakeReader::Reply{})
                              : std::nullopt;
    });
    ASSERT_TRUE(reader.ok());
    TempConfig config;
    config.MapCom1(reader.Path());
    const auto store = CreateSettingsStore();
    ReaderSession session(*store);
    RecordingHost host;
    WindowFrame ops(host, session, *store);
    session.UsePort(1);
    const OperationOutcome linked = ops.Run(Operation::Link);
    EXPECT_TRUE(linked.succeeded);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Link Device COM Port = [ 1 ]",
                                                    "Link Device COM Port = [ 1 ] ..... OK",
                                                    "Reader S/N = [ SIM00150 ] ..... OK"}));
    EXPECT_EQ(host.beeps.back(), kBeepSuccessHz);
    host.readValue.clear();
    EXPECT_TRUE(ops.Run(Operation::Read).succeeded);
    EXPECT_EQ(host.lines, std::vector<std::string>{"Value = [ 0 ] ..... OK"});
    session.Close();

#ifdef TORVEN_CLI
    const test::ProcessResult cli =
        test::RunProcess({TORVEN_CLI, "--device", reader.Path(), "link"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.out, "Link Device = [ " + reader.Path() + " ]\nLink Device = [ " +
                           reader.Path() + " ] ..... OK\nReader S/N = [ SIM00150 ] ..... OK\n");
#endif
}

// Where the reader refuses a command, the card is left exactly as it was.
TEST_F(FaultMatrix, RefusedCommandsLeaveTheCardUnchanged) {
    ASSERT_TRUE(ops_->Run(Operation::Link).succeeded);
    struct Row {
        const char* name;
        Field entry;
        const char* text;
        Op op;
        const char* reason;
    };
    const Row rows[] = {
        {"wrong key A", Field::KeyA, "000000000000", Op::Write, "status 02"},
        {"short key A", Field::KeyA, "3C9E51", Op::Increment, "status 07"},
        {"key A not hex", Field::KeyA, "3C9E51D7B28Z", Op::Decrement, "status 07"},
        {"block beyond the sector", Field::Block, "15", Op::Decrement, "status 06"},
        {"manufacturer block", Field::Sector, "00", Op::Increment, "status 03"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingHost fresh;
        host_.entries = fresh.entries;
        host_.entries[row.entry] = row.text;
        if (row.entry == Field::Sector)
            host_.entries[Field::Block] = "00";
        const auto before = reader_->Card();
        const OperationOutcome outcome = RunOp(*ops_, row.op);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(host_.lines, std::vector<std::string>{"Error!"});
        EXPECT_EQ(record_.reason, row.reason);
        EXPECT_TRUE(reader_->Card() == before);
    }
    reader_->SetCardPresent(false);
    const auto before = reader_->Card();
    host_.entries = RecordingHost().entries;
    EXPECT_FALSE(ops_->Run(Operation::Write).succeeded);
    EXPECT_EQ(record_.reason, "status 01");
    EXPECT_TRUE(reader_->Card() == before);
}

// Why an operation failed, beyond "Error!": what the tool refused, which entry is not a number,
// and a trailer whose read-back differs from what was written (access bits that key A may not
// change: the card keeps its own, and answers "00").
TEST_F(FaultMatrix, TheRecordSaysWhy) {
    ASSERT_TRUE(ops_->Run(Operation::Link).succeeded);
    struct Row {
        const char* name;
        Field entry;
        const char* text;
        Op op;
        OperationFailure failure;
        const char* reason;
    };
    const Row rows[] = {
        {"value write to a trailer", Field::Block, "03", Op::Write, OperationFailure::Refused,
         "Block 03 of sector 01 is the sector trailer: value write refused"},
        {"malformed new key", Field::NewKeyA, "12345", Op::Key, OperationFailure::Refused,
         "New key A must be 12 hexadecimal digits"},
        {"entry not a number", Field::IncValue, "abc", Op::Increment, OperationFailure::Entry,
         "Increment Value: 'abc' is not a valid integer value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_.entries = RecordingHost().entries;
        host_.entries[row.entry] = row.text;
        EXPECT_FALSE(RunOp(*ops_, row.op).succeeded);
        EXPECT_EQ(record_.failure, row.failure);
        EXPECT_EQ(record_.reason, row.reason);
    }

    // Sector 1's trailer with access bits FF 0F 00: key A may write the keys, not the bits.
    sim::MifareCard card = reader_->Card();
    card.SetAccessBits(1, {0xFF, 0x0F, 0x00});
    reader_->SetCard(card);
    host_.entries = RecordingHost().entries;
    EXPECT_FALSE(ops_->Run(Operation::WriteKey).succeeded);
    EXPECT_EQ(host_.lines, std::vector<std::string>{"Error!"});
    EXPECT_EQ(record_.failure, OperationFailure::Reader);
    EXPECT_EQ(record_.reason, "key not written back");
}

// The reader is unplugged while an answer is awaited, then comes back: the exchange fails within
// the idle rule, and the next operation opens the port afresh and succeeds.
TEST_F(FaultMatrix, UnpluggedDuringAnExchangeThenBack) {
    ASSERT_TRUE(ops_->Run(Operation::Link).succeeded);
    Fault silence;
    silence.kind = Fault::Kind::Silence;
    reader_->SetFault(silence);
    bool unplugged = false;
    host_.onMessages = [&] {
        if (!unplugged && host_.messageRounds > 5) {
            unplugged = true;
            reader_->Unplug();
        }
    };
    const auto start = Clock::now();
    EXPECT_FALSE(ops_->Run(Operation::Read).succeeded);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              2000);
    EXPECT_TRUE(unplugged);
    EXPECT_EQ(host_.lines, std::vector<std::string>{"Error!"});
    EXPECT_EQ(link_->LastPortError(), PortError::DeviceLost);
    EXPECT_EQ(record_.reason, "device lost");

    host_.onMessages = nullptr;
    reader_->SetFault({});
    ASSERT_TRUE(reader_->Replug());
    EXPECT_TRUE(ops_->Run(Operation::Read).succeeded);
    EXPECT_EQ(host_.lines, std::vector<std::string>{"Value = [ 0 ] ..... OK"});
}

// The port is held by another program: every operation reports its own port-failure line,
// also when run as root.
TEST_F(FaultMatrix, PortHeldByAnotherProgram) {
    SerialLink other;  // a second instance of the tool on the same device
    other.Hooks().devicePath = [this](int n) { return store_->DevicePath(n); };
    ASSERT_TRUE(other.OpenCommPort(1, kLineSettings));
    const std::pair<Op, std::string> rows[] = {
        {Op::Link, "Error!"},
        {Op::Read, "Open COM Port = [ 1 ] ..... Err"},
        {Op::Write, "Open COM Port = [ 1 ] ..... Err"},
        {Op::Key, "Open COM Port [ 1 ] Error!"},
    };
    for (const auto& [op, line] : rows) {
        SCOPED_TRACE(Name(op));
        EXPECT_FALSE(RunOp(*ops_, op).succeeded);
        EXPECT_EQ(host_.lines, std::vector<std::string>{line});
        EXPECT_EQ(link_->LastPortError(), PortError::Busy);
        // The port error's name and the system's message.
        EXPECT_TRUE(record_.reason.starts_with("in use by another program: ")) << record_.reason;
        EXPECT_NE(record_.reason.find(store_->DevicePath(1)), std::string::npos) << record_.reason;
    }
    other.CloseCommPort();
    EXPECT_TRUE(ops_->Run(Operation::Link).succeeded);
}

// The mapped device is missing, a plain file or a directory.
TEST_F(FaultMatrix, MappedDeviceIsNotASerialPort) {
    const fs::path file = config_.root() / "plain-file";
    std::ofstream(file) << "x";
    const std::pair<fs::path, PortError> rows[] = {
        {config_.root() / "missing", PortError::NotFound},
        {file, PortError::NotATerminal},
        {config_.root(), PortError::NotATerminal},
    };
    for (const auto& [path, error] : rows) {
        SCOPED_TRACE(path.string());
        config_.MapCom1(path.string());
        EXPECT_FALSE(ops_->Run(Operation::Link).succeeded);
        EXPECT_EQ(host_.lines, std::vector<std::string>{"Error!"});
        EXPECT_EQ(link_->LastPortError(), error);
        EXPECT_FALSE(ops_->Run(Operation::Read).succeeded);
        EXPECT_EQ(host_.lines, std::vector<std::string>{"Open COM Port = [ 1 ] ..... Err"});
    }
}

// Bytes of heap in use right now.
std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// A millisecond clock for the link that starts now and runs `speed` times as fast as the line.
MillisecondClock FastClock(int speed) {
    const auto origin = Clock::now();
    return [origin, speed] {
        return static_cast<std::uint32_t>(
            speed *
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count());
    };
}

// Noise without pause and an endless trickle (a start byte each time): the exchange ends at its
// bounds (4096 bytes without a frame; 15 s of the link's clock without one), memory stays bounded
// and pending messages keep being processed. The link's clock runs 4 times as fast as the line
// here (a byte every 20 ms is one every 80 ms to the link), so the time bound comes after 3.75 s.
TEST(FaultMatrixWire, NoiseFloodAndTrickle) {
    constexpr int kSpeed = 4;
    struct Row {
        const char* name;
        std::chrono::milliseconds every;  // between the line's sends; zero: without pause
        std::string bytes;                // each send
        ExchangeFailure failure;
    };
    // Noise, a CR every 4 KiB and no 0x02; made before the heap is measured.
    std::string noise(64 * 1024, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>('A' + i % 26);
    for (std::size_t i = 0; i < noise.size(); i += 4096) noise[i] = '\r';
    const Row rows[] = {
        {"noise without pause", std::chrono::milliseconds(0), noise,
         ExchangeFailure::NoFrameInBytes},
        {"a start byte every 20 ms", std::chrono::milliseconds(20), "\x02",
         ExchangeFailure::NoFrameInTime},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::PtyPeer peer;
        ASSERT_TRUE(peer.ok());
        RecordingHost host;
        std::size_t peakHeap = 0;
        LinkHooks hooks;
        hooks.clock = FastClock(kSpeed);
        hooks.devicePath = [&](int) { return peer.path(); };
        hooks.processMessages = [&] {
            host.ProcessMessages();
            peakHeap = std::max(peakHeap, HeapInUse());
        };
        SerialLink link(std::move(hooks));
        ASSERT_TRUE(link.OpenCommPort(1, kLineSettings));

        std::atomic<bool> stop{false};
        std::thread line([&] {
            peer.Receive(5);
            const auto start = Clock::now();
            for (int i = 1; !stop; ++i) {
                peer.TrySend(row.bytes);
                std::this_thread::sleep_until(start + row.every * i);
            }
        });
        const std::size_t heapBefore = HeapInUse();
        const std::uint32_t start = link.Hooks().clock();
        EXPECT_FALSE(link.TransactFrame("S"));
        const std::uint32_t elapsed = link.Hooks().clock() - start;
        stop = true;
        line.join();
        EXPECT_EQ(link.LastExchangeFailure(), row.failure);
        EXPECT_LT(link.RxLength(), static_cast<int>(SerialLink::kBufferSize));
        EXPECT_EQ(link.ResponseText(), "");
        // The link holds none of the line's bytes: its buffer is fixed.
        EXPECT_LT(peakHeap - std::min(peakHeap, heapBefore), 64u * 1024u);
        if (row.failure == ExchangeFailure::NoFrameInTime) {
            EXPECT_GT(elapsed, SerialLink::kAnswerTimeLimitMs);
            // Pending messages were processed all along (about once a millisecond).
            EXPECT_GT(host.messageRounds, 1000);
        }
    }
}

// A reader whose line never stops sending after a request holds no operation: every operation
// ends with "Error!" and the low beep, and its record says which bound ended it, in the words the
// command line and the windows' tooltip use. The trickle runs on a link clock 4 times as fast as
// the line, as above.
TEST(FaultMatrixWire, ALineThatNeverStopsSendingEndsEveryOperation) {
    constexpr int kSpeed = 4;
    struct Row {
        const char* name;
        std::chrono::microseconds every;
        std::vector<Operation> operations;
        const char* reason;
    };
    const Row rows[] = {
        {"noise without pause",
         std::chrono::microseconds(0),
         {Operation::Link, Operation::Read, Operation::Write, Operation::Increment,
          Operation::Decrement, Operation::WriteKey},
         "no frame in 4096 bytes"},
        {"a byte every 20 ms",
         std::chrono::milliseconds(20),
         {Operation::Read},
         "no frame in 15000 ms"},
    };
    for (const Row& row : rows) {
        for (const Operation operation : row.operations) {
            SCOPED_TRACE(std::string(row.name) + " / " + std::string(RowOf(operation).name));
            test::FakeReader reader([&row](const std::string&) {
                return std::optional<test::FakeReader::Reply>({"", "n", row.every});
            });
            ASSERT_TRUE(reader.ok());
            TempConfig config;
            config.MapCom1(reader.Path());
            const auto store = CreateSettingsStore();
            LinkHooks link;
            link.clock = FastClock(kSpeed);
            ReaderSession session(*store, {}, std::move(link));
            RecordingHost host;
            WindowFrame ops(host, session, *store);
            session.UseStoredPort();
            OperationRecord record;
            ops.SetRecordListener([&](const OperationRecord& r) { record = r; });

            EXPECT_FALSE(ops.Run(operation).succeeded);
            EXPECT_EQ(host.lines.back(), "Error!");
            EXPECT_EQ(host.beeps, std::vector<unsigned>{kBeepFailureHz});
            EXPECT_EQ(record.failure, OperationFailure::Reader);
            EXPECT_EQ(record.reason, row.reason);
            EXPECT_EQ(FailureSentence(record), std::string("the reader sent ") + row.reason);
            EXPECT_EQ(host.reasons[static_cast<int>(host.lines.size()) - 1],
                      std::string("the reader sent ") + row.reason);
        }
    }
}

// Settings that are missing, unreadable, truncated or garbage: the defaults, no crash, and
// nothing written outside the settings file.
TEST(FaultMatrixSettings, BrokenSettingsGiveTheDefaults) {
    struct Row {
        const char* name;
        std::function<void(const TempConfig&)> make;
        std::int32_t port;
        bool saves;  // whether a later save is stored (a file that cannot be parsed is kept as it
                     // is)
    };
    const Row rows[] = {
        {"no folder", [](const TempConfig&) {}, 1, true},
        {"empty file", [](const TempConfig& c) { c.Write(""); }, 1, true},
        {"garbage", [](const TempConfig& c) { c.Write(std::string("\x00\xff\x02[[[=\n\x01", 10)); },
         1, true},
        {"truncated", [](const TempConfig& c) { c.Write("[General]\nScanCommNo=1"); }, 1, true},
        {"cut in a section", [](const TempConfig& c) { c.Write("ScanCommNo=4\n[Por"); }, 1, true},
        {"out of range", [](const TempConfig& c) { c.Write("ScanCommNo=99999999999\n"); }, 1, true},
        {"not a number", [](const TempConfig& c) { c.Write("ScanCommNo=COM3\n"); }, 1, true},
        {"negative", [](const TempConfig& c) { c.Write("ScanCommNo=-7\n"); }, -7, true},
        {"file is a folder", [](const TempConfig& c) { fs::create_directories(c.file()); }, 1,
         false},
        {"folder is a file",
         [](const TempConfig& c) {
             fs::create_directories(c.file().parent_path().parent_path());
             std::ofstream(c.file().parent_path()) << "x";
         },
         1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempConfig config;
        row.make(config);
        auto store = CreateSettingsStore();
        EXPECT_EQ(store->LoadCommPort(), row.port);
        EXPECT_EQ(store->KeyA(), kDefaultKey);
        EXPECT_EQ(store->DevicePath(3), DefaultDevicePath(3));
        store->SaveCommPort(5);
        // Whatever was there, only the settings file itself (and its temporary save) may appear.
        for (const auto& entry : fs::recursive_directory_iterator(config.configHome())) {
            const fs::path p = entry.path();
            const bool own = p == config.file() || p == config.file().parent_path() ||
                             p.string().starts_with(config.file().string());
            EXPECT_TRUE(own) << p;
        }
        EXPECT_EQ(CreateSettingsStore()->LoadCommPort(), row.saves ? 5 : row.port);
    }
}

}  // namespace
}  // namespace torven
