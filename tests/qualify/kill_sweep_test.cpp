// A qualify --key-test run killed (SIGKILL) at every point of a run: right after the reader carried
// out its k-th request (the card changed and saved) and before the answer reached the tool, for
// every k. The journal the run left must then be refused on another reader, which is asked its
// serial number and nothing else, and must bring the card back byte for byte on the run's reader;
// a kill before any request that changes the card must leave no journal and the card as it was.
// The points run several at once, each with readers of its own: a run mostly waits for its quiet
// lines.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "qualify_rig.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using Clock = std::chrono::steady_clock;

// How many points run at once: a run is a program that waits on the line most of the time, so a
// 2-core machine carries several, well inside the 300 ms in which an answer must begin.
constexpr std::size_t kAtOnce = 6;
// The other reader's serial number; the run's reader keeps the simulated reader's own.
constexpr char kRunSerial[] = "SIM00150";
constexpr char kOtherSerial[] = "SIM00777";

// A request that may change the card: a value write, increment or decrement, a trailer write.
bool Changes(const std::string& command) {
    return !command.empty() && std::string_view("KLMI").find(command[0]) != std::string::npos;
}

class KillSweep : public test::QualifyRig {
  protected:
    enum class Point {
        Reached,  // killed after the k-th request, and recovered
        Short,    // the run ended whole with fewer requests (some are sent again when the host
                  // was late, so runs differ by a few)
        Again,    // the run failed before its k-th request on a loaded host: run the point again
    };

    Point KillAt(std::size_t k, int attempt) {
        const std::string n = std::to_string(k) + "-" + std::to_string(attempt);
        SCOPED_TRACE("killed after request " + std::to_string(k) + ", attempt " +
                     std::to_string(attempt));
        const std::string a = "a" + n, b = "b" + n;
        sim::SimulatedReader& run = Reader(a);
        sim::ReaderOptions otherOptions;
        otherOptions.serial = kOtherSerial;
        sim::SimulatedReader& other = Reader(b, otherOptions);
        const std::string before = Card(a), otherBefore = Card(b);
        const fs::path dir = root_ / ("point-" + n);
        fs::create_directories(dir);

        std::atomic<std::size_t> carried{0};
        std::atomic<bool> killed{false};
        const test::ProcessResult r = RunSignalled(run, Qualify(run.SlavePath(), KeyTest(), dir),
                                                   [&](pid_t pid, const std::string&) {
                                                       if (++carried == k)
                                                           killed = ::kill(pid, SIGKILL) == 0;
                                                   });
        const Lines commands = run.Commands();
        if (!killed) {
            // Whatever ended the run, the card is back or its journal says what to do.
            EXPECT_TRUE(Card(a) == before || Journals(dir).size() == 1u) << r.err;
            if (r.status != 0) {
                std::cout << "point " << k << " run again: the run ended with " << r.status
                          << " after " << commands.size() << " requests\n"
                          << r.err;
                return Point::Again;
            }
            EXPECT_LT(commands.size(), k) << "request " << k << " went out but the kill did not";
            EXPECT_TRUE(Card(a) == before);
            EXPECT_TRUE(Journals(dir).empty());
            return Point::Short;
        }
        EXPECT_EQ(r.status, 128 + SIGKILL);
        const bool changed = std::any_of(commands.begin(), commands.begin() + k, Changes);
        const std::vector<fs::path> journals = Journals(dir);
        if (!changed) {
            // Nothing that could change the card went out: nothing to recover.
            EXPECT_TRUE(journals.empty()) << journals.front();
            EXPECT_TRUE(Card(a) == before);
            return Point::Reached;
        }
        // The journal was on the disk before the first change: whole, under its own name.
        EXPECT_EQ(journals.size(), 1u);
        if (journals.size() != 1u)
            return Point::Reached;
        const std::string journal = journals.front().string();
        EXPECT_EQ(journals.front().extension(), ".journal");
        const std::string kept = test::FileBytes(journal);
        const std::string killedCard = Card(a);

        // Another reader: asked its serial number (again when the host was late), refused,
        // nothing else sent to it.
        const test::ProcessResult refused =
            RunAgainWhile(Recover(other.SlavePath(), journal, true), [](const auto& result) {
                return result.status == 5 &&
                       result.err.find("gives no serial number") != std::string::npos;
            });
        EXPECT_EQ(refused.status, 5) << refused.err;
        for (const std::string& named : {std::string(kRunSerial), std::string(kOtherSerial),
                                         run.SlavePath(), other.SlavePath()}) {
            EXPECT_NE(refused.err.find(named), std::string::npos) << named << "\n" << refused.err;
        }
        for (const std::string& command : other.Commands()) EXPECT_EQ(command, "S");
        EXPECT_TRUE(Card(b) == otherBefore);
        EXPECT_TRUE(Card(a) == killedCard);
        EXPECT_EQ(test::FileBytes(journal), kept);

        // The run's reader: the card as it was before the run, the journal gone.
        const test::ProcessResult recovered = RunAgainWhile(
            Recover(run.SlavePath(), journal, true),
            [&](const auto& result) { return result.status == 5 && fs::exists(journal); });
        EXPECT_EQ(recovered.status, 0) << recovered.err;
        EXPECT_TRUE(Card(a) == before) << recovered.err;
        EXPECT_TRUE(Journals(dir).empty());
        run.Stop();
        other.Stop();
        return Point::Reached;
    }

