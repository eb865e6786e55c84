// The command line, run as a program against the simulated reader on a real pseudo-terminal, with
// the settings in a temporary configuration folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session/settings_store.h"
#include "reader/card_layout.h"
#include "serial/network_device.h"
#include "sim/card.h"
#include "sim/fault.h"
#include "sim/simulated_reader.h"
#include "support/cli_command_table.h"
#include "support/fake_reader.h"
#include "support/journaled_record.h"
#include "support/pty_peer.h"
#include "support/run_process.h"
#include "support/temp_config.h"

namespace torven {
namespace {

using test::ProcessResult;
using Lines = std::vector<std::string>;

constexpr auto& kKey = test::kCliKey;

const Lines kLinkLines = test::LinkLines("1");

// No key, nor its first four digits in hex as a trace shows bytes, appears in `text`.
void ExpectNoKey(const std::string& text, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        std::string hex;
        char two[4];
        for (const char c : key.substr(0, 4)) {
            std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(c));
            hex += two;
        }
        EXPECT_EQ(text.find(key), std::string::npos) << key;
        EXPECT_EQ(text.find(hex), std::string::npos) << key << "\n" << text;
    }
}

class Cli : public testing::Test {
  protected:
    void SetUp() override { StartReader({}); }

    void StartReader(sim::ReaderOptions options) {
        reader_.reset();
        options.linkPath = Root() + "/reader";
        reader_ = std::make_unique<sim::SimulatedReader>(options);
        std::string error;
        ASSERT_TRUE(reader_->Start(&error)) << error;
        config_.WriteUser(QByteArray("[Ports]\nCOM1=") + QByteArray::fromStdString(Link()) + "\n");
    }

    std::string Root() const { return config_.Root().toStdString(); }
    std::string Link() const { return Root() + "/reader"; }

    static ProcessResult Run(
        Lines args, const std::string& input = {},
        const std::function<void(pid_t)>& whileRunning = {},
        const std::function<void(pid_t, const ProcessResult&)>& onOutput = {}) {
        args.insert(args.begin(), TORVEN_CLI);
        return test::RunProcess(args, input, whileRunning, onOutput);
    }

    std::int32_t CardValue(int sector, int block) const {
        return sim::DecodeValueBlock(reader_->Card().RawBlock(BlockAddress(sector, block)))
            .value_or(INT32_MIN);
    }

    test::TempConfig config_;
    std::unique_ptr<sim::SimulatedReader> reader_;
};

// Every command and every exit status (the table the Windows test shares), natively: the link
// names COM1, which maps to the reader, and the commands after it use the port of the last link;
// then --device, which excludes --port and stores nothing.
TEST_F(Cli, CommandsAndExitStatuses) {
    test::CliPorts ports;
    ports.link = {"--port", "1"};
    ports.number = "1";
    ports.missing = {"--port", "9"};
    ports.missingNumber = "9";
    ports.missingName = "COM9 (/dev/ttyS8)";
    std::vector<test::CliRow> rows = test::CliCommandRows(ports);
    rows.push_back(
        {{"--port", "1", "--device", Link(), "link"},
         2,
         {},
         test::Exactly("--port excludes --device\nRun with --help for more information.\n")});
    rows.push_back({{"--device", Link(), "read", "--sector", "32", "--block", "1"},
                    0,
                    {"Value = [ -1 ] ..... OK"},
                    test::Exactly("")});
    // With --device, the lines about the port name the device.
    rows.push_back(
        {{"--device", Link(), "link"},
         0,
         {"Link Device = [ " + Link() + " ]", "Link Device = [ " + Link() + " ] ..... OK",
          "Reader S/N = [ SIM00150 ] ..... OK", "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK"},
         test::Exactly("")});
    const std::string gone = Root() + "/gone";
    rows.push_back(
        {{"--device", gone, "read", "--sector", "1", "--block", "1"},
         3,
         {"Open Device = [ " + gone + " ] ..... Err"},
         test::Exactly("torven-m1-cli: " + gone +
                       " cannot be opened: no such device (No such file or directory)\n")});
    rows.push_back({{"--device", gone, "write-key", "--sector", "1", "--new-key", kKey},
                    3,
                    {"Open Device [ " + gone + " ] Error!"},
                    test::Containing(gone + " cannot be opened")});
    test::ExpectCliRows(rows, [](const Lines& args) { return Run(args); });
    EXPECT_EQ(CardValue(32, 1), -1);
    // The link stored its port as the window does; --device stores nothing.
    EXPECT_EQ(CreateSettingsStore()->LoadCommPort(), 1);
}

TEST_F(Cli, HelpAndVersion) {
    const ProcessResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"link", "write-key", "batch", "ports", "--json", "--trace",
                             "3 the port could not be opened", "4 refused to protect the card"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const ProcessResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "torven-m1-cli " TORVEN_VERSION "\n");
}

