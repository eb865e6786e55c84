// torven-m1-cli qualify as a program against simulated readers on pseudo-terminals: several
// readers at once with their reports (the JUnit file valid against Jenkins' xunit schema and read
// by Debian's python3-junitparser), a marginal rule and --marginal-fails, --trace and --journal,
// two QA stations' JUnit files merged, an interrupt in the key step and the recovery it may leave,
// the no-card step with a rig, and the settings it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qualify_rig.h"
#include "support/fake_reader.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using test::kKey;
using test::kTail;
using test::kTestKey;
using test::Lines;

// A reader whose answer to V comes 170 ms late, the rest as the simulated reader answers: the
// slowest first byte of its run is above the marginal 150 ms (it cannot come sooner), and 130 ms
// within the limit of 300 ms for a loaded machine's delays.
std::optional<test::FakeReader::Reply> LateVersion(const std::string& command) {
    if (command == "V")
        std::this_thread::sleep_for(std::chrono::milliseconds(170));
    return std::nullopt;
}

// The words of the manual page's bold lines (.B, .BR) that document the JSON record of a run.
std::set<std::string> DocumentedFields() {
    std::istringstream page(test::FileBytes(TORVEN_MAN_PAGE));
    std::set<std::string> words;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0)
            inside = line == ".SS The JSON record of a run";
        if (!inside || (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0))
            continue;
        std::string word;
        for (const char c : line.substr(line.find(' ')) + " ") {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
                word += c;
            } else if (!word.empty()) {
                words.insert(word);
                word.clear();
            }
        }
    }
    return words;
}

// The fields of `value` at any depth ("readers[].rules[].id") whose names are not in `documented`.
void Undocumented(const nlohmann::json& value, const std::set<std::string>& documented,
                  std::set<std::string>& missing, const std::string& where = "") {
    if (value.is_array()) {
        for (const auto& item : value) Undocumented(item, documented, missing, where + "[]");
    } else if (value.is_object()) {
        for (const auto& [name, item] : value.items()) {
            const std::string path = where.empty() ? name : where + "." + name;
            if (!documented.count(name))
                missing.insert(path);
            Undocumented(item, documented, missing, path);
        }
    }
}

class QualifyCli : public test::QualifyRig {};