    // Runs `args`, and again (kTries times at most) while `again` says that a loaded host spoilt
    // the run: a restore that could not finish keeps its journal, and its command is given again.
    test::ProcessResult RunAgainWhile(
        const Lines& args, const std::function<bool(const test::ProcessResult&)>& again) {
        test::ProcessResult r = Run(args);
        for (int tries = 1; tries < kTries && again(r); ++tries) {
            std::cout << "run again: " << r.err;
            ++runAgain_;
            r = Run(args);
        }
        return r;
    }

    static constexpr int kTries = 3;
    std::atomic<int> runAgain_{0};
};

TEST_F(KillSweep, EveryPointOfAKeyTestRunRecovers) {
    // A whole run first, every rule passed (again when a loaded host failed one): how many
    // requests the reader carries out.
    sim::SimulatedReader& whole = Reader("whole");
    const std::string before = Card("whole");
    test::ProcessResult r;
    double runSeconds = 0;
    for (int tries = 0; tries < kTries && r.status != 0; ++tries) {
        whole.ClearCommands();
        const Clock::time_point started = Clock::now();
        r = Run(Qualify(whole.SlavePath(), KeyTest()));
        runSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(Card("whole") == before) << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t points = whole.Commands().size();
    whole.Stop();

    // The longest points first, so that the last to end are short ones.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> reached{0};
    std::atomic<std::size_t> spoilt{0};
    const Clock::time_point sweep = Clock::now();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kAtOnce; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < points;) {
                Point point = Point::Again;
                for (int attempt = 0; attempt < kTries && point == Point::Again; ++attempt)
                    point = KillAt(points - i, attempt);
                reached += point == Point::Reached ? 1 : 0;
                spoilt += point == Point::Again ? 1 : 0;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double sweepSeconds = std::chrono::duration<double>(Clock::now() - sweep).count();
    // A run that sent some request again has more points than another; all but a few were
    // reached.
    EXPECT_GE(reached + 3, points);
    EXPECT_EQ(spoilt, 0u);
    std::cout << "kill sweep: " << points << " points (a whole run " << runSeconds << " s), "
              << reached << " reached, " << runAgain_ << " recoveries run again, " << kAtOnce
              << " at once: " << sweepSeconds << " s\n";
    RecordProperty("points", static_cast<int>(points));
    RecordProperty("sweep_seconds", static_cast<int>(sweepSeconds));
}

}  // namespace
}  // namespace torven
