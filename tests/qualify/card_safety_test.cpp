// The card on a qualified reader is never left worse than found, whatever ends a run: killed in
// the value rules, in the no-card step, in the no-card step after the key step (the journal's
// phase and its recovery each time, also on a port renumbered since); the device lost and back at
// once, or lost until a recovery; a journal that cannot be written (nothing then changes the card);
// Ctrl-C at the prompt that asks for the card to be lifted, and during the value rules once
// another value is on the card. Also a pinned refusal code that the reader does not give.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "qualify_rig.h"
#include "sim/card.h"
#include "support/pty_peer.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using test::Lines;

constexpr char kSerial[] = "SIM00150";
constexpr char kSerialHex[] = "53494D3030313530";
// The value block of the runs: block 1 of sector 1.
constexpr int kValueBlock = 5;

// The rig moves the card when the run asks, as a rig on a production line does (--yes).
void MoveTheCard(const test::ProcessResult& so, sim::SimulatedReader& reader) {
    if (so.err.find("put the card back") != std::string::npos)
        reader.SetCardPresent(true);
    else if (so.err.find("lift the card") != std::string::npos)
        reader.SetCardPresent(false);
}

// The command a run printed to finish its restore, as the program's arguments.
Lines PrintedRecovery(const std::string& err) {
    const std::string program = "torven-m1-cli ";
    const std::size_t at = err.find(program + "--device ");
    if (at == std::string::npos)
        return {};
    std::istringstream words(
        err.substr(at + program.size(), err.find('\n', at) - at - program.size()));
    Lines args;
    for (std::string word; words >> word;) args.push_back(word);
    return args;
}

class CardSafety : public test::QualifyRig {};

