// `qualify` against readers that misbehave as the simulated reader never does, each a fake reader
// of the tests' own on a pseudo-terminal (support/fake_reader.h) that answers as the simulated
// reader does except where its row says: the verdict of every rule as the JSON record gives it, the
// exit status, and what the reports show of the reader's texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qualify_rig.h"
#include "serial/frame.h"
#include "sim/simulated_reader.h"
#include "support/fake_reader.h"
#include "support/run_process.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using test::FakeReader;
using Reply = FakeReader::Reply;

using test::kKey;
using test::kTestKey;

struct Row {
    const char* name;
    // How the reader answers (it is handed the reader, for its own answers), and the requests
    // with a wrong checksum; empty: as the simulated reader.
    std::function<std::optional<Reply>(FakeReader&, const std::string&)> answer;
    std::function<std::optional<Reply>(FakeReader&, const std::string&)> badChecksum;
    std::string before;  // in the port's input before the run
    int exit;
    std::map<std::string, std::string> outcomes;  // rule id -> outcome; the others pass
    std::vector<std::string> said;                // on standard error
    bool keyTest = false;
    std::vector<std::string> notInPage = {};  // never on the HTML page as they are
    const char* tail = test::kTail;           // --trailer-tail, with the key test
};

// A trailer tail whose key B is no other key of the run.
constexpr char kTailOwnKeyB[] = "FF078069A5B4C3D2E1F0";

std::string Payload(char letter, std::string_view field) {
    return std::string(1, letter) + std::string(field);
}

// Every six digits in a row of key A, of the test key and of key B, and the same as the hex bytes
// a trace line shows ("33 43 39 45 35 31").
std::vector<std::string> KeyPieces(const std::string& tail) {
    std::vector<std::string> pieces;
    for (const std::string& key : {std::string(kKey), std::string(kTestKey), tail.substr(8)}) {
        for (std::size_t at = 0; at + 6 <= key.size(); ++at) {
            const std::string piece = key.substr(at, 6);
            pieces.push_back(piece);
            std::string hex;
            for (const char c : piece) {
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(c));
                hex += byte;
            }
            hex.pop_back();
            pieces.push_back(hex);
        }
    }
    return pieces;
}

Reply Answer(std::string payload) {
    return {FakeReader::Frame(payload), {}, {}, {}};
}

