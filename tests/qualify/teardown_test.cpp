// The runner's teardown, in-process against a fake reader with its card in memory: whatever is
// thrown on the reader's thread once the card may have changed (by a rule, by the front end's
// progress or its card prompt, memory running out), the card is restored and checked byte for
// byte, the journal removed only then; and a trailer that reads back another tail than declared is
// written again as declared, the card counted as restored only when that reads back right.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "qualify/runner.h"
#include "session/record_json.h"
#include "session/settings_store.h"
#include "support/fake_reader.h"
#include "support/temp_config.h"

namespace torven::qualify {
namespace {

namespace fs = std::filesystem;
using test::FakeReader;

constexpr char kKey[] = "3C9E51D7B284";
constexpr char kTail[] = "FF0780693C9E51D7B284";

struct QualifiedRun {
    ReaderReport report;
    bool journalLeft = false;
    std::string lines;  // every rule's outcome and message, for the failures' messages
};

// Qualifies `reader` with the key test, with `adjust` applied to the settings.
QualifiedRun Qualify(FakeReader& reader, const std::function<void(Settings&)>& adjust) {
    test::TempConfig config;
    Settings s;
    s.key = kKey;
    s.keyTest = true;
    s.trailerTail = kTail;
    const fs::path journal = fs::path(config.Root().toStdString()) / "reader.journal";
    s.journalFile = journal.string();
    s.recoverCommand = "torven-m1-cli qualify --recover " + journal.string();
    adjust(s);
    const auto store = CreateSettingsStore();
    Runner runner(*store, reader.Path(), 0, s);
    QualifiedRun run;
    run.report = runner.Run();
    run.journalLeft = fs::exists(journal);
    for (const RuleResult& r : run.report.rules)
        run.lines += std::string(r.rule ? r.rule->id : "?") + " " +
                     OutcomeName(r.verdict.outcome) + ": " + r.verdict.message + "\n";
    return run;
}

const Verdict& VerdictOf(const QualifiedRun& run, std::string_view id) {
    for (const RuleResult& r : run.report.rules) {
        if (r.rule != nullptr && r.rule->id == id)
            return r.verdict;
    }
    static const Verdict none;
    ADD_FAILURE() << "no rule " << id;
    return none;
}

struct Throws {
    const char* name;
    std::function<void(Settings&)> adjust;
    const char* rule;     // the rule whose error says what was thrown ("" when none)
    const char* message;  // its message
    int exit;
};

TEST(Teardown, RestoresTheCardWhateverIsThrown) {
    const Throws cases[] = {
        // In a rule: the no-card step's prompt.
        {"the card prompt throws",
         [](Settings& s) {
             s.noCardStep = true;
             s.moveCard = [](CardMove) -> bool { throw std::runtime_error("the rig jammed"); };
         },
         "nocard-ident", "the run failed: the rig jammed", kExitReader},
        // With the test key on the card.
        {"memory runs out as a rule starts",
         [](Settings& s) {
             s.ruleStarted = [](const Rule& rule, int) {
                 if (rule.id == "key-old-refused")
                     throw std::bad_alloc();
             };
         },
         "key-old-refused", "the run failed: std::bad_alloc", kExitReader},
        // With another value in the block; not even an exception.
        {"the progress throws what is no exception",
         [](Settings& s) {
             s.ruleEnded = [](const Rule& rule, const Verdict&) {
                 if (rule.id == "value-increment")
                     throw 42;
             };
         },
         "value-increment", "the run failed", kExitReader},
        {"the restore's start throws",
         [](Settings& s) {
             s.restoreStarted = [] { throw std::runtime_error("no screen"); };
         },
         "", "", kExitOk},
    };
    for (const Throws& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader reader;
        ASSERT_TRUE(reader.ok());
        const sim::CardDump before = reader.Dump();
        QualifiedRun run;
        try {
            run = Qualify(reader, c.adjust);
        } catch (...) {
            ADD_FAILURE() << "thrown out of the run";
            continue;
        }
        EXPECT_EQ(run.report.card, CardState::Restored) << run.lines << run.report.cardDetail;
        EXPECT_EQ(VerdictOf(run, "card-restored").outcome, Outcome::Pass) << run.lines;
        EXPECT_TRUE(reader.Dump() == before) << "the card differs from the one before the run";
        EXPECT_FALSE(run.journalLeft);
        EXPECT_EQ(run.report.exitStatus, c.exit) << run.lines;
        if (*c.rule != '\0') {
            const Verdict& v = VerdictOf(run, c.rule);
            EXPECT_EQ(v.outcome, Outcome::Error) << run.lines;
            EXPECT_EQ(v.message, c.message) << run.lines;
        }
    }
}

// The last digit of key B in the tail a trailer write's answer reads back, changed: the reader
// confirms the write and reads back another tail than was declared.
std::optional<FakeReader::Reply> OtherKeyB(FakeReader& reader, const std::string& command,
                                           int& left) {
    if (command[0] != 'I' || left == 0)
        return std::nullopt;
    std::string payload = reader.Default(command);
    if (payload.compare(1, 2, "00") != 0)
        return std::nullopt;
    --left;
    payload.back() = payload.back() == '0' ? '1' : '0';
    return FakeReader::Reply{FakeReader::Frame(payload), {}, {}, {}};
}

TEST(Teardown, ATrailerThatReadsBackAnotherTailIsWrittenAgainAsDeclared) {
    const std::string differs =
        "the trailer read back after \"write the test key A into the trailer\" differs from the declared "
        "tail (access bytes, general-purpose byte or key B)";
    {
        SCOPED_TRACE("once: the key write's answer");
        int left = 1;
        FakeReader* self = nullptr;
        FakeReader reader([&](const std::string& c) { return OtherKeyB(*self, c, left); });
        self = &reader;
        ASSERT_TRUE(reader.ok());
        const sim::CardDump before = reader.Dump();
        const QualifiedRun run = Qualify(reader, [](Settings&) {});
        EXPECT_EQ(VerdictOf(run, "key-write").outcome, Outcome::Fail) << run.lines;
        EXPECT_NE(VerdictOf(run, "key-write").message.find(differs), std::string::npos)
            << run.lines;
        EXPECT_EQ(run.report.card, CardState::Restored) << run.report.cardDetail;
        EXPECT_TRUE(reader.Dump() == before);
        EXPECT_FALSE(run.journalLeft);
        EXPECT_EQ(run.report.exitStatus, kExitReader);
        // The restore wrote the trailer once more, as declared.
        const auto commands = reader.Commands();
        EXPECT_EQ(commands.back().rfind("I60", 0), 0u) << commands.back();
    }
    {
        SCOPED_TRACE("every trailer write's answer");
        int left = -1;
        FakeReader* self = nullptr;
        FakeReader reader([&](const std::string& c) { return OtherKeyB(*self, c, left); });
        self = &reader;
        ASSERT_TRUE(reader.ok());
        const QualifiedRun run = Qualify(reader, [](Settings&) {});
        EXPECT_EQ(run.report.card, CardState::NotVerified) << run.lines;
        EXPECT_NE(run.report.cardDetail.find(
                      "and writing the trailer again as declared was not confirmed: the trailer "
                      "of sector 1 may hold other access bytes, general-purpose byte or key B "
                      "than declared"),
                  std::string::npos)
            << run.report.cardDetail;
        EXPECT_TRUE(run.journalLeft);
        EXPECT_EQ(run.report.exitStatus, kExitNotRestored);
    }
}

}  // namespace
}  // namespace torven::qualify
