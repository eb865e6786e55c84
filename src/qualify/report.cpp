#include "qualify/report.h"

#include <algorithm>
#include <map>

#include "session/trace_text.h"
#include "qualify/text.h"

namespace torven::qualify {

int RunExit(const std::vector<ReaderReport>& readers) {
    int status = 0;
    for (const ReaderReport& r : readers) status = WorseExit(status, r.exitStatus);
    return status;
}

std::string ReaderLabel(const ReaderReport& reader) {
    const std::string device = Printable(reader.device);
    return reader.serial.empty() ? device : "reader " + Printable(reader.serial) + " on " + device;
}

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

std::string VerdictWord(const ReaderReport& reader) {
    if (reader.card == CardState::NotVerified)
        return "RECOVERY NEEDED";
    if (!reader.portProblem.empty())
        return "PORT";
    if (reader.interrupted)
        return "INTERRUPTED";
    return reader.exitStatus == 0 ? "PASS" : "FAIL";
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
            if (e->firstByteMs) {
                firsts.push_back(*e->firstByteMs);
                t.maxGapMs = std::max(t.maxGapMs, e->maxGapMs);
            } else if (e->expectAnswer) {
                ++t.unanswered;
            }
        }
        if (!firsts.empty()) {
            std::sort(firsts.begin(), firsts.end());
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

}  // namespace torven::qualify