const Row kRows[] = {
    {"nul-in-serial",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "S")
             return Answer(Payload('S', std::string("AB\0CDEFG", 8)));
         return std::nullopt;
     },
     {},
     {},
     1,
     {{"ident-serial", "fail"}},
     {"ident-serial fail: the serial number AB\\x00CDEFG holds unprintable bytes"}},
    // Answers far longer than the link takes: judged by their length, not by a gap that never
    // was.
    {"answer-of-4100-bytes",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "S")
             return Answer(Payload('S', std::string(4095, 'A')));
         return std::nullopt;
     },
     {},
     {},
     1,
     // The link gives the answer up at its bound: the reader's section ends in an error.
     {{"ident-serial", "error"}, {"frame-length", "fail"}},
     {"ident-serial error: the reader's answer had no end (no frame in 4096 bytes)",
      "frame-length fail: 1 of 1 answers of the wrong length (the answer to S had no end: no "
      "frame in 4096 bytes, 13 bytes expected)"}},
    {"answer-of-4090-bytes",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "S")
             return Answer(Payload('S', std::string(4085, 'A')));
         return std::nullopt;
     },
     {},
     {},
     1,
     {{"ident-serial", "fail"}, {"frame-length", "fail"}},
     {"frame-length fail: 1 of 1 answers of the wrong length (4090 bytes to S, 13 expected)"}},
    // Key A in the version text: masked in every output (checked below).
    {"key-in-version",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "V")
             return Answer(Payload('V', std::string("K") + kKey + " K="));
         return std::nullopt;
     },
     {},
     {},
     0,
     {},
     {"ident-version pass: version K************ K="},
     true},
    // Key B of the declared tail, the same.
    {"key-b-in-version",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "V")
             return Answer(Payload('V', "KB=A5B4C3D2E1F0."));
         return std::nullopt;
     },
     {},
     {},
     0,
     {},
     {"ident-version pass: version KB=************."},
     true,
     {},
     kTailOwnKeyB},
    {"serial-but-no-version",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "V")
             return Reply{};
         return std::nullopt;
     },
     {},
     {},
     1,
     {{"ident-version", "fail"}, {"time-first-byte", "fail"}},
     {"ident-version fail: no valid answer to V: no answer within 300 ms"}},
    // One byte before every answer's start byte: absorbed by the link, caught by the rule.
    {"one-stray-byte",
     [](FakeReader& r, const std::string& c) -> std::optional<Reply> {
         return Reply{"\x7F" + FakeReader::Frame(r.Default(c)), {}, {}, {}};
     },
     {},
     {},
     1,
     {{"frame-start", "fail"}},
     {"answers had bytes before their start byte (1 before the answer to ask the serial number)"}},
    // A reader that carries out a request whatever its checksum, and says so.
    {"bad-checksum-taken",
     {},
     [](FakeReader& r, const std::string& c) -> std::optional<Reply> {
         return Answer(r.Default(c));
     },
     {},
     1,
     {{"refuse-bad-checksum", "fail"}},
     {"refuse-bad-checksum fail: the reader took a request with a wrong checksum (status 00)"}},
    // A reader whose serial number at the end differs, its texts full of what HTML escapes: the
    // failure's message goes onto the page escaped.
    {"serial-changes",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         static std::atomic<int> asked{0};
         if (c == "S")
             return Answer(Payload('S', ++asked == 1 ? "<i>&'\"x1" : "<i>&'\"x2"));
         return std::nullopt;
     },
     {},
     {},
     1,
     {{"ident-stable", "fail"}},
     {"ident-stable fail: the serial number changed from <i>&'\"x1 to <i>&'\"x2"},
     false,
     {"<i>", "'\"x2"}},
    // A first byte within the limit but beyond the marginal bound: a pass with a marginal rule.
    {"marginal-first-byte",
     [](FakeReader& r, const std::string& c) -> std::optional<Reply> {
         static std::atomic<bool> slowed{false};
         if (c[0] == 'J' && !slowed.exchange(true))
             return Reply{FakeReader::Frame(r.Default(c)), {}, {}, std::chrono::milliseconds(200)};
         return std::nullopt;
     },
     {},
     {},
     0,
     {{"time-first-byte", "marginal"}},
     {"time-first-byte marginal: slowest first byte 2"}},
    // A line that never stops sending after the request for the version, without pause and as a
    // trickle: the link gives each up at its bound, and the reader's run ends in an error. The
    // stream carries key A every 13 bytes, so that the link's cuts of it fall inside keys.
    {"stream-without-end",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "V")
             return Reply{{}, std::string(kKey) + "-", {}, {}};
         return std::nullopt;
     },
     {},
     {},
     1,
     {{"ident-version", "error"}, {"frame-start", "fail"}},
     {"ident-version error: the reader's answer had no end (no frame in 4096 bytes)"}},
    {"trickle-without-end",
     [](FakeReader&, const std::string& c) -> std::optional<Reply> {
         if (c == "V")
             return Reply{{}, "x", std::chrono::milliseconds(100), {}};
         return std::nullopt;
     },
     {},
     {},
     1,
     {{"ident-version", "error"}, {"frame-start", "fail"}},
     {"ident-version error: the reader's answer had no end (no frame in 15000 ms)"}},
    // Bytes an earlier program left in the input are not the reader's: emptied as the port opens,
    // never counted as stray bytes of the reader's (checked below).
    {"bytes-left-from-before",
     {},
     {},
     FakeReader::Frame(Payload('S', "OLDSERIA")),
     0,
     {},
     {"time-quiet pass"}},
};

class OddReader : public test::QualifyRig {
  protected:
    // The run on `device` with the JSON record, its reports named after `name`.
    std::vector<std::string> Qualify(const std::string& device, const std::string& name,
                                     bool keyTest, const std::string& tail = test::kTail) const {
        test::Lines more = {"--junit", (root_ / (name + ".xml")).string(), "--html",
                            (root_ / (name + ".html")).string()};
        if (keyTest) {
            std::ofstream(root_ / (name + ".tail")) << tail << "\n";
            more.insert(more.end(), {"--key-test", "--trailer-tail",
                                     "@" + (root_ / (name + ".tail")).string()});
        }
        std::vector<std::string> args = QualifyRig::Qualify(device, more);
        args.insert(args.begin(), {TORVEN_CLI, "--json"});
        return args;
    }
};