// The record of an operation, the one every front end hands to its journal: --json prints it, one
// object per operation, and --journal appends the same line; every field, and no key anywhere.
TEST_F(Cli, JsonLinesAndJournal) {
    const std::string journal = Root() + "/journal.jsonl";
    const Lines json = {"--json", "--journal", journal, "--port", "1"};
    const auto run = [&](Lines args) {
        args.insert(args.begin(), json.begin(), json.end());
        return Run(args);
    };
    const ProcessResult results[] = {
        run({"write", "--sector", "2", "--block", "1", "--value", "$7F"}),
        run({"read", "--sector", "2", "--block", "1"}),
        run({"write-key", "--sector", "2", "--new-key", "0123456789AB"}),
        run({"read", "--sector", "2", "--block", "1"}),  // with the old key now: refused
        run({"write", "--sector", "2", "--block", "1", "--value", "1x"}),
    };
    Lines printed;
    for (const ProcessResult& r : results) {
        const Lines lines = test::OutputLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
        printed.push_back(lines[0]);
    }
    std::ifstream file(journal);
    Lines journaled;
    for (std::string line; std::getline(file, line);) journaled.push_back(line);
    EXPECT_EQ(journaled, printed);
    struct stat st {};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    std::vector<nlohmann::json> records;
    for (const std::string& line : printed) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        EXPECT_EQ(line.find("0123456789AB"), std::string::npos) << line;
        records.push_back(nlohmann::json::parse(line));
        const auto& r = records.back();
        EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(), isoTime)) << line;
        EXPECT_EQ(r["port"], 1);
        EXPECT_EQ(r["device"], Link());
        EXPECT_EQ(r["sector"], 2);
        EXPECT_GE(r["ms"].get<double>(), 0.0);
    }
    EXPECT_EQ(records[0]["op"], "write");
    EXPECT_EQ(records[0]["operand"], 127);
    EXPECT_EQ(records[0]["value"], 127);
    EXPECT_EQ(records[0]["ok"], true);
    EXPECT_EQ(records[0]["exit"], 0);
    EXPECT_TRUE(records[0]["reason"].is_null());
    EXPECT_EQ(records[0]["lines"], nlohmann::json::array({"Value = [ 127 ] ..... OK"}));
    EXPECT_EQ(records[1]["op"], "read");
    EXPECT_EQ(records[1]["value"], 127);
    EXPECT_TRUE(records[1]["operand"].is_null());
    EXPECT_EQ(records[2]["op"], "write-key");
    EXPECT_TRUE(records[2]["block"].is_null());
    EXPECT_EQ(records[2]["lines"],
              nlohmann::json::array({"Write Key Data = [ ************ ] ..... OK"}));
    EXPECT_EQ(records[3]["ok"], false);
    EXPECT_EQ(records[3]["exit"], 1);
    EXPECT_EQ(records[3]["reason"], "status 02");  // the old key: authentication failed
    EXPECT_TRUE(records[3]["value"].is_null());
    EXPECT_EQ(records[4]["exit"], 2);
    EXPECT_EQ(records[4]["reason"], "Write Value: '1x' is not a valid integer value");
    EXPECT_EQ(records[4]["lines"], nlohmann::json::array());
    EXPECT_EQ(records[4]["message"], "'1x' is not a valid integer value.");
    EXPECT_EQ(results[4].status, 2);

    // A journal that cannot be written leaves the operation and its exit status as they are.
    const ProcessResult unwritten =
        Run({"--journal", Root() + "/no-such-folder/journal", "--port", "1", "read", "--sector",
             "2", "--block", "1", "--key", "0123456789AB"});
    EXPECT_EQ(unwritten.status, 0);
    EXPECT_EQ(unwritten.out, "Value = [ 127 ] ..... OK\n");
    EXPECT_NE(unwritten.err.find("journal not written"), std::string::npos) << unwritten.err;
}

