// The reports of a qualification run over one or more readers: JUnit XML for a CI server, one
// self-contained printable HTML page for a person, and one JSON record of the whole run. None of
// them ever holds a key: frames come from the session's masked trace, and reader texts are made
// printable.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "qualify/runner.h"

namespace torven::qualify {

// What the reports say beside the readers.
struct RunFacts {
    std::string host;         // the machine the run was on (HostName()): the QA station
    std::string toolVersion;  // the tool's version
    // A marginal rule counts as a failure (--marginal-fails): its JUnit testcase is a failure, and
    // CountMarginalsAsFailures gave its reader exit status 1.
    bool marginalFails = false;
};

// The worst exit status of the readers.
int RunExit(const std::vector<ReaderReport>& readers);
// For --marginal-fails: a reader whose rules all passed but for marginal ones gets exit status 1
// (kExitReader), so its verdict is FAIL; a worse status stays.
void CountMarginalsAsFailures(std::vector<ReaderReport>& readers);

// The card's state in a sentence: "restored and checked: block 05 holds 0 again", "nothing
// written", "RECOVERY NEEDED: ... Restore it with: <command>".
std::string CardSentence(const ReaderReport& reader);
// The card's state in a word: "nothing-written", "restored", "not-verified".
const char* CardName(CardState state);
// "PASS", "FAIL", "INTERRUPTED", "RECOVERY NEEDED", "PORT" (the port did not open).
std::string VerdictWord(const ReaderReport& reader);
// The verdict with its marginal rules: "PASS", "PASS (1 marginal)", "FAIL (2 marginal)".
std::string Headline(const ReaderReport& reader);
// The run's verdict over every reader, the same way: the word of the worst exit status, and the
// marginal rules of all readers.
std::string RunHeadline(const std::vector<ReaderReport>& readers);
// "reader SIM00150 on /dev/pts/3" (the device alone when the serial is unknown).
std::string ReaderLabel(const ReaderReport& reader);
// The summary line of a reader on standard output: "reader SIM00150 on /dev/pts/3: PASS (1
// marginal); 27 passed, 1 marginal, 0 failed, 0 errors, 2 skipped; card: <CardSentence>".
std::string SummaryLine(const ReaderReport& reader);
// The ids of the reader's rules with `outcome`, in the rules' order.
std::vector<std::string> RulesWith(const ReaderReport& reader, Outcome outcome);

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

// The machine's local time to the second in a strftime `format`.
std::string LocalTimeText(std::chrono::system_clock::time_point time, const char* format);
// The time as JUnit's consumers read a testsuite's timestamp: the machine's local time to the
// second, without a zone ("2026-12-17T15:02:11"), as Ant writes it.
std::string JunitTimestamp(std::chrono::system_clock::time_point time);

// The JSON record's schema: a program that reads the record checks it first. The number grows when
// a field changes its meaning or goes; fields may be added within a number.
inline constexpr char kRunJsonSchema[] = "torven-m1-qualify/1";

std::string JunitXml(const std::vector<ReaderReport>& readers, const RunFacts& facts);
std::string HtmlPage(const std::vector<ReaderReport>& readers, const RunFacts& facts);
std::string RunJson(const std::vector<ReaderReport>& readers, const RunFacts& facts);

}  // namespace torven::qualify