// Every row at once, each against a fake reader of its own.
TEST_F(OddReader, EachFailsWhatItBreaksAndNoMore) {
    const std::size_t n = std::size(kRows);
    std::vector<std::unique_ptr<FakeReader>> readers;
    for (const Row& row : kRows) {
        // The scripts reach their reader once it is made, before any request comes.
        const auto self = std::make_shared<std::atomic<FakeReader*>>(nullptr);
        const auto bind = [self](const auto& script) -> FakeReader::Script {
            if (!script)
                return {};
            return [self, script](const std::string& c) { return script(**self, c); };
        };
        readers.push_back(std::make_unique<FakeReader>(bind(row.answer), bind(row.badChecksum)));
        *self = readers.back().get();
        ASSERT_TRUE(readers.back()->ok());
        if (!row.before.empty())
            readers.back()->Inject(row.before);
    }
    std::vector<test::ProcessResult> results(n);
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < n; ++i) {
        runs.emplace_back([&, i] {
            results[i] = test::RunProcess(Qualify(readers[i]->Path(), kRows[i].name,
                                                  kRows[i].keyTest, kRows[i].tail));
        });
    }
    for (std::thread& t : runs) t.join();

    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = kRows[i];
        const test::ProcessResult& r = results[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(r.status, row.exit) << r.err;
        for (const std::string& said : row.said)
            EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
        nlohmann::json run;
        ASSERT_NO_THROW(run = nlohmann::json::parse(r.out)) << r.out;
        for (const auto& rule : run["readers"][0]["rules"]) {
            const std::string id = rule["id"];
            const std::string outcome = rule["outcome"];
            const auto expected = row.outcomes.find(id);
            if (expected != row.outcomes.end())
                EXPECT_EQ(outcome, expected->second) << id;
            else
                EXPECT_TRUE(outcome == "pass" || outcome == "skipped") << id << " " << outcome;
        }
        if (!row.before.empty()) {
            std::size_t exchanges = 0;
            for (const auto& rule : run["readers"][0]["rules"]) {
                for (const auto& e : rule["exchanges"]) {
                    ++exchanges;
                    EXPECT_EQ(e["stray_before"], 0) << rule["id"] << ": " << e["purpose"];
                }
            }
            EXPECT_GT(exchanges, 20u);
        }
        // No key of the run anywhere, whatever the reader sent: not half of one, as text or as
        // the trace's hex bytes.
        CheckJunit(root_ / (std::string(row.name) + ".xml"), r.out);
        const std::string xml = test::FileBytes(root_ / (std::string(row.name) + ".xml"));
        const std::string page = test::FileBytes(root_ / (std::string(row.name) + ".html"));
        for (const std::string& text : {r.out, r.err, xml, page}) {
            for (const std::string& piece : KeyPieces(row.tail))
                EXPECT_EQ(text.find(piece), std::string::npos) << piece;
        }
        for (const std::string& raw : row.notInPage)
            EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    }
}

// A reader whose line never stops sending once the card is being changed, beside a clean one: its
// run ends in an error in its own section, and its card, which the restore cannot reach through
// the stream, is left to the recovery its journal calls for, while the other is qualified in
// full; the exit status is the worst of the two.
TEST_F(OddReader, AReaderThatNeverStopsSendingHoldsNoOther) {
    FakeReader streaming([](const std::string& c) -> std::optional<Reply> {
        if (c[0] == 'K')
            return Reply{{}, std::string(64, 'x'), {}, {}};
        return std::nullopt;
    });
    ASSERT_TRUE(streaming.ok());
    sim::SimulatedReader clean;
    std::string error;
    ASSERT_TRUE(clean.Start(&error)) << error;
    std::vector<std::string> args = Qualify(clean.SlavePath(), "two", false);
    args.insert(args.begin() + 1, {"--device", streaming.Path()});
    const test::ProcessResult r = test::RunProcess(args);
    EXPECT_EQ(r.status, 5) << r.err;
    nlohmann::json run;
    ASSERT_NO_THROW(run = nlohmann::json::parse(r.out)) << r.out;
    ASSERT_EQ(run["readers"].size(), 2u);
    CheckJunit(root_ / "two.xml", r.out);
    const auto& held = run["readers"][0];
    const auto& full = run["readers"][1];
    EXPECT_EQ(held["device"], streaming.Path());
    EXPECT_EQ(held["card"], "not-verified");
    EXPECT_NE(r.err.find("RECOVERY NEEDED"), std::string::npos) << r.err;
    std::map<std::string, std::string> outcomes;
    for (const auto& rule : held["rules"]) outcomes[rule["id"]] = rule["outcome"];
    EXPECT_EQ(outcomes["value-write-read"], "error");
    EXPECT_NE(r.err.find("value-write-read error: the reader's answer had no end (no frame in "
                         "4096 bytes)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(full["exit"], 0);
    for (const auto& rule : full["rules"])
        EXPECT_TRUE(rule["outcome"] == "pass" || rule["outcome"] == "skipped") << rule;
}

}  // namespace
}  // namespace torven