// A batch stops at its first failing line, or goes on with --keep-going; its exit status is the
// first failure's, and it ends with the count on standard error.
TEST_F(Cli, Batch) {
    const std::string file = Root() + "/tray.txt";
    std::ofstream(file) << "# the first card of the tray\n"
                           "link\n"
                           "\n"
                           "write --sector 1 --block 1 --value 10\n"
                           "read --sector 1 --block 1 --key 000000000000\n"
                           "inc --sector 1 --block 1 --value 5\n";
    struct Row {
        Lines args;
        int status;
        Lines out;
        std::string err;  // exactly: every failure names its line, then the summary
        std::int32_t card;
    };
    // A reader's refusal (1), then a value that is not a number (2).
    const std::string twoFailures = Root() + "/two-failures.txt";
    std::ofstream(twoFailures) << "read --sector 1 --block 1 --key 000000000000\n"
                                  "write --sector 1 --block 1 --value x\n";
    Lines stopped = kLinkLines;
    stopped.insert(stopped.end(), {"Value = [ 10 ] ..... OK", "Error!"});
    Lines wentOn = stopped;
    wentOn.push_back("Value = [ 15 ] ..... OK");
    const std::string refused = "torven-m1-cli: batch line 5: the reader answered status 02\n";
    const Row rows[] = {
        {{"batch", file}, 1, stopped, refused + "2 ok, 1 failed\n", 10},
        {{"batch", "--keep-going", file}, 1, wentOn, refused + "3 ok, 1 failed\n", 15},
        {{"batch", "--keep-going", twoFailures},
         1,
         {"Error!"},
         "torven-m1-cli: batch line 1: the reader answered status 02\n"
         "torven-m1-cli: batch line 2: 'x' is not a valid integer value.\n0 ok, 2 failed\n",
         15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.size());
        const ProcessResult r = Run(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(test::OutputLines(r.out), row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(CardValue(1, 1), row.card);
    }

    // From standard input; a line that is not a command is a usage error of its own, a mistyped
    // command named with the commands a batch takes.
    const ProcessResult fromInput =
        Run({"batch", "--keep-going", "-"},
            "read --sector 1 --block 1\nread --sector 1\nreed --sector 1 --block 1\n"
            "read --sector 1 --block 1 --key 3C9E\n");
    EXPECT_EQ(fromInput.status, 2);
    EXPECT_EQ(test::OutputLines(fromInput.out),
              (Lines{"Value = [ 15 ] ..... OK", "Key A must be 12 hexadecimal digits"}));
    EXPECT_EQ(fromInput.err,
              "torven-m1-cli: batch line 2: --block is required\n"
              "torven-m1-cli: batch line 3: unknown command 'reed' (commands: link, read, write, "
              "inc, dec, write-key)\n"
              "torven-m1-cli: batch line 4: Key A must be 12 hexadecimal digits\n"
              "1 ok, 3 failed\n");

    EXPECT_EQ(Run({"batch", Root() + "/no-such-file"}).status, 2);

    // A file without line ends is never kept whole: its first line is refused as too long.
    const ProcessResult endless = Run({"batch", "/dev/zero"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_EQ(endless.err,
              "torven-m1-cli: batch line 1: longer than 4096 characters\n0 ok, 1 failed\n");
    const ProcessResult endlessKey =
        Run({"read", "--sector", "1", "--block", "1", "--key", "@/dev/zero"});
    EXPECT_EQ(endlessKey.status, 2);
    EXPECT_EQ(endlessKey.err,
              "torven-m1-cli: cannot read a key from /dev/zero: its first line is longer than 256 "
              "characters\n");
}

// The trace shows every frame, in hex and as text, with every key masked: key A in the request,
// the new key A and key B of a trailer write, and key B read back in its answer.
TEST_F(Cli, TraceMasksEveryKey) {
    const ProcessResult write =
        Run({"--trace", "--port", "1", "write-key", "--sector", "3", "--new-key", "112233445566"});
    ASSERT_EQ(write.status, 0) << write.err;
    const ProcessResult read = Run({"--trace", "--port", "1", "read", "--sector", "3", "--block",
                                    "0", "--key", "112233445566"});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string trace = write.err + read.err;
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3}Z (->|<-) ([0-9A-F*]{2} )+ \|.*\|)");
    const Lines lines = test::OutputLines(trace);
    ASSERT_EQ(lines.size(), 4u) << trace;
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_NE(lines[0].find("|.I60************0F************FF0780AA**************.|"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("|.I00************FF0780AA**************.|"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("|.J60************0C**.|"), std::string::npos) << lines[2];
    ExpectNoKey(trace + write.out, {kKey, "112233445566"});
}

// A line that sends every request back (a half-duplex adapter, a loopback plug, an echoing server):
// the keys are masked in what comes back as in what went out, whether a reader answers after the
// echo (a batch that succeeds) or nothing but the echo comes (every command fails).
TEST_F(Cli, TraceMasksTheKeysAnEchoingLineSendsBack) {
    config_.WriteUser(QByteArray("[Ports]\nCOM1=") + QByteArray::fromStdString(Link()) +
                      "\n[Keys]\nKeyB=5D6E7F8091A2\n");
    reader_->SetFault(*sim::ParseFault("echo"));
    const std::string batch =
        "link\nwrite-key --sector 3 --new-key 112233445566\n"
        "read --sector 3 --block 0 --key 112233445566\n"
        "write-key --sector 3 --key 112233445566 --new-key " +
        std::string(kKey) + "\nread --sector 3 --block 0\n";
    const ProcessResult echoed = Run({"--trace", "--port", "1", "batch"}, batch);
    EXPECT_EQ(echoed.status, 0) << echoed.err;
    EXPECT_NE(echoed.err.find("\n5 ok, 0 failed\n"), std::string::npos) << echoed.err;
    EXPECT_NE(echoed.err.find("<- skipped 01 49 36 30 ** "), std::string::npos) << echoed.err;
    ExpectNoKey(echoed.err + echoed.out, {kKey, "112233445566", "5D6E7F8091A2"});

    // Nothing but the echo: a line looped back on itself.
    test::PtyPeer loop;
    ASSERT_TRUE(loop.ok());
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done) loop.Send(loop.Receive(1, 20));
    });
    const ProcessResult read = Run({"--device", loop.path(), "--trace", "read", "--sector", "1",
                                    "--block", "1", "--key", "A1B2C3D4E5F6"});
    const ProcessResult key = Run({"--device", loop.path(), "--trace", "write-key", "--sector", "1",
                                   "--new-key", "112233445566"});
    done = true;
    echo.join();
    EXPECT_EQ(read.status, 1) << read.err;
    EXPECT_EQ(key.status, 1) << key.err;
    EXPECT_NE(read.err.find("<- incomplete 01 4A 36 30 ** "), std::string::npos) << read.err;
    ExpectNoKey(read.err + key.err, {"A1B2C3D4E5F6", "112233445566", kKey, "5D6E7F8091A2"});
}

// An answer that comes too slowly for its own wait (a byte every 380 ms, the idle limit is 300 ms)
// is traced a byte or so at a time, as incomplete or drained bytes of the commands that follow it
// in a batch: key B read back in the trailer write's answer is masked all the same.
TEST_F(Cli, TraceMasksTheKeysOfALateAnswer) {
    config_.WriteUser(QByteArray("[Ports]\nCOM1=") + QByteArray::fromStdString(Link()) +
                      "\n[Keys]\nKeyB=5D6E7F8091A2\n");
    sim::Fault slow;
    slow.kind = sim::Fault::Kind::SplitFrame;
    slow.gapMs = 380;
    reader_->SetFault(slow);
    // Each read waits at least 300 ms: 55 of them outlast the 39 bytes of the answer.
    std::string batch = "write-key --sector 3 --new-key 112233445566\n";
    for (int i = 0; i < 55; ++i) batch += "read --sector 3 --block 0 --key 112233445566\n";
    const ProcessResult r = Run({"--trace", "--port", "1", "batch", "--keep-going"}, batch);
    EXPECT_EQ(r.status, 1) << r.err;

    // The bytes received, in order, as the trace shows them.
    const std::regex received(
        R"(\d\d:\d\d:\d\d\.\d{3}Z <-(?: drained| incomplete| skipped)? ((?:[0-9A-F*]{2} )+) \|.*)");
    std::vector<std::string> bytes;
    int lines = 0;
    for (const std::string& line : test::OutputLines(r.err)) {
        std::smatch m;
        if (!std::regex_match(line, m, received))
            continue;
        ++lines;
        std::istringstream hex(m[1]);
        for (std::string byte; hex >> byte;) bytes.push_back(byte);
    }
    EXPECT_GT(lines, 30) << "the answer did not come a byte or so at a time";
    std::vector<std::string> expected = {"02", "49", "30", "30"};
    expected.insert(expected.end(), 12, "**");
    for (const char c : std::string("FF0780AA")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
        expected.push_back(two);
    }
    expected.insert(expected.end(), 14, "**");
    const auto start =
        std::search(bytes.begin(), bytes.end(), expected.begin(), expected.begin() + 2);
    ASSERT_NE(start, bytes.end()) << r.err;
    const auto end = start + static_cast<long>(expected.size());
    ASSERT_LT(end, bytes.end()) << r.err;
    EXPECT_EQ(std::vector<std::string>(start, end), expected) << r.err;
    // Its end byte, unless the next answer's start byte followed it within the same wait (the link
    // then traces the frame from that start byte on).
    EXPECT_TRUE(*end == "0D" || *end == "02") << *end;
}

// After the status lines, standard error says in words why an operation failed: one sentence for
// each way the reader's answer or the device can fail, word for word.
TEST_F(Cli, WhyAnOperationFailed) {
    struct Row {
        const char* fault;  // the simulated reader's (sim::ParseFault)
        Lines command;
        Lines out;
        std::string err;
    };
    const Lines read = {"read", "--sector", "1", "--block", "1"};
    const Lines keyWrite = {"write-key", "--sector", "1", "--new-key", kKey};
    const Row rows[] = {
        {"silence", read, {"Error!"}, "the reader did not answer"},
        {"checksum", read, {"Error!"}, "the reader's answer has a bad checksum"},
        {"lowercase", read, {"Error!"}, "the reader's answer has a bad checksum"},
        {"length", read, {"Error!"}, "the reader's answer has length 16, expected 15"},
        {"length",
         {"link"},
         {"Link Device COM Port = [ 1 ]", "Error!"},
         "the reader's answer has length 14, expected 13"},
        {"length", keyWrite, {"Error!"}, "the reader's answer has length 40, expected 39"},
        {"status=03", read, {"Error!"}, "the reader answered status 03"},
        {"status=03", keyWrite, {"Error!"}, "the reader answered status 03"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + " " + row.command[0]);
        reader_->SetFault(*sim::ParseFault(row.fault));
        Lines args = {"--port", "1"};
        args.insert(args.end(), row.command.begin(), row.command.end());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::OutputLines(r.out), row.out);
        EXPECT_EQ(r.err, "torven-m1-cli: " + row.err + "\n");
    }
    reader_->SetFault({});

    // A trailer whose access bits key A may not write (FF 0F 00): the key goes in, the bits do not.
    sim::MifareCard card = reader_->Card();
    card.SetAccessBits(1, {0xFF, 0x0F, 0x00});
    reader_->SetCard(card);
    const ProcessResult notBack =
        Run({"--port", "1", "write-key", "--sector", "1", "--new-key", kKey});
    EXPECT_EQ(notBack.status, 1);
    EXPECT_EQ(notBack.out, "Error!\n");
    EXPECT_EQ(notBack.err, "torven-m1-cli: the trailer read back differs from the one written\n");

    // The reader unplugged while its answer is awaited.
    reader_->SetFault(*sim::ParseFault("silence"));
    reader_->ClearCommands();
    const ProcessResult lost =
        Run({"--port", "1", "read", "--sector", "1", "--block", "1"}, {}, [&](pid_t) {
            for (int i = 0; i < 500 && reader_->Commands().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            reader_->Unplug();
        });
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out, "Error!\n");
    EXPECT_EQ(lost.err, "torven-m1-cli: the device went away: Input/output error\n");
}

