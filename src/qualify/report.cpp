/*
 * Derives from the readers' results what a report says about them: exit status, verdict words,
 * rule counts, card sentences, timing figures and local times. Small pieces feed larger ones:
 * RuleCounts feeds the headline, the headline and CardSentence feed SummaryLine, and RunHeadline
 * folds the readers into one verdict. Nothing is cached, so CountMarginalsAsFailures, which
 * changes exit statuses in place, has to run before the verdicts are read, or they will still say
 * PASS.
 */
#include "qualify/report.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "qualify/text.h"
#include "session/record_json.h"
#include "session/trace_text.h"

namespace torven::qualify {

// Starts from 0, so an empty list gives 0, and keeps whichever status WorseExit picks at each
// step.
int RunExit(const std::vector<ReaderReport>& readers) {
    int status = 0;
    for (const ReaderReport& r : readers) status = WorseExit(status, r.exitStatus);
    return status;
}

void CountMarginalsAsFailures(std::vector<ReaderReport>& readers) {
    for (ReaderReport& r : readers) {
        if (RuleCounts(r).marginal > 0)
            r.exitStatus = WorseExit(r.exitStatus, kExitReader);
    }
}

std::string ReaderLabel(const ReaderReport& reader) {
    const std::string device = Printable(reader.device);
    return reader.serial.empty() ? device : "reader " + Printable(reader.serial) + " on " + device;
}

// Each comparison adds 1 or 0, so an outcome raises tests and the one count that matches it.
void Counts::Add(Outcome outcome) {
    ++tests;
    passed += outcome == Outcome::Pass ? 1 : 0;
    marginal += outcome == Outcome::Marginal ? 1 : 0;
    failures += outcome == Outcome::Fail ? 1 : 0;
    errors += outcome == Outcome::Error ? 1 : 0;
    skipped += outcome == Outcome::Skipped ? 1 : 0;
}

void Counts::Add(const Counts& more) {
    tests += more.tests;
    passed += more.passed;
    marginal += more.marginal;
    failures += more.failures;
    errors += more.errors;
    skipped += more.skipped;
}

Counts RuleCounts(const ReaderReport& reader) {
    Counts counts;
    for (const RuleResult& r : reader.rules) counts.Add(r.verdict.outcome);
    return counts;
}

// The order of the tests is the order of precedence: a card not verified as restored outranks a
// port problem and an interruption, so the call for recovery is not hidden behind another word.
std::string VerdictWord(const ReaderReport& reader) {
    if (reader.card == CardState::NotVerified)
        return "RECOVERY NEEDED";
    if (!reader.portProblem.empty())
        return "PORT";
    if (reader.interrupted)
        return "INTERRUPTED";
    return reader.exitStatus == 0 ? "PASS" : "FAIL";
}

namespace {

// " (N marginal)" when there are any.
std::string MarginalNote(int marginal) {
    return marginal > 0 ? " (" + std::to_string(marginal) + " marginal)" : std::string();
}

}  // namespace

std::string Headline(const ReaderReport& reader) {
    return VerdictWord(reader) + MarginalNote(RuleCounts(reader).marginal);
}

std::string RunHeadline(const std::vector<ReaderReport>& readers) {
    Counts all;
    for (const ReaderReport& r : readers) all.Add(RuleCounts(r));
    const int status = RunExit(readers);
    // The word comes from the exit status alone, so a port problem has no word of its own here: a
    // status not named below reads FAIL.
    const std::string word = status == kExitOk            ? "PASS"
                             : status == kExitNotRestored ? "RECOVERY NEEDED"
                             : status == kExitInterrupted ? "INTERRUPTED"
                                                          : "FAIL";
    return word + MarginalNote(all.marginal);
}

std::string SummaryLine(const ReaderReport& reader) {
    const Counts c = RuleCounts(reader);
    return ReaderLabel(reader) + ": " + Headline(reader) + "; " + std::to_string(c.passed) +
           " passed, " + std::to_string(c.marginal) + " marginal, " + std::to_string(c.failures) +
           " failed, " + std::to_string(c.errors) + " errors, " + std::to_string(c.skipped) +
           " skipped; card: " + CardSentence(reader);
}

std::vector<std::string> RulesWith(const ReaderReport& reader, Outcome outcome) {
    std::vector<std::string> ids;
    for (const RuleResult& r : reader.rules) {
        // A result without a rule has no id to list and is passed over.
        if (r.rule != nullptr && r.verdict.outcome == outcome)
            ids.emplace_back(r.rule->id);
    }
    return ids;
}

// NotVerified leaves the switch and is answered after it, so a value outside the enum would read
// as not verified too.
const char* CardName(CardState state) {
    switch (state) {
        case CardState::NothingWritten:
            return "nothing-written";
        case CardState::Restored:
            return "restored";
        case CardState::NotVerified:
            break;
    }
    return "not-verified";
}

std::string CardSentence(const ReaderReport& reader) {
    const Settings& s = reader.settings;
    // A recovery on a port renumbered since the run found the reader by its serial number.
    const std::string moved =
        reader.runDevice.empty()
            ? std::string()
            : "the reader is now on " + Printable(reader.device) + " (the run was on " +
                  Printable(reader.runDevice) + "); ";
    switch (reader.card) {
        case CardState::NothingWritten:
            return moved + "nothing written to the card";
        case CardState::Restored:
            return moved + "restored and checked: " + Printable(reader.cardChecked) +
                   (reader.cardDeclared.empty()
                        ? std::string()
                        : "; taken as declared: " + Printable(reader.cardDeclared));
        case CardState::NotVerified:
            break;
    }
    return moved + "RECOVERY NEEDED: " + Printable(reader.cardDetail) + ". The journal " +
           Printable(s.journalFile) +
           " keeps what the restore needs; restore it with: " + Printable(s.recoverCommand);
}

// Exchanges that were not sent or are marked cut are left out of the figures. The map hands the
// letters over in ascending order, which is the order of the result.
std::vector<LetterTiming> TimingSummary(const ReaderReport& reader) {
    std::map<char, std::vector<const Exchange*>> byLetter;
    for (const Exchange& e : reader.exchanges) {
        if (e.sent && !e.cut)
            byLetter[e.letter].push_back(&e);
    }
    std::vector<LetterTiming> out;
    for (const auto& [letter, list] : byLetter) {
        LetterTiming t;
        t.letter = letter;
        std::vector<double> firsts;
        for (const Exchange* e : list) {
            ++t.exchanges;
            t.stray += e->strayBefore;
            // The gap counts only when a first byte came; silence counts as unanswered only where
            // an answer was expected.
            if (e->firstByteMs) {
                firsts.push_back(*e->firstByteMs);
                t.maxGapMs = std::max(t.maxGapMs, e->maxGapMs);
            } else if (e->expectAnswer) {
                ++t.unanswered;
            }
        }
        if (!firsts.empty()) {
            std::sort(firsts.begin(), firsts.end());
            // With an even count this takes the upper of the two middle values: 10, 20, 30 and 40
            // ms give index 2, so 30. Without a single answer both figures stay 0.
            t.medianFirstMs = firsts[firsts.size() / 2];
            t.maxFirstMs = firsts.back();
        }
        out.push_back(t);
    }
    return out;
}

std::vector<std::string> ExchangeLines(const Exchange& exchange) {
    std::vector<std::string> lines;
    for (const TracedBytes& t : exchange.traced) lines.push_back(TraceLine(t));
    if (exchange.traced.empty() && exchange.strayBefore == 0)
        lines.push_back("(nothing on the line)");
    return lines;
}

std::string LocalTimeText(std::chrono::system_clock::time_point time, const char* format) {
    // Floored first because to_time_t may round or truncate, and rounding up would show the next
    // second.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
#if defined(_WIN32)
    ::localtime_s(&local, &seconds);
#else
    ::localtime_r(&seconds, &local);
#endif
    char text[64];
    // strftime returns 0 when the text does not fit in the 64 bytes, and the result is then empty.
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

std::string JunitTimestamp(std::chrono::system_clock::time_point time) {
    return LocalTimeText(time, "%Y-%m-%dT%H:%M:%S");
}

}  // namespace torven::qualify
