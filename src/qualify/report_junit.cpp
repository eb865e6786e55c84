// JUnit XML as Jenkins, GitLab and GitHub's report actions read it, valid against the JUnit schema
// that Jenkins' xunit plugin checks (tests/qualify/junit-10.xsd): one testsuite per reader, one
// testcase per rule, a failure's text repeating its message (GitLab shows only the text).
//
// That schema gives `testsuites` no `skipped` and a testcase no properties: the skipped count is
// each testsuite's, and a marginal rule says so where every consumer shows it, as the first word of
// its testcase's standard output ("MARGINAL: ..."), with the count and the rules in properties of
// its testsuite.
#include <cstdio>

#include "qualify/hints.h"
#include "qualify/report.h"
#include "qualify/text.h"
#include "session/record_json.h"

namespace torven::qualify {
namespace {

// Printable and escaped, each line on its own: the line breaks stay.
std::string Text(std::string_view text) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        out += Escape(Printable(text.substr(start, end - start)));
        if (end == std::string::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string Attr(std::string_view text) {
    // Built by appending: a literal plus a temporary string draws a false -Wrestrict from GCC 12.
    std::string quoted(1, '"');
    quoted.append(Escape(Printable(text))).push_back('"');
    return quoted;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// tests, failures, errors: what both elements carry; `skipped` only a testsuite may.
std::string Attributes(const Counts& c) {
    return " tests=\"" + std::to_string(c.tests) + "\" failures=\"" + std::to_string(c.failures) +
           "\" errors=\"" + std::to_string(c.errors) + "\"";
}

// The counts as the file has them: with --marginal-fails a marginal rule is a failure.
Counts FileCounts(const ReaderReport& reader, bool marginalFails) {
    Counts c = RuleCounts(reader);
    if (marginalFails)
        c.failures += c.marginal;
    return c;
}

// What a rule that did not simply pass says: its message first, then the measured value against
// the limit, what it usually means and what to check, and the frames that decided it.
std::string Details(const ReaderReport& reader, const RuleResult& r) {
    const Verdict& v = r.verdict;
    std::string text =
        v.message + "\nmeasured: " + v.measured + "\nlimit: " + LimitText(*r.rule);
    if (const std::string hint = HintText(r.rule->id);
        !hint.empty() && (v.outcome == Outcome::Fail || v.outcome == Outcome::Marginal))
        text += "\n" + hint;
    for (const std::size_t i : v.exchanges) {
        if (i >= reader.exchanges.size())
            continue;
        const Exchange& e = reader.exchanges[i];
        text += "\n" + e.purpose + ":";
        for (const std::string& line : ExchangeLines(e)) text += "\n  " + line;
    }
    return text;
}

std::string Join(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
    return out;
}

std::string Testcase(const ReaderReport& reader, const RuleResult& r, bool marginalFails) {
    // Unique across the file, and across the files of several stations: each names its reader.
    const std::string who =
        reader.serial.empty() ? reader.device : reader.serial + " on " + reader.device;
    std::string xml = "    <testcase classname=" + Attr("qualify." + std::string(r.rule->group)) +
                      " name=" + Attr(std::string(r.rule->id) + " (" + who + ")") + " time=\"" +
                      Seconds(r.seconds) + "\">\n";
    const Verdict& v = r.verdict;
    switch (v.outcome) {
        case Outcome::Pass:
            xml += "      <system-out>PASS: " +
                   Text(v.measured + " (limit: " + LimitText(*r.rule) + ")") +
                   "</system-out>\n";
            break;
        case Outcome::Marginal: {
            // With --marginal-fails a failure too, for the servers that count only those.
            const std::string text = Text("MARGINAL: " + Details(reader, r));
            if (marginalFails) {
                xml += "      <failure message=" + Attr("MARGINAL: " + v.message) +
                       " type=" + Attr(r.rule->id) + ">" + text + "</failure>\n";
            }
            xml += "      <system-out>" + text + "</system-out>\n";
            break;
        }
        case Outcome::Skipped:
            xml += "      <skipped message=" + Attr(v.message) + "/>\n";
            break;
        case Outcome::Fail:
        case Outcome::Error: {
            const char* tag = v.outcome == Outcome::Fail ? "failure" : "error";
            xml += "      <" + std::string(tag) + " message=" + Attr(v.message) +
                   " type=" + Attr(r.rule->id) + ">" + Text(Details(reader, r)) + "</" + tag +
                   ">\n";
            break;
        }
    }
    return xml + "    </testcase>\n";
}

}  // namespace

std::string JunitXml(const std::vector<ReaderReport>& readers, const RunFacts& facts) {
    Counts all;
    double seconds = 0;
    std::string suites;
    for (const ReaderReport& reader : readers) {
        const Counts counts = FileCounts(reader, facts.marginalFails);
        all.Add(counts);
        seconds += reader.seconds;
        suites += "  <testsuite name=" + Attr(ReaderLabel(reader)) + Attributes(counts) +
                  " skipped=\"" + std::to_string(counts.skipped) + "\" time=\"" +
                  Seconds(reader.seconds) + "\" timestamp=\"" + JunitTimestamp(reader.started) +
                  "\"" + (facts.host.empty() ? std::string() : " hostname=" + Attr(facts.host)) +
                  ">\n    <properties>\n";
        const std::pair<const char*, std::string> properties[] = {
            {"verdict", Headline(reader)},
            {"marginal", std::to_string(counts.marginal)},
            {"marginal.rules", Join(RulesWith(reader, Outcome::Marginal))},
            {"marginal.fails", facts.marginalFails ? "true" : "false"},
            {"device", reader.device},
            {"reader.serial", reader.serial},
            {"reader.version", reader.version},
            {"sector", std::to_string(reader.settings.sector)},
            {"block", std::to_string(reader.settings.block)},
            {"card", CardSentence(reader)},
            {"started", IsoTime(reader.started)},
            {"tool", "torven-m1-cli " + facts.toolVersion},
        };
        for (const auto& [name, value] : properties)
            suites += "      <property name=" + Attr(name) + " value=" + Attr(value) + "/>\n";
        suites += "    </properties>\n";
        for (const RuleResult& r : reader.rules) suites += Testcase(reader, r, facts.marginalFails);
        suites += "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"torven-m1 qualify\"" +
           Attributes(all) + " time=\"" + Seconds(seconds) + "\">\n" + suites + "</testsuites>\n";
}

}  // namespace torven::qualify