// ports lists COM1 to COM20 with their devices; ports map stores a mapping the window reads.
TEST_F(Cli, Ports) {
    test::PtyPeer adapter;
    ASSERT_TRUE(adapter.ok());
    EXPECT_EQ(Run({"ports", "map", "4", adapter.path()}).status, 0);
    EXPECT_EQ(CreateSettingsStore()->DevicePath(4), adapter.path());

    const ProcessResult list = Run({"ports"});
    EXPECT_EQ(list.status, 0);
    const Lines lines = test::OutputLines(list.out);
    ASSERT_GE(lines.size(), 22u) << list.out;
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("COM1 +" + Link() + " +present +\\(mapped\\)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[3],
                                 std::regex("COM4 +" + adapter.path() + " +present +\\(mapped\\)")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[19], std::regex("COM20 +/dev/ttyS19 +(present|absent)")))
        << lines[19];
    EXPECT_EQ(lines[21].rfind("Serial devices present:", 0), 0u) << lines[21];

    const auto json = nlohmann::json::parse(Run({"--json", "ports"}).out);
    ASSERT_EQ(json["ports"].size(), 20u);
    EXPECT_EQ(json["ports"][3]["device"], adapter.path());
    EXPECT_EQ(json["ports"][3]["present"], true);
    EXPECT_EQ(json["ports"][4]["mapped"], false);
    EXPECT_TRUE(json["devices"].is_array());

    const std::string missing = Root() + "/unplugged";
    const ProcessResult later = Run({"ports", "map", "5", missing});
    EXPECT_EQ(later.status, 0);
    EXPECT_NE(later.err.find("is not there now"), std::string::npos);
    for (const Lines& bad :
         {Lines{"ports", "map", "0", "/dev/ttyUSB0"}, Lines{"ports", "map", "256", "/dev/ttyUSB0"},
          Lines{"ports", "map", "4"}, Lines{"ports", "unmap", "0"}}) {
        EXPECT_EQ(Run(bad).status, 2) << bad.size();
    }
    // What --device refuses is never stored: the same reason for both.
    for (const std::string& name :
         {std::string("rfc217://localhost:4001"), std::string("rfc2217://127.0.0.1"),
          std::string("socket://user@reader:4001")}) {
        SCOPED_TRACE(name);
        const ProcessResult map = Run({"ports", "map", "4", name});
        const ProcessResult device = Run({"--device", name, "link"});
        EXPECT_EQ(map.status, 2);
        EXPECT_EQ(device.status, 2);
        EXPECT_EQ(map.out, "");
        EXPECT_EQ(device.out, "");
        const std::string reason = DeviceNameProblem(name);
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(map.err, "torven-m1-cli: ports map: " + name + ": " + reason + "\n");
        EXPECT_EQ(device.err, "torven-m1-cli: --device " + name + ": " + reason + "\n");
    }
    EXPECT_EQ(CreateSettingsStore()->DevicePath(4), adapter.path());

    // A COM port mapped beyond the window's twenty is listed too.
    EXPECT_EQ(Run({"ports", "map", "42", "socket://127.0.0.1:4000"}).status, 0);
    const Lines beyond = test::OutputLines(Run({"ports"}).out);
    ASSERT_GE(beyond.size(), 21u);
    EXPECT_TRUE(std::regex_match(
        beyond[20], std::regex("COM42 +socket://127\\.0\\.0\\.1:4000 +network +\\(mapped\\)")))
        << beyond[20];
    const auto listed = nlohmann::json::parse(Run({"--json", "ports"}).out);
    ASSERT_EQ(listed["ports"].size(), 21u);
    EXPECT_EQ(listed["ports"][20]["port"], 42);

    // ports unmap: COM4 is the platform's own again, for the window too.
    const ProcessResult unmapped = Run({"ports", "unmap", "4"});
    EXPECT_EQ(unmapped.status, 0) << unmapped.err;
    EXPECT_EQ(unmapped.out, "COM4 = /dev/ttyS3\n");
    EXPECT_EQ(CreateSettingsStore()->DevicePath(4), "/dev/ttyS3");
    EXPECT_EQ(CreateSettingsStore()->DevicePath(1), Link());
}