// Killed (SIGKILL) in the value rules, in the no-card step, and in the no-card step after the key
// step: the journal names the reader's serial number and keeps the phase that says what the
// restore must undo (the key step's to the end), and the recovery a run prints brings the card
// back byte for byte and removes the journal. One recovery runs on a port renumbered since the
// run: the reader is found by its serial number and the card line says where it is now.
TEST_F(CardSafety, KilledInEachPhaseAndRecovered) {
    const struct {
        const char* name;
        bool keyTest;
        bool noCard;
        char killAt;  // the first request with this letter...
        bool lifted;  // ...sent while the card is lifted
        const char* phase;
        bool renumbered;  // the recovery runs on the reader unplugged and back on another device
    } rows[] = {
        {"values", false, false, 'L', false, "values", true},
        {"no-card", false, true, 'K', true, "no-card", false},
        {"key-then-no-card", true, true, 'K', true, "key", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::SimulatedReader& reader = Reader(row.name);
        const std::string before = Card(row.name);
        const fs::path dir = root_ / row.name;
        fs::create_directories(dir);
        Lines more = row.keyTest ? KeyTest() : Lines{};
        if (row.noCard)
            more.insert(more.end(), {"--no-card-step", "--yes"});
        std::atomic<bool> killed{false};
        const test::ProcessResult r = RunSignalled(
            reader, Qualify(reader.SlavePath(), more, dir),
            [&](pid_t pid, const std::string& command) {
                if (!killed && command[0] == row.killAt && reader.CardPresent() != row.lifted)
                    killed = ::kill(pid, SIGKILL) == 0;
            },
            [&](pid_t, const test::ProcessResult& so) { MoveTheCard(so, reader); });
        ASSERT_TRUE(killed) << r.err;
        EXPECT_EQ(r.status, 128 + SIGKILL);
        const std::vector<fs::path> journals = Journals(dir);
        ASSERT_EQ(journals.size(), 1u);
        const std::string journal = journals.front().string();
        const auto entry = nlohmann::json::parse(test::FileBytes(journal));
        EXPECT_EQ(entry["phase"], row.phase);
        EXPECT_EQ(entry["serial"], kSerial);
        EXPECT_EQ(entry["serial_hex"], kSerialHex);
        EXPECT_EQ(entry["device"], reader.SlavePath());

        // The card back on the reader, as the operator leaves it after a run that broke off.
        reader.SetCardPresent(true);
        const std::string runDevice = reader.SlavePath();
        std::unique_ptr<test::PtyPeer> holder;
        if (row.renumbered) {
            reader.Unplug();
            // Another device takes the run's number meanwhile.
            holder = std::make_unique<test::PtyPeer>();
            ASSERT_TRUE(reader.Replug());
            ASSERT_NE(reader.SlavePath(), runDevice);
        }
        const test::ProcessResult recovered =
            Run(Recover(reader.SlavePath(), journal, row.keyTest));
        EXPECT_EQ(recovered.status, 0) << recovered.err;
        EXPECT_TRUE(Card(row.name) == before);
        EXPECT_TRUE(Journals(dir).empty());
        const std::string moved =
            "the reader is now on " + reader.SlavePath() + " (the run was on " + runDevice + ")";
        EXPECT_EQ(recovered.err.find(moved) != std::string::npos, row.renumbered) << recovered.err;
    }
}

// The device goes away in the value rules, once value-write-read has put -1 on the card. Back at
// once (the link follows the new pseudo-terminal): the rule that saw it is an error, the teardown
// opens the device afresh and restores the card. Gone for good: exit 5, the journal kept and the
// command that finishes the restore printed; once the device is back, that command restores it.
TEST_F(CardSafety, DeviceLostInTheValueRules) {
    for (const bool back : {true, false}) {
        const std::string name = back ? "back-at-once" : "gone";
        SCOPED_TRACE(name);
        sim::ReaderOptions options;
        options.linkPath = (root_ / (name + "-reader")).string();
        sim::SimulatedReader& reader = Reader(name, options);
        const std::string before = Card(name);
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        std::atomic<int> writes{0};
        std::thread unplug;
        const test::ProcessResult r = RunSignalled(reader, Qualify(options.linkPath, {}, dir),
                                                   [&](pid_t, const std::string& command) {
                                                       // The serving thread cannot unplug its own
                                                       // reader: another thread does.
                                                       if (command[0] == 'K' && ++writes == 3) {
                                                           unplug = std::thread([&] {
                                                               reader.Unplug();
                                                               if (back)
                                                                   reader.Replug();
                                                           });
                                                       }
                                                   });
        ASSERT_TRUE(unplug.joinable()) << r.err;
        unplug.join();
        EXPECT_NE(r.err.find("value-write-read error: the device went away"), std::string::npos)
            << r.err;
        if (back) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("card-restored pass"), std::string::npos) << r.err;
            EXPECT_TRUE(Card(name) == before);
            EXPECT_TRUE(Journals(dir).empty());
            continue;
        }
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_TRUE(Card(name) != before);  // -1 stays on the card
        ASSERT_EQ(Journals(dir).size(), 1u);
        const Lines recovery = PrintedRecovery(r.err);
        ASSERT_FALSE(recovery.empty()) << r.err;
        ASSERT_TRUE(reader.Replug());
        const test::ProcessResult recovered = Run(recovery);
        EXPECT_EQ(recovered.status, 0) << recovered.err;
        EXPECT_TRUE(Card(name) == before);
        EXPECT_TRUE(Journals(dir).empty());
    }
}

