// The rules a reader is qualified against: one table row each (an id, what it sends, its limit),
// with a small function that runs or judges it. Rules of the card run in the table's order over one
// reader session; rules of the line (framing, timing) judge every exchange of the run at its end.
#pragma once

#include <cstddef>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torven::qualify {

class Runner;
struct Exchange;

enum class Outcome { Pass, Marginal, Fail, Skipped, Error };
// "pass", "marginal", "fail", "skipped", "error".
const char* OutcomeName(Outcome outcome);

// What a rule found: its outcome, the measured value against its limit, why it did not pass, and
// the exchanges that decided it (indexes into the run's exchanges).
struct Verdict {
    Outcome outcome = Outcome::Pass;
    std::string measured;
    std::string message;  // one sentence, for anything but a pass
    std::vector<std::size_t> exchanges;
    std::string code;  // the status code of a refusal, as the reader sent it
};

enum class Kind {
    Gate,     // runs first; when it fails nothing else runs
    Line,     // judges every exchange of the run
    Card,     // reads only
    Changes,  // changes the card (journaled first, restored after)
    Key,      // --key-test
    NoCard,   // --no-card-step
    Final,    // runs last
};

enum class Unit { Ms, Bytes };

// A measurement's limits, as numbers: above `marginal` it is marginal, above `fail` it fails
// (`marginal` equal to `fail`: no marginal band). `of` says what is measured from ("after the
// request", "beyond its time on the wire").
struct Limit {
    double fail = 0;
    double marginal = 0;
    Unit unit = Unit::Ms;
    std::string_view of;
};

// How `value` stands against `limit`: Pass up to the marginal bound, Marginal above it up to the
// limit, Fail above the limit. The one judge of every measured limit.
Outcome Judge(const Limit& limit, double value);
// "300.0 ms", "0 bytes".
std::string Amount(const Limit& limit, double value);

struct Rule {
    std::string_view id;
    std::string_view group;  // JUnit classname qualify.<group>
    Kind kind;
    std::string_view sends;
    // What passes, in words, for a rule that measures no number; a rule with `measured` has its
    // words built from the numbers (LimitText).
    std::string_view passes;
    std::optional<Limit> measured;
    // Runs the rule on the reader (action rules) ...
    Verdict (*run)(Runner& runner) = nullptr;
    // ... or judges the run's exchanges (line rules) ...
    Verdict (*judge)(const Rule& rule, const std::vector<Exchange>& exchanges) = nullptr;
    // ... from the value it measures in each exchange, where it measures one.
    std::optional<double> (*value)(const Exchange& exchange) = nullptr;
};

// The host's lateness while `exchange` was measured, as far as it counts: lateness within the
// ordinary jitter of a scheduler counts as none.
double HostLate(const Exchange& exchange);

// How a time measured while the host may have been late by `lateMs` stands against `limit`: at
// the time measured (the most the reader may have taken), and at the least it may have taken.
struct LateJudgement {
    Outcome measured;
    Outcome least;
    bool Sure() const { return measured == least; }
};
LateJudgement JudgeLate(const Limit& limit, double value, double lateMs);

// The limit of `rule` in words: its own words, or "300 ms after the request (marginal above 150
// ms)" built from its numbers.
std::string LimitText(const Rule& rule);

// Every rule, in the order they run and are reported.
std::span<const Rule> Rules();
const Rule* RuleNamed(std::string_view id);

// The restore of the card: not a rule of the table but the runner's teardown, which runs whenever
// anything may have changed the card, after every rule, and is reported after them as this.
const Rule& TeardownRule();

// Every request waits for this much quiet line after the answer before it (or after the open),
// and the bytes that came meanwhile are stray. Longer than the latest stray frame the simulated
// reader sends (100 ms), so a stray frame is never taken for the next answer.
inline constexpr std::chrono::milliseconds kQuietLine{150};

}  // namespace torven::qualify