// Two readers at once, one clean and one whose serial number holds a control character and the
// characters XML escapes: one testsuite each, every count as the JSON record has it, the worst
// exit status, and no key anywhere.
TEST_F(QualifyCli, SeveralReadersAndTheirReports) {
    sim::SimulatedReader& good = Reader("good");
    sim::ReaderOptions odd;
    odd.serial = std::string("S<&\"\x01", 5) + "890";
    sim::SimulatedReader& bad = Reader("bad", odd);
    const std::string goodCard = Card("good");
    const fs::path junit = root_ / "q.xml", html = root_ / "q.html";
    Lines args = Qualify(good.SlavePath(), KeyTest());
    args.insert(args.begin(), {"--device", bad.SlavePath()});
    args.insert(args.end(), {"--junit", junit.string(), "--html", html.string(), "--json",
                             "--codes", TORVEN_CODES});
    const test::ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json run = nlohmann::json::parse(r.out);
    ASSERT_EQ(run["readers"].size(), 2u);
    EXPECT_EQ(run["exit"], 1);
    EXPECT_EQ(run["readers"][0]["exit"], 1);  // the odd serial fails the gate
    EXPECT_EQ(run["readers"][0]["rules"][0]["outcome"], "fail");
    EXPECT_EQ(run["readers"][1]["exit"], 0);
    EXPECT_EQ(run["readers"][1]["card"], "restored");
    EXPECT_TRUE(Card("good") == goodCard);
    // A format others parse: it says its schema, and the manual documents every field.
    EXPECT_EQ(run["schema"], "torven-m1-qualify/1");
    std::set<std::string> undocumented;
    Undocumented(run, DocumentedFields(), undocumented);
    EXPECT_EQ(undocumented, std::set<std::string>()) << "fields not in the manual";

    CheckJunit(junit, r.out);
    const std::string xml = test::FileBytes(junit);
    // The station is this machine, by the name the system gives it.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(run["host"], host);
    EXPECT_NE(xml.find(std::string("hostname=\"") + host + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("S&lt;&amp;&quot;\\x01890"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\x01'), std::string::npos);

    const std::string page = test::FileBytes(html);
    for (const char* absent : {"<script", "src=", "url(", "<link", "@import", "\x01"})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    // Links only to places on the page: the overview's rows to the readers' sections.
    for (std::size_t at = 0; (at = page.find("href=", at)) != std::string::npos; ++at) {
        const std::size_t end = page.find('"', at + 7);
        const std::string target = page.substr(at + 7, end - at - 7);
        EXPECT_EQ(page.substr(at, 7), "href=\"#") << page.substr(at, 40);
        EXPECT_NE(page.find("id=\"" + target + "\""), std::string::npos) << target;
    }
    for (const char* present :
         {"PASS", "FAIL", "SIM00150", "TORVEN-M1 SIM1.0", "Card: Restored and checked",
          "Timing per command", "Failed and marginal rules", "torven-m1-cli 1.", "Overview",
          "href=\"#reader-1\"", "href=\"#reader-2\"",
          // The failed gate says what it usually means and what to check.
          "the reader does not answer S as the protocol has it", "Check:</b> the port and cable"})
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

// A reader whose answer to V comes 170 ms late: time-first-byte is marginal (above 150 ms, within
// 300 ms), and nothing else. The run passes with one marginal rule and says so in the summary line,
// the JUnit file (the testcase's output, the testsuite's properties), the page (the row marked in
// colour and word, with what to check) and the record; with --marginal-fails the reader fails (exit
// 1) and the rule is a JUnit failure. The record comes from --journal in the first run, from --json
// in the second, which appends the line --json prints.
TEST_F(QualifyCli, AMarginalRuleAndMarginalFails) {
    test::FakeReader reader(LateVersion);
    ASSERT_TRUE(reader.ok());
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        const std::string n = fails ? "2" : "1";
        const fs::path junit = root_ / ("m" + n + ".xml"), html = root_ / ("m" + n + ".html"),
                       journal = root_ / ("m" + n + ".journal");
        Lines args = Qualify(reader.Path(), {"--junit", junit.string(), "--html", html.string()});
        args.insert(args.begin(), {"--journal", journal.string()});
        if (fails)
            args.insert(args.end(), {"--marginal-fails", "--json"});
        const test::ProcessResult r = Run(args);
        EXPECT_EQ(r.status, fails ? 1 : 0) << r.err;
        const std::string headline = fails ? "FAIL (1 marginal)" : "PASS (1 marginal)";
        const std::string line = test::FileBytes(journal);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;  // one line
        if (fails)
            EXPECT_EQ(r.out, line);
        else
            EXPECT_NE(r.out.find(": " + headline + "; 23 passed, 1 marginal, 0 failed"),
                      std::string::npos)
                << r.out;
        const nlohmann::json run = nlohmann::json::parse(line);
        EXPECT_EQ(run["headline"], headline);
        EXPECT_EQ(run["marginal_fails"], fails);
        const nlohmann::json& one = run["readers"][0];
        EXPECT_EQ(one["headline"], headline);
        EXPECT_EQ(one["counts"]["marginal"], 1);
        for (const auto& rule : one["rules"]) {
            const bool marginal = rule["id"] == "time-first-byte";
            if (marginal)
                EXPECT_EQ(rule["outcome"], "marginal") << rule;
            else
                EXPECT_TRUE(rule["outcome"] == "pass" || rule["outcome"] == "skipped") << rule;
            EXPECT_EQ(rule["hint"].is_null(), !marginal) << rule;
        }
        CheckJunit(junit, line);
        const std::string xml = test::FileBytes(junit);
        EXPECT_NE(xml.find("<system-out>MARGINAL: slowest first byte"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<property name=\"verdict\" value=\"" + headline + "\"/>"),
                  std::string::npos);
        EXPECT_EQ(xml.find("<failure message=\"MARGINAL: slowest first byte") != std::string::npos,
                  fails);

        const std::string page = test::FileBytes(html);
        for (const std::string& present :
             {"<title>Reader qualification: " + headline + "</title>",
              std::string("<tr class=\"row-marginal\"><td>time-first-byte</td>"),
              std::string("<td class=\"marginal\">MARGINAL</td>"),
              std::string("Usually:</b> a slow first byte")})
            EXPECT_NE(page.find(present), std::string::npos) << present;
    }
}

// --trace and --journal do with qualify what they do with every other command: each frame on
// standard error, keys masked (each exchange after a note naming its rule and what it asks, each
// line after the reader's device; a rule's frames before its verdict line), and the run's record
// appended to the journal as the one line --json prints, after what the journal held.
TEST_F(QualifyCli, TraceAndJournal) {
    sim::SimulatedReader& reader = Reader("traced");
    const std::string device = reader.SlavePath();
    const fs::path journal = root_ / "operations.journal";
    const std::string before = "{\"op\":\"link\"}\n";
    std::ofstream(journal) << before;
    Lines args = Qualify(device, KeyTest());
    args.insert(args.begin(), {"--trace", "--journal", journal.string(), "--json"});
    const test::ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::FileBytes(journal), before + r.out);
    EXPECT_EQ(nlohmann::json::parse(r.out)["schema"], "torven-m1-qualify/1");

    std::size_t sent = 0, received = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(device + ": ", 0) != 0)
            continue;
        sent += line.find(" -> 01 ") != std::string::npos ? 1 : 0;
        received += line.find(" <- 02 ") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(sent, reader.Commands().size()) << r.err;
    EXPECT_GE(received, reader.Commands().size() - 1) << r.err;  // the bad checksum is ignored
    const std::size_t note = r.err.find(device + ": ");
    ASSERT_NE(note, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-- key-write: ", note), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("-- key-write: "), r.err.find("key-write pass")) << r.err;
    for (const char* key : {kKey, kTestKey, "33 43 39 45", "43 33 36 31"})
        EXPECT_EQ(r.err.find(key), std::string::npos) << key;
}

// Many QA stations run the same command as CI jobs and the CI server gathers their JUnit files:
// each file names its station by the machine's host name (the second station here is this machine
// in a UTS namespace of its own, whose host name `hostname` sets), and scripts/merge-junit.py's
// merge of the two (junitparser's merge) lists the readers of both, valid against the schema.
TEST_F(QualifyCli, TwoStationsMerged) {
    if (test::RunProcess({"/usr/bin/unshare", "-u", "/bin/true"}).status != 0)
        GTEST_SKIP() << "no UTS namespace to run a second station in (unshare -u needs root)";
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string other = std::string(host) == "qa-station-2" ? "qa-station-3" : "qa-station-2";
    sim::ReaderOptions a, b1, b2;
    a.serial = "TVA00001";
    b1.serial = "TVB00001";
    b2.serial = "TVB00002";
    const std::string da = Reader("a", a).SlavePath();
    const std::string db1 = Reader("b1", b1).SlavePath(), db2 = Reader("b2", b2).SlavePath();
    const fs::path ja = root_ / "a.xml", jb = root_ / "b.xml", merged = root_ / "merged.xml";
    Lines first = Qualify(da, {"--junit", ja.string(), "--json"});
    first.insert(first.begin(), TORVEN_CLI);
    Lines second = Qualify(db1, {"--junit", jb.string(), "--json"});
    second.insert(second.begin(),
                  {"/usr/bin/unshare", "-u", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"",
                   other, TORVEN_CLI, "--device", db2});
    test::ProcessResult ra, rb;
    std::thread station([&] { rb = test::RunProcess(second); });
    ra = test::RunProcess(first);
    station.join();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(nlohmann::json::parse(ra.out)["host"], host);
    EXPECT_EQ(nlohmann::json::parse(rb.out)["host"], other);
    CheckJunit(ja, ra.out);
    CheckJunit(jb, rb.out);

    const test::ProcessResult merge = test::RunProcess(
        {"/usr/bin/python3", TORVEN_MERGE_JUNIT, merged.string(), ja.string(), jb.string()});
    ASSERT_EQ(merge.status, 0) << merge.err;
    const test::ProcessResult valid = test::RunProcess(
        {XMLLINT_EXECUTABLE, "--noout", "--schema", TORVEN_JUNIT_XSD, merged.string()});
    EXPECT_EQ(valid.status, 0) << valid.err;
    // Read back by junitparser as a CI server gathers it: the three readers' suites, the totals
    // their sums.
    const test::ProcessResult read = test::RunProcess(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "from junitparser import JUnitXml\n"
         "x = JUnitXml.fromfile(sys.argv[1])\n"
         "suites = list(x)\n"
         "print(len(suites), x.tests == sum(s.tests for s in suites) and x.tests > 0,\n"
         "      x.failures == sum(s.failures for s in suites))\n",
         merged.string()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "3 True True\n") << read.err;
    const std::string xml = test::FileBytes(merged);
    for (const std::string& suite :
         {"name=\"reader TVA00001 on " + da + "\"", "name=\"reader TVB00002 on " + db2 + "\"",
          "name=\"reader TVB00001 on " + db1 + "\""}) {
        const std::size_t at = xml.find("<testsuite " + suite);
        ASSERT_NE(at, std::string::npos) << suite << "\n" << xml.substr(0, 2000);
        const std::string tag = xml.substr(at, xml.find('>', at) - at);
        EXPECT_NE(tag.find("hostname=\"" +
                           std::string(suite.find("TVA") != std::string::npos ? std::string(host)
                                                                              : other) +
                           "\""),
                  std::string::npos)
            << tag;
    }
}

// A rack of 32 readers (one with a stray frame after each answer, one whose answer to V comes 170
// ms late) on the page, printed by Chromium (scripts/render-report.sh) on A4 and on Letter: the
// overview whole on the first page, the rules table's header on each page with rows of it, no
// heading at a page's foot (print_check.py reads the PDF's text with pdftotext).
TEST_F(QualifyCli, PrintedPageOfARack) {
    test::FakeReader late(LateVersion);
    ASSERT_TRUE(late.ok());
    const fs::path devices = root_ / "rack", html = root_ / "rack.html";
    std::vector<std::string> rack, cards;  // each device, its card before the run
    {
        std::ofstream list(devices);
        for (int i = 1; i <= 31; ++i) {
            sim::ReaderOptions options;
            char serial[16];
            std::snprintf(serial, sizeof serial, "TV%06d", 4100 + i);
            options.serial = serial;
            if (i == 13)
                options.fault = *sim::ParseFault("trailing=20000");
            rack.push_back(Reader("rack" + std::to_string(i), options).SlavePath());
            cards.push_back(Card("rack" + std::to_string(i)));
            list << rack.back() << "\n";
        }
        list << late.Path() << "\n";
    }
    Lines args =
        Qualify(late.Path(), {"--devices", devices.string(), "--html", html.string(), "--json"});
    args.erase(args.begin(), args.begin() + 2);  // the devices file names the late reader too
    const test::ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json run = nlohmann::json::parse(r.out);
    ASSERT_EQ(run["readers"].size(), 32u);
    // No false verdict in the rack: the stray frames fail time-quiet and nothing else, the late
    // answer is marginal, every other reader passes; every card back as it was.
    const std::string strays = rack[12];
    for (const auto& reader : run["readers"]) {
        const std::string device = reader["device"];
        SCOPED_TRACE(device);
        EXPECT_EQ(reader["card"], "restored");
        std::map<std::string, std::string> expected;
        if (device == strays)
            expected["time-quiet"] = "fail";
        if (device == late.Path())
            expected["time-first-byte"] = "marginal";
        for (const auto& rule : reader["rules"]) {
            const std::string id = rule["id"], outcome = rule["outcome"];
            if (expected.count(id))
                EXPECT_EQ(outcome, expected[id]) << id;
            else
                EXPECT_TRUE(outcome == "pass" || outcome == "skipped") << id << " " << outcome;
        }
    }
    for (int i = 1; i <= 31; ++i)
        EXPECT_TRUE(Card("rack" + std::to_string(i)) == cards[i - 1]) << rack[i - 1];
    std::ofstream(root_ / "rack.json") << r.out;
    const test::ProcessResult render = test::RunProcess(
        {TORVEN_RENDER_REPORT, "--pdf", html.string(), (root_ / "printed").string()});
    ASSERT_EQ(render.status, 0) << render.err;
    for (const char* paper : {"a4", "letter"}) {
        SCOPED_TRACE(paper);
        const fs::path pdf = root_ / "printed" / ("rack-" + std::string(paper) + ".pdf");
        const test::ProcessResult check = test::RunProcess(
            {"/usr/bin/python3", TORVEN_PRINT_CHECK, pdf.string(), (root_ / "rack.json").string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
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