// The times of day (milliseconds, UTC) at which a trace shows requests going out.
std::vector<long long> RequestTimes(const std::string& trace) {
    std::vector<long long> times;
    const std::regex sent(R"((\d\d):(\d\d):(\d\d)\.(\d{3})Z -> .*)");
    for (const std::string& line : test::OutputLines(trace)) {
        std::smatch m;
        if (std::regex_match(line, m, sent)) {
            times.push_back(((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) *
                                1000 +
                            std::stoll(m[4]));
        }
    }
    return times;
}

// The time of day as the trace gives it.
long long MillisecondOfDay(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(time.time_since_epoch()).count() % (24 * 3600 * 1000);
}

// Standard error without the trace's lines.
std::string Untraced(const std::string& err) {
    const std::regex traceLine(R"(\d\d:\d\d:\d\d\.\d{3}Z (->|<-).*)");
    std::string rest;
    for (const std::string& line : test::OutputLines(err)) {
        if (!std::regex_match(line, traceLine))
            rest += line + "\n";
    }
    return rest;
}

std::vector<nlohmann::json> JournalRecords(const std::string& file) {
    std::vector<nlohmann::json> records;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
}

bool StillRunning(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// The terminal settings of a device, as far as a port changes them.
struct LineState {
    tcflag_t iflag, oflag, cflag, lflag;
    speed_t ispeed, ospeed;
    friend bool operator==(const LineState&, const LineState&) = default;
};
LineState StateOf(const termios& tio) {
    return {tio.c_iflag, tio.c_oflag,         tio.c_cflag,
            tio.c_lflag, ::cfgetispeed(&tio), ::cfgetospeed(&tio)};
}

// Ctrl-C ends the exchange under way at once, whatever names the port, and nothing is sent after
// it; an operation whose answer was complete and accepted before it is done. The status lines,
// the journal's record and the exit status agree, and the port has the settings it had before
// (here: a terminal at 9600 baud with canonical input and echo). Each case runs until the
// interrupt came where the case puts it, as the trace's times or the journal show (a loaded
// machine may hold the test or the program up).
TEST_F(Cli, Interrupt) {
    enum class When {
        AnswerAwaited,   // half a second in: the request is out, a slow answer is awaited
        PortOpened,      // as soon as the device is opened: in the settle wait before the request
        FirstResult,     // once the first result line is out: during its beep
        VersionAwaited,  // once the link's second request (the version) is out
    };
    struct Case {
        const char* name;
        When when;
        Lines args;
        std::string input;  // a batch's commands
        int status;
        Lines out;
        std::string err;               // standard error without the trace, exactly
        std::vector<int> recordExits;  // the "exit" of each record in the journal
    };
    const std::string read = "read --sector 1 --block 1\n";
    const std::string threeReads = Root() + "/three-reads.txt";
    std::ofstream(threeReads) << read << "# a comment\n" << read << read;
    const Case cases[] = {
        {"--device, answer awaited",
         When::AnswerAwaited,
         {"--trace", "--device", Link(), "read", "--sector", "1", "--block", "1"},
         {},
         130,
         {"Error!"},
         "torven-m1-cli: interrupted\n",
         {130}},
        {"--port, answer awaited",
         When::AnswerAwaited,
         {"--trace", "--port", "1", "read", "--sector", "1", "--block", "1"},
         {},
         130,
         {"Error!"},
         "torven-m1-cli: interrupted\n",
         {130}},
        {"key write, settle wait",
         When::PortOpened,
         {"--trace", "--port", "1", "write-key", "--sector", "4", "--new-key", "112233445566"},
         {},
         130,
         {"Error!"},
         "torven-m1-cli: interrupted\n",
         {130}},
        {"link, version awaited",
         When::VersionAwaited,
         {"--trace", "--port", "1", "link"},
         {},
         130,
         {"Link Device COM Port = [ 1 ]", "Link Device COM Port = [ 1 ] ..... OK",
          "Reader S/N = [ SIM00150 ] ..... OK", "Error!"},
         "torven-m1-cli: interrupted\n",
         {130}},
        {"batch, link's version awaited",
         When::VersionAwaited,
         {"--trace", "--port", "1", "batch"},
         "link\n" + read,
         130,
         {"Link Device COM Port = [ 1 ]", "Link Device COM Port = [ 1 ] ..... OK",
          "Reader S/N = [ SIM00150 ] ..... OK", "Error!"},
         "torven-m1-cli: interrupted\n0 ok, 1 failed; the lines after it were not read\n",
         {130}},
        {"read done before",
         When::FirstResult,
         {"--beep", "--device", Link(), "read", "--sector", "1", "--block", "1"},
         {},
         0,
         {"Value = [ 0 ] ..... OK"},
         "",
         {0}},
        {"batch, first read done before",
         When::FirstResult,
         {"--beep", "--port", "1", "batch"},
         read + read,
         130,
         {"Value = [ 0 ] ..... OK"},
         "torven-m1-cli: interrupted\n1 ok, 0 failed; the lines after it were not read\n",
         {0}},
        // From a file, the lines that never ran are counted.
        {"batch file, first read done before",
         When::FirstResult,
         {"--beep", "--port", "1", "batch", threeReads},
         {},
         130,
         {"Value = [ 0 ] ..... OK"},
         "torven-m1-cli: interrupted\n1 ok, 0 failed, 2 never ran\n",
         {0}},
    };
    // The beep sounds on a device that takes the tone at once: it lasts its 300 ms all the same.
    std::ofstream(config_.Home().toStdString() + "/.asoundrc") << "pcm.!default { type null }\n";
    const std::string journal = Root() + "/journal.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int counted = 0;
        for (int attempt = 0; attempt < 5 && counted == 0; ++attempt) {
            sim::ReaderOptions options;
            if (c.when == When::AnswerAwaited || c.when == When::VersionAwaited) {
                options.fault.kind = sim::Fault::Kind::SplitFrame;
                options.fault.gapMs = 120;  // a read's answer takes 1.7 s
            }
            ASSERT_NO_FATAL_FAILURE(StartReader(options));
            const std::string slave = reader_->SlavePath();
            const int device = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(device, 0) << slave;
            termios tio{};
            ASSERT_EQ(::tcgetattr(device, &tio), 0);
            const termios raw = tio;
            tio.c_lflag |= ICANON | ECHO;
            tio.c_iflag |= ICRNL;
            tio.c_oflag |= OPOST | ONLCR;
            ::cfsetspeed(&tio, B9600);
            ASSERT_EQ(::tcsetattr(device, TCSANOW, &tio), 0);
            ASSERT_EQ(::tcgetattr(device, &tio), 0);
            const LineState before = StateOf(tio);

            const int opened = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(::inotify_add_watch(opened, slave.c_str(), IN_OPEN), 0);
            std::remove(journal.c_str());
            std::chrono::system_clock::time_point interruptedAt{};
            bool runningThen = false;
            const auto interrupt = [&](pid_t pid) {
                interruptedAt = std::chrono::system_clock::now();
                runningThen = StillRunning(pid);
                ::kill(pid, SIGINT);
            };
            Lines args = {"--journal", journal};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ProcessResult r = Run(
                args, c.input,
                [&](pid_t pid) {
                    if (c.when == When::AnswerAwaited) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                        interrupt(pid);
                    } else if (c.when == When::PortOpened) {
                        pollfd event{opened, POLLIN, 0};
                        if (::poll(&event, 1, 10000) == 1)
                            interrupt(pid);
                    }
                },
                [&](pid_t pid, const ProcessResult& sofar) {
                    if (c.when == When::FirstResult && !runningThen &&
                        sofar.out.find("..... OK\n") != std::string::npos) {
                        interrupt(pid);
                    }
                    if (c.when == When::VersionAwaited && !runningThen &&
                        sofar.err.find("-> 01 56 35 37 0D") != std::string::npos) {
                        interrupt(pid);
                    }
                });
            ::close(opened);
            ASSERT_EQ(::tcgetattr(device, &tio), 0);
            const LineState after = StateOf(tio);
            ::tcsetattr(device, TCSANOW, &raw);
            ::close(device);

            // Where the interrupt came.
            const std::vector<long long> sent = RequestTimes(r.err);
            const long long at = MillisecondOfDay(interruptedAt);
            const auto sentBefore = [&](long long time) {
                const long long ahead = (at - time + 24 * 3600 * 1000) % (24 * 3600 * 1000);
                return ahead > 0 && ahead < 12 * 3600 * 1000;
            };
            const std::vector<nlohmann::json> records = JournalRecords(journal);
            // An attempt where the interrupt never went out says nothing.
            if (interruptedAt == std::chrono::system_clock::time_point{})
                continue;
            bool inPlace = false;
            switch (c.when) {
                case When::AnswerAwaited:
                    inPlace = sent.size() == 1 && sentBefore(sent[0]);
                    break;
                case When::PortOpened:
                    inPlace = std::none_of(sent.begin(), sent.end(), sentBefore);
                    break;
                case When::FirstResult:
                    inPlace = runningThen && records.size() == c.recordExits.size();
                    break;
                case When::VersionAwaited:
                    // (seen in the trace before the interrupt went out, maybe in its millisecond)
                    inPlace = runningThen && sent.size() == 2;
                    break;
            }
            if (!inPlace)
                continue;
            ++counted;

            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(test::OutputLines(r.out), c.out);
            EXPECT_EQ(Untraced(r.err), c.err);
            std::vector<int> exits;
            Lines recorded;
            for (const nlohmann::json& record : records) {
                exits.push_back(record["exit"].get<int>());
                for (const auto& line : record["lines"])
                    recorded.push_back(line.get<std::string>());
                // An operation the interrupt cut short says so as its reason.
                if (record["exit"] == 130)
                    EXPECT_EQ(record["reason"], "interrupted");
                else
                    EXPECT_TRUE(record["reason"].is_null());
            }
            EXPECT_EQ(exits, c.recordExits);
            EXPECT_EQ(recorded, c.out);
            EXPECT_TRUE(after == before) << "the port did not get its settings back";
            if (c.when == When::PortOpened) {
                EXPECT_TRUE(sent.empty()) << "a request went out after the interrupt";
                EXPECT_TRUE(reader_->Commands().empty());
                EXPECT_EQ(reader_->Card().RawBlock(TrailerAddress(4)),
                          sim::MifareCard().RawBlock(TrailerAddress(4)));
            }
            if (c.when == When::AnswerAwaited || c.when == When::VersionAwaited) {
                // The port is free for the next run once the slow answer's rest has gone by.
                reader_->SetFault({});
                // (a read's answer takes 1.7 s, the version's 2.5 s, from their requests)
                std::this_thread::sleep_for(
                    std::chrono::seconds(c.when == When::VersionAwaited ? 3 : 2));
                const ProcessResult next =
                    Run({"--port", "1", "read", "--sector", "1", "--block", "1"});
                EXPECT_EQ(next.status, 0) << next.err;
                EXPECT_EQ(next.out, "Value = [ 0 ] ..... OK\n");
            }
        }
        EXPECT_EQ(counted, 1) << "the interrupt never came where this case puts it";
    }
}

