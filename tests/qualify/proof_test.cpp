// The proof by the simulated reader: the clean reader passes every rule (on a pseudo-terminal,
// paced at 115200 baud, and behind Debian's ser2net with RFC 2217), and each fault the reader
// can inject fails exactly the rules it breaks; the card image file is byte-identical after every
// run. The runs go at once, each on its own thread with its own reader and session.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session/settings_store.h"
#include "qualify/codes.h"
#include "qualify/rules.h"
#include "qualify/runner.h"
#include "card_files.h"
#include "sim/simulated_reader.h"
#include "support/ser2net.h"
#include "support/temp_config.h"

namespace torven::qualify {
namespace {

namespace fs = std::filesystem;

constexpr char kTail[] =
    "FF078069"
    "3C9E51D7B284";  // the default card's trailer tail

struct Row {
    const char* name;
    const char* fault;
    std::set<std::string> fails;  // the rules the fault breaks; every other must not fail
    bool pace = false;
    bool rfc2217 = false;  // behind ser2net
};

const std::set<std::string> kRefusals = {
    "refuse-wrong-key",     "refuse-beyond-sector", "refuse-malformed", "refuse-not-value",
    "refuse-trailer-value", "value-limit-max",      "value-limit-min",  "key-wrong-refused",
    "key-old-refused",      "key-restore",          "nocard-ident",     "nocard-refuse"};

const Row kRows[] = {
    {"clean", "none", {}},
    {"clean-paced", "none", {}, true},
    {"clean-rfc2217", "none", {}, false, true},
    {"silence", "silence", {"ident-serial", "time-first-byte"}},
    {"checksum", "checksum", {"ident-serial", "frame-checksum"}},
    {"lowercase", "lowercase", {"ident-serial", "frame-checksum"}},
    {"noise", "noise", {"frame-start"}},
    {"echo", "echo", {"frame-start"}},
    {"trailing", "trailing", {"time-quiet"}},
    {"trailing-late", "trailing=100000", {"time-quiet"}},
    {"split", "split=20", {"time-rate"}},
    {"split-long", "split=400", {"ident-serial", "time-gap"}},
    {"status", "status", {"card-precheck"}},
    {"status-00", "status=00", kRefusals},
    {"length", "length", {"ident-serial", "frame-length"}},
};

struct Outcome {
    ReaderReport report;
    std::string before, after;  // the card image file
    bool journalLeft = false;
};

TEST(Proof, EveryFaultFailsTheRulesItBreaksAndNoOthers) {
    test::TempConfig config;
    QTemporaryDir cards(test::CardFolderTemplate());
    ASSERT_TRUE(cards.isValid());
    const fs::path root = cards.path().toStdString();
    std::string error;
    const auto codes = ReadCodes(TORVEN_CODES, error);
    ASSERT_TRUE(codes) << error;

    const std::size_t n = std::size(kRows);
    std::vector<std::unique_ptr<sim::SimulatedReader>> readers;
    test::Ser2net server(config.Root().toStdString());
    std::vector<std::string> devices(n);
    std::vector<Outcome> outcomes(n);
    for (std::size_t i = 0; i < n; ++i) {
        sim::ReaderOptions options;
        options.cardFile = (root / (std::string(kRows[i].name) + ".card")).string();
        options.pace = kRows[i].pace;
        options.fault = *sim::ParseFault(kRows[i].fault);
        if (kRows[i].rfc2217)
            options.linkPath = (root / "network-reader").string();
        readers.push_back(std::make_unique<sim::SimulatedReader>(options));
        ASSERT_TRUE(readers.back()->Start(&error)) << error;
        outcomes[i].before = test::FileBytes(options.cardFile);
        ASSERT_EQ(outcomes[i].before.size(), 4096u);
        devices[i] = readers.back()->SlavePath();
        if (kRows[i].rfc2217) {
            const std::size_t c =
                server.Add({options.linkPath, true, "115200n81", 0, "    chardelay: false\n"});
            ASSERT_TRUE(server.Start(error)) << error;
            devices[i] = server.Url(c);
        }
    }

    // At most kAtOnce runs at a time: more would load a 2-core machine beyond what a reader's
    // 300 ms allow.
    constexpr std::size_t kAtOnce = 5;
    std::atomic<std::size_t> next{0};
    const auto runOne = [&](std::size_t i) {
        Settings s;
        s.sector = 1;
        s.block = 1;
        s.key = "3C9E51D7B284";
        s.keyTest = true;
        s.trailerTail = kTail;
        s.noCardStep = true;
        s.codes = *codes;
        s.cardWait = std::chrono::milliseconds(3000);
        s.journalFile = (root / (std::string(kRows[i].name) + ".journal")).string();
        s.moveCard = [&, i](CardMove move) {
            readers[i]->SetCardPresent(move == CardMove::PutBack);
            return true;
        };
        const auto store = CreateSettingsStore();
        Runner runner(*store, devices[i], 0, s);
        outcomes[i].report = runner.Run();
        outcomes[i].journalLeft = fs::exists(s.journalFile);
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kAtOnce; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < n;) runOne(i);
        });
    }
    for (std::thread& t : threads) t.join();
    // A row whose reader sent a stray frame later than the quiet line allows (a loaded machine
    // held the reader's thread up) says nothing of the rules: the frame may have come after the
    // next request. It runs again, a few times at most.
    const auto strayLate = [&](std::size_t i) {
        const auto delay = std::chrono::microseconds(sim::ParseFault(kRows[i].fault)->delayUs);
        for (const auto late : readers[i]->StrayLateness()) {
            if (delay + late >= kQuietLine)
                return true;
        }
        return false;
    };
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            if (strayLate(i)) {
                readers[i]->ClearCommands();
                runOne(i);
            }
        }
    }
    server.Stop();
    for (auto& r : readers) r->Stop();

    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = kRows[i];
        Outcome& o = outcomes[i];
        SCOPED_TRACE(row.name);
        o.after = test::FileBytes(root / (std::string(row.name) + ".card"));
        std::set<std::string> failed;
        std::string lines;
        // Every rule, then the restore.
        ASSERT_EQ(o.report.rules.size(), qualify::Rules().size() + 1);
        EXPECT_EQ(o.report.rules.back().rule, &TeardownRule());
        for (const RuleResult& r : o.report.rules) {
            ASSERT_NE(r.rule, nullptr);
            lines += std::string(r.rule->id) + " " + OutcomeName(r.verdict.outcome) + ": " +
                     (r.verdict.outcome == qualify::Outcome::Pass ? r.verdict.measured
                                                                  : r.verdict.message) +
                     "\n";
            EXPECT_NE(r.verdict.outcome, qualify::Outcome::Error) << r.rule->id;
            if (r.verdict.outcome == qualify::Outcome::Fail)
                failed.insert(std::string(r.rule->id));
            // A clean reader runs every rule: nothing is skipped.
            if (row.fails.empty()) {
                EXPECT_NE(r.verdict.outcome, qualify::Outcome::Skipped) << r.rule->id;
            }
        }
        EXPECT_EQ(failed, row.fails) << lines;
        EXPECT_EQ(o.report.exitStatus, row.fails.empty() ? 0 : 1) << lines;
        EXPECT_NE(o.report.card, CardState::NotVerified) << o.report.cardDetail;
        EXPECT_FALSE(o.journalLeft);
        EXPECT_TRUE(o.before == o.after) << "the card image changed";
        if (row.fails.empty()) {
            EXPECT_EQ(o.report.card, CardState::Restored);
            EXPECT_EQ(o.report.serial, "SIM00150");
        }
    }
}

}  // namespace
}  // namespace torven::qualify
