// torven-m1-cli qualify as a program against simulated readers on pseudo-terminals: several
// readers at once with their reports (the JUnit file read by Debian's python3-junitparser), an
// interrupt in the key step and the recovery it may leave, the no-card step with a rig, and the
// settings it refuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qualify_rig.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using test::kKey;
using test::kTail;
using test::kTestKey;
using test::Lines;
using QualifyCli = test::QualifyRig;

// Two readers at once, one clean and one whose serial number holds a control character and the
// characters XML escapes: one testsuite each, every count as the JSON record has it, the worst
// exit status, and no key anywhere.
TEST_F(QualifyCli, SeveralReadersAndTheirReports) {
    sim::SimulatedReader& good = Reader("good");
    sim::ReaderOptions odd;
    odd.serial = std::string("S<&\"\x01", 5) + "890";
    sim::SimulatedReader& bad = Reader("bad", odd);
    const std::string goodCard = Card("good");
    const fs::path junit = root_ / "q.xml", html = root_ / "q.html", record = root_ / "q.json";
    Lines args = Qualify(good.SlavePath(), KeyTest());
    args.insert(args.begin(), {"--device", bad.SlavePath()});
    args.insert(args.end(), {"--junit", junit.string(), "--html", html.string(), "--json",
                             "--codes", TORVEN_CODES});
    const test::ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::ofstream(record) << r.out;
    const nlohmann::json run = nlohmann::json::parse(r.out);
    ASSERT_EQ(run["readers"].size(), 2u);
    EXPECT_EQ(run["exit"], 1);
    EXPECT_EQ(run["readers"][0]["exit"], 1);  // the odd serial fails the gate
    EXPECT_EQ(run["readers"][0]["rules"][0]["outcome"], "fail");
    EXPECT_EQ(run["readers"][1]["exit"], 0);
    EXPECT_EQ(run["readers"][1]["card"], "restored");
    EXPECT_TRUE(Card("good") == goodCard);

    const test::ProcessResult check =
        test::RunProcess({"/usr/bin/python3", TORVEN_JUNIT_CHECK, junit.string(), record.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string xml = test::FileBytes(junit);
    EXPECT_NE(xml.find("S&lt;&amp;&quot;\\x01890"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\x01'), std::string::npos);

    const std::string page = test::FileBytes(html);
    for (const char* absent : {"<script", "src=", "href=", "url(", "\x01"})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    for (const char* present :
         {"PASS", "FAIL", "SIM00150", "TORVEN-M1 SIM1.0", "Card: Restored and checked",
          "Timing per command", "Failures, with the exchanges", "torven-m1-cli 1."})
        EXPECT_NE(page.find(present), std::string::npos) << present;
    // One progress line per rule and reader, with the rule's outcome.
    for (const auto& reader : run["readers"]) {
        const std::string device = reader["device"];
        for (const auto& rule : reader["rules"]) {
            const std::string line = device + ": " + rule["id"].get<std::string>() + " " +
                                     rule["outcome"].get<std::string>();
            EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
        }
    }
    for (const std::string& text : {r.out, r.err, xml, page}) {
        for (const char* key : {kKey, kTestKey, "33 43 39 45", "43 33 36 31"})
            EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
}

// Interrupts once the test key is on the card. One interrupt ends the rules and the card is
// restored (exit 130), also when a job's timeout signals the program twice at once (SIGINT with
// SIGTERM, or SIGTERM twice: one interrupt). Only a second Ctrl-C a clear second after the first
// abandons the restore: exit 5, the journal kept and the command that finishes the restore on
// standard error; that command brings the card back byte for byte.
TEST_F(QualifyCli, InterruptInTheKeyStep) {
    const struct {
        const char* name;
        std::vector<int> together;  // sent at once
        bool secondCtrlC;           // a second SIGINT 1.2 s after the first, during the restore
    } rows[] = {
        {"ctrl-c", {SIGINT}, false},
        {"ctrl-c-and-term", {SIGINT, SIGTERM}, false},
        {"term-twice", {SIGTERM, SIGTERM}, false},
        {"ctrl-c-twice", {SIGINT}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        sim::SimulatedReader& reader = Reader(name);
        const std::string before = Card(name);
        bool sent = false;
        bool slowed = false;
        std::vector<std::thread> later;
        const test::ProcessResult r = Run(
            Qualify(reader.SlavePath(), KeyTest()), [&](pid_t pid, const test::ProcessResult& so) {
                if (!sent && so.err.find("key-write pass") != std::string::npos) {
                    sent = true;
                    for (const int signal : row.together) ::kill(pid, signal);
                    if (row.secondCtrlC) {
                        later.emplace_back([pid] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                            ::kill(pid, SIGINT);
                        });
                    }
                }
                // A slow reader keeps the restore going past the second Ctrl-C.
                if (row.secondCtrlC && !slowed &&
                    so.err.find("restoring the card") != std::string::npos) {
                    slowed = true;
                    reader.SetFault(*sim::ParseFault("split=80"));
                }
            });
        for (std::thread& t : later) t.join();
        ASSERT_TRUE(sent) << r.err;
        EXPECT_NE(r.err.find("interrupted: restoring the card; Ctrl-C a second time abandons"),
                  std::string::npos)
            << r.err;
        if (!row.secondCtrlC) {
            EXPECT_EQ(r.status, 130) << r.err;
            EXPECT_NE(r.err.find("card-restored pass"), std::string::npos) << r.err;
            EXPECT_TRUE(Card(name) == before);
            continue;
        }
        reader.SetFault({});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_TRUE(Card(name) != before);  // key A is the test key
        const std::size_t at = r.err.find("qualify --recover ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const auto journalFiles = [&] {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(root_))
                if (e.path().extension() == ".journal")
                    found.push_back(e.path());
            return found;
        };
        ASSERT_EQ(journalFiles().size(), 1u);
        const std::string kept = journalFiles().front().string();
        EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
        EXPECT_NE(test::FileBytes(kept).find("\"phase\": \"key\""), std::string::npos);
        EXPECT_EQ(test::FileBytes(kept).find(kKey), std::string::npos);
        // A new run on that reader is refused until the restore is finished.
        EXPECT_EQ(Run(Qualify(reader.SlavePath())).status, 5);
        const test::ProcessResult recovered = Run(
            {"--device", reader.SlavePath(), "qualify", "--recover", kept, "--key",
             "@" + (root_ / "key").string(), "--trailer-tail", "@" + (root_ / "tail").string()});
        EXPECT_EQ(recovered.status, 0) << recovered.err;
        EXPECT_TRUE(Card(name) == before);
        EXPECT_TRUE(journalFiles().empty());
    }
}

// The no-card step with a rig: --yes, and the rig lifts the card when asked and puts it back.
TEST_F(QualifyCli, NoCardStepWithARig) {
    sim::SimulatedReader& reader = Reader("rig");
    const std::string before = Card("rig");
    const test::ProcessResult r =
        Run(Qualify(reader.SlavePath(), {"--no-card-step", "--yes"}),
            [&](pid_t, const test::ProcessResult& so) {
                if (so.err.find("put the card back") != std::string::npos)
                    reader.SetCardPresent(true);
                else if (so.err.find("lift the card") != std::string::npos)
                    reader.SetCardPresent(false);
            });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nocard-refuse pass: refused, status 01"), std::string::npos) << r.err;
    EXPECT_TRUE(Card("rig") == before);
}

// What is refused before anything is sent: the card at risk (exit 4) or a malformed request
// (exit 2).
TEST_F(QualifyCli, RefusedSettings) {
    sim::SimulatedReader& reader = Reader("refused");
    const std::string d = reader.SlavePath();
    const std::string key = "@" + (root_ / "key").string();
    // Files past the bounds the tool reads with: a line over, a line too many, a byte too many.
    const std::string manyLines = (root_ / "many").string(), bigJournal = (root_ / "big").string();
    for (int i = 0; i <= 1000; ++i) std::ofstream(manyLines, std::ios::app) << "#\n";
    std::ofstream(bigJournal) << std::string(64 * 1024 + 1, ' ');
    // Journals that name the reader as no run would.
    const auto journal = [&](const std::string& name, const std::string& device, int port) {
        const std::string file = (root_ / name).string();
        std::ofstream(file) << nlohmann::json{{"journal", "torven-m1 qualify recovery"},
                                              {"serial", "SIM00150"},
                                              {"serial_hex", "53494D3030313530"},
                                              {"device", device},
                                              {"port", port},
                                              {"sector", 1},
                                              {"block", 1},
                                              {"first_value", 0},
                                              {"phase", "values"}};
        return file;
    };
    const struct {
        Lines args;
        int status;
        const char* says;
    } rows[] = {
        {{"--device", d, "qualify", "--sector", "0", "--block", "0", "--key", key},
         4,
         "maker data"},
        {{"--device", d, "qualify", "--sector", "1", "--block", "3", "--key", key},
         4,
         "sector trailer"},
        {{"--device", d, "qualify", "--sector", "0", "--block", "1", "--key", key, "--key-test",
          "--trailer-tail", kTail},
         4,
         "sector 0"},
        {{"--device", d, "qualify", "--key", key, "--key-test", "--trailer-tail",
          "FF078169"
          "3C9E51D7B284"},
         4,
         "FF0780"},
        {{"--device", d, "qualify", "--key", key, "--key-test"}, 2, "--trailer-tail"},
        {{"--device", d, "qualify", "--key", key, "--block", "9"}, 2, "blocks 0 to 3"},
        {{"--device", d, "qualify", "--key", key, "--no-card-step"}, 2, "--yes"},
        {{"--device", d, "qualify", "--key", key, "--codes", TORVEN_JUNIT_CHECK}, 2, "no rule"},
        {{"--device", d, "qualify", "--key", key, "--devices", "/dev/zero"}, 2, "line too long"},
        {{"--device", d, "qualify", "--key", key, "--devices", manyLines}, 2, "1000 lines"},
        {{"--device", d, "qualify", "--key", key, "--codes", "/dev/zero"}, 2, "line too long"},
        {{"--device", d, "qualify", "--key", key, "--codes", manyLines}, 2, "1000 lines"},
        {{"--device", d, "qualify", "--key", key, "--recover", bigJournal}, 2, "too large"},
        {{"qualify", "--key", key, "--recover", journal("port", "", 256)}, 2, "not 1 to 255"},
        {{"qualify", "--key", key, "--recover", journal("device", "socket://[::1", 0)},
         2,
         "the device socket://"},
        {{"--device", d, "--device", d, "read", "--sector", "1", "--block", "1"},
         2,
         "only qualify"},
    };
    for (const auto& row : rows) {
        const test::ProcessResult r = Run(row.args);
        EXPECT_EQ(r.status, row.status) << row.says << "\n" << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(reader.Commands().empty());
}

}  // namespace
}  // namespace torven