// A line that sends without pause holds no operation: the read ends by itself once 4096 bytes came
// without a frame, with the reason in the record, on standard error and in the exit status of any
// reader failure.
TEST_F(Cli, ALineThatNeverStopsSendingFailsTheOperation) {
    test::FakeReader device(
        [](const std::string& command) -> std::optional<test::FakeReader::Reply> {
            if (command.starts_with("J"))
                return test::FakeReader::Reply{"", "noise ", std::chrono::microseconds(0)};
            return std::nullopt;
        });
    ASSERT_TRUE(device.ok());
    const std::string journal = Root() + "/journal.jsonl";
    // A run that goes on is killed after 20 s.
    const ProcessResult r = Run({"--json", "--journal", journal, "--device", device.Path(), "read",
                                 "--sector", "1", "--block", "1"},
                                {}, [](pid_t pid) {
                                    for (int i = 0; i < 2000 && StillRunning(pid); ++i)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                    if (StillRunning(pid))
                                        ::kill(pid, SIGKILL);
                                });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "torven-m1-cli: the reader sent no frame in 4096 bytes\n");
    const nlohmann::json record = test::JournaledRecord(r.out, journal);
    ASSERT_TRUE(record.is_object()) << r.out;
    EXPECT_EQ(record["reason"], "no frame in 4096 bytes");
    EXPECT_EQ(record["exit"], 1);
    EXPECT_EQ(record["lines"], nlohmann::json::array({"Error!"}));
    EXPECT_GE(device.Streamed(), 4096u);
}

