// A host that runs the tool late: the tool's own clock jumps ahead while it waits for an answer,
// as a host's does that stalls the tool (a clock of the test's own; the reader answers at once).
// What the tool measured across the stall is not the reader's: it is measured again and the
// reader passes; when no clean measurement can be had, the verdict is an error that says the host
// was too busy, never a failure of the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "qualify/host_watch.h"
#include "qualify/runner.h"
#include "session/settings_store.h"
#include "support/fake_reader.h"
#include "support/temp_config.h"

namespace torven::qualify {
namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    // Whether the host stalls while this command's answer is awaited (`n`: how many requests
    // came before it).
    bool (*stalls)(const std::string& command, int n);
    int exit;
};

const Case kCases[] = {
    // Once, in the answer to the first read of the value block: measured again, passed.
    {"once", [](const std::string& c, int n) { return c[0] == 'J' && n == 2; }, 0},
    // In every answer to S: no clean measurement of its first byte, ever.
    {"every-serial", [](const std::string& c, int) { return c == "S"; }, 1},
};

TEST(BusyHost, WhatTheHostStretchedIsNeverBlamedOnTheReader) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempConfig config;
        std::atomic<long long> aheadMs{0};
        std::atomic<int> requests{0};
        test::FakeReader reader([&](const std::string& command) {
            if (c.stalls(command, requests++))
                aheadMs += 400;  // the tool wakes 400 ms after the answer came
            return std::optional<test::FakeReader::Reply>();
        });
        ASSERT_TRUE(reader.ok());
        Settings s;
        s.key = "3C9E51D7B284";
        s.clock = [&] { return Clock::now() + std::chrono::milliseconds(aheadMs.load()); };
        const auto store = CreateSettingsStore();
        Runner runner(*store, reader.Path(), 0, s);
        const ReaderReport report = runner.Run();

        std::string lines;
        for (const RuleResult& r : report.rules)
            lines += std::string(r.rule->id) + " " + OutcomeName(r.verdict.outcome) + ": " +
                     r.verdict.message + "\n";
        for (const RuleResult& r : report.rules)
            EXPECT_NE(r.verdict.outcome, Outcome::Fail) << lines;
        EXPECT_EQ(report.exitStatus, c.exit) << lines;
        EXPECT_EQ(report.card, CardState::Restored) << lines;
        std::size_t again = 0;
        for (const Exchange& e : report.exchanges) again += e.again ? 1 : 0;
        EXPECT_GE(again, 1u);
        if (c.exit != 0) {
            const RuleResult& firstByte =
                report
                    .rules[static_cast<std::size_t>(RuleNamed("time-first-byte") - Rules().data())];
            EXPECT_EQ(firstByte.verdict.outcome, Outcome::Error) << lines;
            // "the host was too busy (399.8 ms late) ...": as late as the clock jumped.
            const std::string busy = "the host was too busy (";
            ASSERT_EQ(firstByte.verdict.message.find(busy), 0u) << lines;
            EXPECT_GT(std::stod(firstByte.verdict.message.substr(busy.size())), 350) << lines;
        }
    }
}

// A byte path whose byte does not come through (a pseudo-terminal left in line mode, say) would
// count its whole wait as the host's lateness on every tick: every exchange would be measured
// again until the run ended in "the host was too busy". Lost that many times in a row, the path is
// given up and the wake-ups alone watch; a byte lost now and then is the host's, and the path
// stays.
TEST(BusyHost, ABytePathThatLosesEveryByteIsGivenUp) {
    struct Lossy final : HostWatch::Path {
        Lossy(std::atomic<int>& tries, int comesEvery) : tries(tries), comesEvery(comesEvery) {}
        bool RoundTrip(std::chrono::milliseconds) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // its wait, shortened
            return comesEvery > 0 && ++tries % comesEvery == 0;
        }
        std::atomic<int>& tries;
        const int comesEvery;  // 0: never
    };
    struct Case {
        const char* name;
        int comesEvery;
        bool kept;
    };
    const Case cases[] = {{"never through", 0, false},
                          {"one in kLostBytesGiveUp through", HostWatch::kLostBytesGiveUp, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> tries{0};
        HostWatch watch(std::make_unique<Lossy>(tries, c.comesEvery));
        EXPECT_TRUE(watch.PathWatches());
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && watch.PathWatches() &&
               tries < 4 * HostWatch::kLostBytesGiveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(watch.PathWatches(), c.kept) << tries << " tries";
    }
}

}  // namespace
}  // namespace torven::qualify
