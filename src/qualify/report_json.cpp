// One JSON record of the whole run: each reader, each rule with its outcome, the measured value
// against its limit and the exchanges that decided it, keys masked.
#include <nlohmann/json.hpp>

#include "qualify/hints.h"
#include "qualify/report.h"
#include "qualify/text.h"
#include "session/record_json.h"

namespace torven::qualify {
namespace {

using Json = nlohmann::ordered_json;

// dump() throws on a string that is not valid UTF-8, so text that may hold raw bytes is converted
// first: the single byte 0xE9 becomes the two bytes C3 A9.
Json Text(std::string_view text) {
    return Latin1ToUtf8(text);
}

// An absent measurement becomes null, so that it stays distinct from a measured 0.
Json OrNull(const std::optional<double>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The gap is null until a first byte came and the length is null unless the answer completed, so a
// default number is not mistaken for a measurement.
Json ExchangeJson(const Exchange& e) {
    Json frames = Json::array();
    for (const std::string& line : ExchangeLines(e)) frames.push_back(line);
    // Each element is a pair that begins with a string, which is what makes the library build an
    // object here rather than an array; ordered_json keeps the keys in the order written.
    return {
        {"rule", e.rule},
        {"purpose", e.purpose},
        {"time", IsoTime(e.time)},
        {"first_byte_ms", OrNull(e.firstByteMs)},
        {"max_gap_ms", e.firstByteMs ? Json(e.maxGapMs) : Json(nullptr)},
        {"length", e.complete ? Json(e.length) : Json(nullptr)},
        {"status", e.status.empty() ? Json(nullptr) : Text(e.status)},
        {"stray_before", e.strayBefore},
        {"frames", frames},
    };
}

}  // namespace

// Builds the record from the inside out: exchanges into rules, rules and timing into a reader,
// readers into the run.
std::string RunJson(const std::vector<ReaderReport>& readers, const RunFacts& facts) {
    Json list = Json::array();
    for (const ReaderReport& r : readers) {
        Json rules = Json::array();
        for (const RuleResult& rr : r.rules) {
            Json exchanges = Json::array();
            // A verdict holds indices into the reader's exchange list, not copies; an index past
            // the end is dropped instead of being read out of bounds.
            for (const std::size_t i : rr.verdict.exchanges) {
                if (i < r.exchanges.size())
                    exchanges.push_back(ExchangeJson(r.exchanges[i]));
            }
            // What a failed or marginal rule usually means and what to check.
            const Hint* hint =
                rr.verdict.outcome == Outcome::Fail || rr.verdict.outcome == Outcome::Marginal
                    ? HintFor(rr.rule->id)
                    : nullptr;
            // The target is an array, so the braced list is appended as one object. The code and
            // the hint are null when there is none, and their keys stay present.
            rules.push_back({
                {"id", rr.rule->id},
                {"group", rr.rule->group},
                {"outcome", OutcomeName(rr.verdict.outcome)},
                {"measured", Text(rr.verdict.measured)},
                {"limit", LimitText(*rr.rule)},
                {"message", Text(rr.verdict.message)},
                {"code", rr.verdict.code.empty() ? Json(nullptr) : Text(rr.verdict.code)},
                {"hint", hint == nullptr ? Json(nullptr)
                                         : Json{{"means", hint->means}, {"check", hint->check}}},
                {"seconds", rr.seconds},
                {"exchanges", exchanges},
            });
        }
        // The counts stay as the rules gave them: marginal is not added to failed here, and the
        // run's marginal_fails field says how the run treats it.
        const Counts counts = RuleCounts(r);
        Json timing = Json::array();
        for (const LetterTiming& t : TimingSummary(r)) {
            // A letter of 0 gives an empty command string instead of a string holding a NUL
            // character.
            timing.push_back({{"command", std::string(t.letter ? 1 : 0, t.letter)},
                              {"exchanges", t.exchanges},
                              {"first_byte_median_ms", t.medianFirstMs},
                              {"first_byte_max_ms", t.maxFirstMs},
                              {"max_gap_ms", t.maxGapMs},
                              {"stray_bytes", t.stray},
                              {"unanswered", t.unanswered}});
        }
        // The journal file and the recover command are given just while the card's state is
        // NotVerified, and are null otherwise.
        list.push_back({
            {"device", Text(r.device)},
            {"port", r.port > 0 ? Json(r.port) : Json(nullptr)},
            {"serial", r.serial.empty() ? Json(nullptr) : Text(r.serial)},
            {"version", r.version.empty() ? Json(nullptr) : Text(r.version)},
            {"started", IsoTime(r.started)},
            {"seconds", r.seconds},
            {"verdict", VerdictWord(r)},
            {"headline", Headline(r)},
            {"exit", r.exitStatus},
            {"counts",
             {{"passed", counts.passed},
              {"marginal", counts.marginal},
              {"failed", counts.failures},
              {"errors", counts.errors},
              {"skipped", counts.skipped}}},
            {"sector", r.settings.sector},
            {"block", r.settings.block},
            {"key_test", r.settings.keyTest},
            {"no_card_step", r.settings.noCardStep},
            {"card", CardName(r.card)},
            {"card_text", Text(CardSentence(r))},
            {"journal",
             r.card == CardState::NotVerified ? Text(r.settings.journalFile) : Json(nullptr)},
            {"recover",
             r.card == CardState::NotVerified ? Text(r.settings.recoverCommand) : Json(nullptr)},
            {"interrupted", r.interrupted},
            {"port_problem", r.portProblem.empty() ? Json(nullptr) : Text(r.portProblem)},
            {"rules", rules},
            {"timing", timing},
        });
    }
    const Json run = {
        {"schema", kRunJsonSchema},
        {"tool", "torven-m1-cli qualify"},
        {"version", facts.toolVersion},
        {"host", facts.host.empty() ? Json(nullptr) : Text(facts.host)},
        {"marginal_fails", facts.marginalFails},
        {"headline", RunHeadline(readers)},
        {"exit", RunExit(readers)},
        {"readers", list},
    };
    // Without an indent argument dump() writes the record on one line, with no newline at its end.
    return run.dump();
}

}  // namespace torven::qualify