// A batch that waits for its next line on standard input (a pipe that stays open, a terminal)
// ends at Ctrl-C and at a termination request: exit 130, after the lines that ran.
TEST_F(Cli, InterruptWhileABatchWaitsForItsNextLine) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        const std::string first = "read --sector 1 --block 1\n";
        ASSERT_EQ(::write(input[1], first.data(), first.size()),
                  static_cast<ssize_t>(first.size()));
        std::chrono::steady_clock::time_point signalledAt;
        const ProcessResult r = test::RunProcess(
            {TORVEN_CLI, "--port", "1", "batch"}, {},
            [&](pid_t pid) {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                signalledAt = std::chrono::steady_clock::now();
                ::kill(pid, signal);
                // A batch that goes on waiting is killed after 10 s.
                for (int i = 0; i < 1000 && StillRunning(pid); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (StillRunning(pid))
                    ::kill(pid, SIGKILL);
            },
            {}, input[0]);
        const auto endedIn = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - signalledAt);
        ::close(input[0]);
        ::close(input[1]);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_LT(endedIn.count(), 500);
        EXPECT_EQ(r.out, "Value = [ 0 ] ..... OK\n");
        EXPECT_NE(r.err.find("1 ok, 0 failed"), std::string::npos) << r.err;
    }
}

