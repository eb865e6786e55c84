// The reports of a qualification run over one or more readers: JUnit XML for a CI server, one
// self-contained printable HTML page for a person, and one JSON record of the whole run. None of
// them ever holds a key: frames come from the session's masked trace, and reader texts are made
// printable.
#pragma once

#include <string>
#include <vector>

#include "qualify/runner.h"

namespace torven::qualify {

// The worst exit status of the readers.
int RunExit(const std::vector<ReaderReport>& readers);

// The card's state in a sentence: "restored and checked: block 05 holds 0 again", "nothing
// written", "RECOVERY NEEDED: ... Restore it with: <command>".
std::string CardSentence(const ReaderReport& reader);
// "PASS", "FAIL", "INTERRUPTED", "RECOVERY NEEDED", "PORT" (the port did not open).
std::string VerdictWord(const ReaderReport& reader);
// "reader SIM00150 on /dev/pts/3" (the device alone when the serial is unknown).
std::string ReaderLabel(const ReaderReport& reader);

// Per command letter: how many exchanges, the median and the longest first byte, the longest gap,
// the stray bytes before its requests.
struct LetterTiming {
    char letter = 0;
    int exchanges = 0;
    double medianFirstMs = 0;
    double maxFirstMs = 0;
    double maxGapMs = 0;
    std::size_t stray = 0;
    int unanswered = 0;
};
std::vector<LetterTiming> TimingSummary(const ReaderReport& reader);

// How many rules of a run came out each way.
struct Counts {
    int tests = 0, passed = 0, marginal = 0, failures = 0, errors = 0, skipped = 0;
    void Add(Outcome outcome);
    void Add(const Counts& more);
};
// The counts of one reader's rules.
Counts RuleCounts(const ReaderReport& reader);

// One line per frame of an exchange, keys masked: "15:02:11.123 -> 01 4A 36 ** ... |J6*...|".
std::vector<std::string> ExchangeLines(const Exchange& exchange);

// `hostname` and `toolVersion` go into the reports as they are.
std::string JunitXml(const std::vector<ReaderReport>& readers, const std::string& hostname);
std::string HtmlPage(const std::vector<ReaderReport>& readers, const std::string& toolVersion);
std::string RunJson(const std::vector<ReaderReport>& readers, const std::string& toolVersion);

}  // namespace torven::qualify
