// JUnit XML as Jenkins, GitLab and GitHub's report actions read it: one testsuite per reader,
// one testcase per rule, a failure's text repeating its message (GitLab shows only the text).
#include <cstdio>

#include "session/record_json.h"
#include "qualify/report.h"
#include "qualify/text.h"

namespace torven::qualify {
namespace {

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

std::string Attributes(const Counts& c) {
    return " tests=\"" + std::to_string(c.tests) + "\" failures=\"" + std::to_string(c.failures) +
           "\" errors=\"" + std::to_string(c.errors) + "\" skipped=\"" + std::to_string(c.skipped) +
           "\"";
}

// The text of a failure or error: its message first, then the measured value against the limit
// and the frames that decided it.
std::string Details(const ReaderReport& reader, const RuleResult& r) {
    std::string text = r.verdict.message + "\nmeasured: " + r.verdict.measured +
                       "\nlimit: " + LimitText(*r.rule);
    for (const std::size_t i : r.verdict.exchanges) {
        if (i >= reader.exchanges.size())
            continue;
        const Exchange& e = reader.exchanges[i];
        text += "\n" + e.purpose + ":";
        for (const std::string& line : ExchangeLines(e)) text += "\n  " + line;
    }
    return text;
}

}  // namespace

std::string JunitXml(const std::vector<ReaderReport>& readers, const std::string& hostname) {
    Counts all;
    double seconds = 0;
    std::string suites;
    for (const ReaderReport& reader : readers) {
        const Counts counts = RuleCounts(reader);
        all.Add(counts);
        seconds += reader.seconds;
        const std::string label = ReaderLabel(reader);
        suites += "  <testsuite name=" + Attr(label) + Attributes(counts) + " time=\"" +
                  Seconds(reader.seconds) +
                  "\" timestamp=" + Attr(IsoTime(reader.started).substr(0, 19)) +
                  " hostname=" + Attr(hostname) + ">\n    <properties>\n";
        const std::pair<const char*, std::string> properties[] = {
            {"device", reader.device},
            {"reader.serial", reader.serial},
            {"reader.version", reader.version},
            {"sector", std::to_string(reader.settings.sector)},
            {"block", std::to_string(reader.settings.block)},
            {"card", CardSentence(reader)},
            {"verdict", VerdictWord(reader)},
        };
        for (const auto& [name, value] : properties)
            suites += "      <property name=" + Attr(name) + " value=" + Attr(value) + "/>\n";
        suites += "    </properties>\n";
        for (const RuleResult& r : reader.rules) {
            // Unique names across the file: with several readers each names its device.
            std::string name(r.rule->id);
            if (readers.size() > 1)
                name += " (" + reader.device + ")";
            suites += "    <testcase classname=" + Attr("qualify." + std::string(r.rule->group)) +
                      " name=" + Attr(name) + " time=\"" + Seconds(r.seconds) + "\"";
            const Verdict& v = r.verdict;
            switch (v.outcome) {
                case Outcome::Pass:
                case Outcome::Marginal:
                    suites +=
                        ">\n      <system-out>" +
                        Escape(Printable(std::string(OutcomeName(v.outcome)) + ": " + v.measured +
                                         " (limit: " + LimitText(*r.rule) + ")")) +
                        "</system-out>\n    </testcase>\n";
                    break;
                case Outcome::Skipped:
                    suites +=
                        ">\n      <skipped message=" + Attr(v.message) + "/>\n    </testcase>\n";
                    break;
                case Outcome::Fail:
                case Outcome::Error: {
                    const char* tag = v.outcome == Outcome::Fail ? "failure" : "error";
                    std::string text;
                    const std::string details = Details(reader, r);
                    // Each line made printable on its own: the line breaks stay.
                    for (std::size_t start = 0;;) {
                        const std::size_t end = details.find('\n', start);
                        text += Escape(Printable(details.substr(start, end - start)));
                        if (end == std::string::npos)
                            break;
                        text += '\n';
                        start = end + 1;
                    }
                    suites += ">\n      <" + std::string(tag) + " message=" + Attr(v.message) +
                              " type=" + Attr(r.rule->id) + ">" + text + "</" + tag +
                              ">\n    </testcase>\n";
                    break;
                }
            }
        }
        suites += "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"torven-m1 qualify\"" +
           Attributes(all) + " time=\"" + Seconds(seconds) + "\">\n" + suites + "</testsuites>\n";
}

}  // namespace torven::qualify