// Ctrl-C or a termination request ends the run at once also while the line keeps sending: a
// stream without pause (each read of a batch ends at the bound of 4096 bytes, the batch goes on to
// the next), bytes without a pause long enough for most reads to come back empty (one every
// 250 us, so that the 4096 bytes of the bound take a second), and a trickle (a byte every 100 ms,
// each within the idle limit). The program ends well within a second of the signal with exit
// status 130, its last record says "interrupted", and the port has its settings back (9600 baud,
// as the terminal had them) and is free. A run in which the signal went out before the line had
// started sending (a loaded machine) does not count and is run again.
TEST_F(Cli, InterruptWhileTheLineKeepsSending) {
    struct Case {
        const char* name;
        std::chrono::microseconds every;
        int signal;
    };
    const Case cases[] = {
        {"without pause, SIGINT", std::chrono::microseconds(0), SIGINT},
        {"without pause, SIGTERM", std::chrono::microseconds(0), SIGTERM},
        {"a byte every 250 us, SIGINT", std::chrono::microseconds(250), SIGINT},
        {"a byte every 250 us, SIGTERM", std::chrono::microseconds(250), SIGTERM},
        {"a byte every 100 ms, SIGINT", std::chrono::milliseconds(100), SIGINT},
        {"a byte every 100 ms, SIGTERM", std::chrono::milliseconds(100), SIGTERM},
    };
    const std::string journal = Root() + "/journal.jsonl";
    const std::string reads = Root() + "/reads.txt";
    {
        std::ofstream file(reads);
        for (int i = 0; i < 1000; ++i) file << "read --sector 1 --block 1\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool batch = c.every.count() == 0;
        int counted = 0;
        for (int attempt = 0; attempt < 5 && counted == 0; ++attempt) {
            test::FakeReader device(
                [&c](const std::string& command) -> std::optional<test::FakeReader::Reply> {
                    if (command.starts_with("J"))
                        return test::FakeReader::Reply{"", "x", c.every};
                    return std::nullopt;
                });
            ASSERT_TRUE(device.ok());
            std::remove(journal.c_str());
            Lines args = {"--journal", journal, "--device", device.Path()};
            const Lines command = batch ? Lines{"batch", "--keep-going", reads}
                                        : Lines{"read", "--sector", "1", "--block", "1"};
            args.insert(args.end(), command.begin(), command.end());
            std::size_t streamedThen = 0;
            bool runningThen = false;
            std::chrono::steady_clock::time_point signalledAt;
            const ProcessResult r = Run(args, {}, [&](pid_t pid) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                streamedThen = device.Streamed();
                runningThen = StillRunning(pid);
                signalledAt = std::chrono::steady_clock::now();
                ::kill(pid, c.signal);
                // A run that goes on is killed after 20 s.
                for (int i = 0; i < 2000 && StillRunning(pid); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (StillRunning(pid))
                    ::kill(pid, SIGKILL);
            });
            const auto endedIn = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - signalledAt);
            if (streamedThen == 0 || !runningThen)
                continue;
            ++counted;
            EXPECT_EQ(r.status, 130) << r.err;
            EXPECT_LT(endedIn.count(), 500);
            const std::vector<nlohmann::json> records = JournalRecords(journal);
            ASSERT_FALSE(records.empty());
            if (batch) {
                // The reads before the signal ended at the bound, each on its own; the signal
                // interrupted a read (its record says so) or came between two (no read was cut,
                // and no record is written for the line that never ran).
                const bool cut = records.back()["reason"] == "interrupted";
                if (cut) {
                    EXPECT_EQ(records.back()["exit"], 130);
                }
                for (std::size_t i = 0; i + (cut ? 1 : 0) < records.size(); ++i)
                    EXPECT_EQ(records[i]["reason"], "no frame in 4096 bytes") << i;
                EXPECT_NE(r.err.find("torven-m1-cli: interrupted\n"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(records.back()["exit"], 130);
                EXPECT_EQ(records.back()["reason"], "interrupted");
                EXPECT_EQ(records.size(), 1u);
                EXPECT_EQ(r.out, "Error!\n");
                EXPECT_EQ(r.err, "torven-m1-cli: interrupted\n");
            }
            // The port is given back: its settings as before, exclusive use ended.
            const int fd = ::open(device.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            termios tio{};
            EXPECT_EQ(::tcgetattr(fd, &tio), 0);
            EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
            int exclusive = -1;
            EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0);
            ::close(fd);
        }
        EXPECT_EQ(counted, 1) << "the signal never came while the line was sending";
    }
}

// A request that cannot go out (a terminal whose far side reads nothing, its output queue full)
// fails the operation at once with the system's reason, in the record and on standard error,
// instead of waiting for an answer that cannot come.
TEST_F(Cli, ARequestThatCannotBeSentSaysWhy) {
    test::PtyPeer device;
    ASSERT_TRUE(device.ok());
    ASSERT_GT(device.FillOutput(), 0u);
    const std::string journal = Root() + "/journal.jsonl";
    const ProcessResult r = Run({"--json", "--journal", journal, "--device", device.path(), "read",
                                 "--sector", "1", "--block", "1"});
    EXPECT_EQ(r.status, 1);
    const std::string message = "write timed out: the output queue stayed full for 300 ms";
    EXPECT_EQ(r.err, "torven-m1-cli: the request could not be sent: " + message + "\n");
    const nlohmann::json record = test::JournaledRecord(r.out, journal);
    ASSERT_TRUE(record.is_object()) << r.out;
    EXPECT_EQ(record["reason"], "request not sent: " + message);
    EXPECT_EQ(record["message"], message);
    EXPECT_EQ(record["lines"], nlohmann::json::array({"Error!"}));
}

// A user who may not open the device is told which group it belongs to and how to join it.
TEST_F(Cli, PermissionDeniedNamesTheGroup) {
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || dialout == nullptr)
        GTEST_SKIP() << "needs root (to change the device's owner) and the group dialout";
    test::PtyPeer device;
    ASSERT_TRUE(device.ok());
    ASSERT_EQ(::chown(device.path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.path().c_str(), 0660), 0);
    const ProcessResult r =
        test::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          TORVEN_CLI, "--device", device.path(), "link"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("access denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("belongs to the group dialout: join it (sudo adduser $USER dialout)"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace torven