// A journal that cannot be written (its folder missing, or a file in its place) stops the run
// before anything that could change the card goes out: no value write, increment, decrement or
// trailer write reaches the reader, and the card is as it was.
TEST_F(CardSafety, NothingChangesWithoutAJournal) {
    std::ofstream(root_ / "a-file") << "not a folder\n";
    const struct {
        const char* name;
        fs::path dir;
    } rows[] = {
        {"missing-folder", root_ / "no-such-folder" / "journals"},
        {"file-in-its-place", root_ / "a-file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::SimulatedReader& reader = Reader(row.name);
        const std::string before = Card(row.name);
        const test::ProcessResult r = Run(Qualify(reader.SlavePath(), KeyTest(), row.dir));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("value-write-read error: the recovery journal cannot be written"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("card-restored skipped: nothing was written to the card"),
                  std::string::npos)
            << r.err;
        const Lines commands = reader.Commands();
        EXPECT_FALSE(commands.empty());
        for (const std::string& command : commands)
            EXPECT_EQ(std::string_view("KLMI").find(command[0]), std::string::npos) << command;
        EXPECT_TRUE(Card(row.name) == before);
    }
}

// A refusal code pinned for a rule that the reader gives otherwise fails that rule, and only it.
TEST_F(CardSafety, PinnedCodeTheReaderDoesNotGive) {
    sim::SimulatedReader& reader = Reader("pinned");
    const std::string before = Card("pinned");
    const fs::path codes = root_ / "codes";
    std::ofstream(codes) << "refuse-wrong-key 05\n";
    const test::ProcessResult r = Run(Qualify(reader.SlavePath(), {"--codes", codes.string()}));
    EXPECT_EQ(r.status, 1) << r.err;
    // That rule fails, and no other.
    const std::size_t at = r.err.find("refuse-wrong-key fail: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("refused with status 02, 05 pinned"), std::string::npos) << line;
    const std::size_t fail = r.err.find(" fail: ");
    EXPECT_EQ(fail, at + std::string_view("refuse-wrong-key").size());
    EXPECT_EQ(r.err.find(" fail: ", fail + 1), std::string::npos) << r.err;
    EXPECT_TRUE(Card("pinned") == before);
}

// Ctrl-C while the program waits for Enter after "lift the card" (standard input a terminal, the
// way a person runs the no-card step) is an interrupt: the card restored, exit 130, and the reader
// never blamed for a card that was not lifted.
TEST_F(CardSafety, CtrlCAtTheLiftPrompt) {
    sim::SimulatedReader& reader = Reader("prompt");
    const std::string before = Card("prompt");
    test::PtyPeer terminal;
    ASSERT_TRUE(terminal.ok());
    bool sent = false;
    const test::ProcessResult r = Run(
        Qualify(reader.SlavePath(), {"--no-card-step"}),
        [&](pid_t pid, const test::ProcessResult& so) {
            if (!sent && so.err.find("lift the card from the reader, then press Enter") !=
                             std::string::npos) {
                sent = ::kill(pid, SIGINT) == 0;
            }
        },
        {}, terminal.slave());
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted: restoring the card; Ctrl-C a second time abandons the "
                         "restore"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("card-restored pass"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the card was not lifted"), std::string::npos) << r.err;
    EXPECT_TRUE(Card("prompt") == before);
    EXPECT_TRUE(Journals().empty());
}

// Ctrl-C once value-write-read has put 1 on the card (the first value is 0), sent while the
// reader's answer is still on its way: the restore writes the first value back and checks it.
TEST_F(CardSafety, CtrlCInTheValueRules) {
    sim::SimulatedReader& reader = Reader("values");
    const std::string before = Card("values");
    ASSERT_EQ(sim::DecodeValueBlock(reader.Card().RawBlock(kValueBlock)), 0);
    std::atomic<int> writes{0};
    std::atomic<std::int32_t> onCard{0};
    const test::ProcessResult r =
        RunSignalled(reader, Qualify(reader.SlavePath()), [&](pid_t pid, const std::string& c) {
            if (c[0] == 'K' && ++writes == 2) {
                onCard = sim::DecodeValueBlock(reader.Card().RawBlock(kValueBlock)).value_or(0);
                ::kill(pid, SIGINT);
            }
        });
    EXPECT_EQ(onCard, 1);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("card-restored pass"), std::string::npos) << r.err;
    EXPECT_TRUE(Card("values") == before);
    EXPECT_TRUE(Journals().empty());
}

}  // namespace
}  // namespace torven
