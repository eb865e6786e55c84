// The rules a reader is qualified against: one table row each (an id, what it sends, its limit),
// with a small function that runs or judges it. Rules of the card run in the table's order over one
// reader session; rules of the line (framing, timing) judge every exchange of the run at its end.
#pragma once

#include <cstddef>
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

struct Rule {
    std::string_view id;
    std::string_view group;  // JUnit classname qualify.<group>
    Kind kind;
    std::string_view sends;
    std::string_view limit;
    // Runs the rule on the reader (action rules) ...
    Verdict (*run)(Runner& runner) = nullptr;
    // ... or judges the run's exchanges (line rules).
    Verdict (*judge)(const std::vector<Exchange>& exchanges) = nullptr;
};

// Every rule, in the order they run and are reported.
std::span<const Rule> Rules();
const Rule* RuleNamed(std::string_view id);

// The limits of the line rules.
inline constexpr double kFirstByteLimitMs = 300;     // the reader protocol's idle limit
inline constexpr double kFirstByteMarginalMs = 150;  // half of it
inline constexpr double kGapLimitMs = 300;
inline constexpr double kGapMarginalMs = 150;
// An answer's bytes may take their time at 115200 baud plus this much, then it comes slower
// than the line carries it.
inline constexpr double kRateAllowanceMs = 100;
inline constexpr double kRateMarginalMs = 50;

}  // namespace torven::qualify
