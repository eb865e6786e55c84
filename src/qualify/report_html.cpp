// One self-contained page a person reads or prints: no script, no file beside it.
#include <cctype>
#include <cstdio>

#include "session/record_json.h"
#include "qualify/report.h"
#include "qualify/text.h"

namespace torven::qualify {
namespace {

std::string H(std::string_view text) {
    return Escape(Printable(text));
}

const char* kStyle =
    R"(body{font-family:"DejaVu Sans",Arial,sans-serif;font-size:10pt;margin:1.5em;color:#111}
h1{font-size:16pt;margin:0 0 .3em}h2{font-size:13pt;margin:1.2em 0 .4em;border-bottom:2px solid #333}
h3{font-size:11pt;margin:1em 0 .3em}table{border-collapse:collapse;margin:.3em 0 .8em}
td,th{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}th{background:#eee}
.pass{color:#0a5c1a;font-weight:bold}.marginal{color:#8a6100;font-weight:bold}
.fail,.error{color:#a00;font-weight:bold}.skipped{color:#666}
.verdict{display:inline-block;padding:2px 10px;border:2px solid;font-weight:bold;font-size:14pt}
.banner{padding:6px 10px;margin:.6em 0;border:2px solid}.banner.ok{border-color:#0a5c1a;background:#e9f6ec}
.banner.none{border-color:#666;background:#f2f2f2}.banner.bad{border-color:#a00;background:#fde8e8;font-weight:bold}
pre{font-family:"DejaVu Sans Mono",monospace;font-size:8pt;background:#f6f6f6;padding:4px;white-space:pre-wrap;margin:.2em 0 .8em}
.facts td:first-child{font-weight:bold;background:#f6f6f6}
@media print{body{margin:0}h2{page-break-before:auto}pre{page-break-inside:avoid}})";

std::string Banner(const ReaderReport& r) {
    const char* kind = r.card == CardState::Restored         ? "ok"
                       : r.card == CardState::NothingWritten ? "none"
                                                             : "bad";
    std::string sentence = CardSentence(r);
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return "<div class=\"banner " + std::string(kind) + "\">Card: " + H(sentence) + "</div>\n";
}

std::string Section(const ReaderReport& r, const std::string& toolVersion) {
    const std::string word = VerdictWord(r);
    const char* cls = word == "PASS" ? "pass" : "fail";
    std::string html = "<h2>" + H(ReaderLabel(r)) + "</h2>\n<p><span class=\"verdict " + cls +
                       "\">" + H(word) + "</span></p>\n<table class=\"facts\">\n";
    const Settings& s = r.settings;
    const std::pair<const char*, std::string> facts[] = {
        {"Reader serial", r.serial.empty() ? "(not read)" : r.serial},
        {"Reader version", r.version.empty() ? "(not read)" : r.version},
        {"Device", r.port > 0 ? "COM" + std::to_string(r.port) + " (" + r.device + ")" : r.device},
        {"Date", IsoTime(r.started)},
        {"Tool", "torven-m1-cli " + toolVersion},
        {"Card",
         "sector " + std::to_string(s.sector) + ", block " + std::to_string(s.block) +
             (s.keyTest ? "; key test with trailer tail " + s.trailerTail + " + key B (masked)"
                        : "; no key test") +
             (s.noCardStep ? "; no-card step" : "")},
        {"Refusal codes", s.codes.empty() ? "any status other than 00" : "pinned by --codes"},
        {"Duration", Ms(r.seconds * 1000)},
        {"Exit status", std::to_string(r.exitStatus)},
    };
    for (const auto& [name, value] : facts)
        html += "<tr><td>" + H(name) + "</td><td>" + H(value) + "</td></tr>\n";
    html += "</table>\n";
    if (!r.portProblem.empty())
        html += "<p class=\"fail\">" + H(r.portProblem) + "</p>\n";
    html += Banner(r);

    html +=
        "<h3>Rules</h3>\n<table>\n<tr><th>Rule</th><th>Group</th><th>Outcome</th>"
        "<th>Measured</th><th>Limit</th><th>Sends</th></tr>\n";
    for (const RuleResult& rr : r.rules) {
        const Verdict& v = rr.verdict;
        const char* outcome = OutcomeName(v.outcome);
        std::string measured = v.outcome == Outcome::Skipped ? v.message : v.measured;
        if (v.outcome == Outcome::Marginal)
            measured = v.message;
        if (!v.code.empty() && v.outcome != Outcome::Skipped &&
            measured.find("status") == std::string::npos)
            measured += " (status " + v.code + ")";
        html += "<tr><td>" + H(rr.rule->id) + "</td><td>" + H(rr.rule->group) +
                "</td><td class=\"" + outcome + "\">" + outcome + "</td><td>" + H(measured) +
                "</td><td>" + H(LimitText(*rr.rule)) + "</td><td>" + H(rr.rule->sends) + "</td></tr>\n";
    }
    html +=
        "</table>\n<h3>Timing per command</h3>\n<table>\n<tr><th>Command</th><th>Exchanges"
        "</th><th>First byte, median</th><th>First byte, longest</th><th>Longest gap</th>"
        "<th>Stray bytes before</th><th>Unanswered</th></tr>\n";
    for (const LetterTiming& t : TimingSummary(r)) {
        html += "<tr><td>" + (t.letter ? H(std::string(1, t.letter)) : std::string("(empty)")) +
                "</td><td>" + std::to_string(t.exchanges) + "</td><td>" + Ms(t.medianFirstMs) +
                "</td><td>" + Ms(t.maxFirstMs) + "</td><td>" + Ms(t.maxGapMs) + "</td><td>" +
                std::to_string(t.stray) + "</td><td>" + std::to_string(t.unanswered) +
                "</td></tr>\n";
    }
    html += "</table>\n";
    bool heading = false;
    for (const RuleResult& rr : r.rules) {
        const Verdict& v = rr.verdict;
        if (v.outcome != Outcome::Fail && v.outcome != Outcome::Error)
            continue;
        if (!heading)
            html += "<h3>Failures, with the exchanges that decided them (keys masked)</h3>\n";
        heading = true;
        html += "<p><b>" + H(rr.rule->id) + "</b>: " + H(v.message) + "</p>\n";
        for (const std::size_t i : v.exchanges) {
            if (i >= r.exchanges.size())
                continue;
            const Exchange& e = r.exchanges[i];
            html += "<pre>" + H(e.purpose) + ":";
            for (const std::string& line : ExchangeLines(e)) html += "\n  " + H(line);
            html += "</pre>\n";
        }
    }
    return html;
}

}  // namespace

std::string HtmlPage(const std::vector<ReaderReport>& readers, const std::string& toolVersion) {
    const int status = RunExit(readers);
    std::string title = status == 0                  ? "PASS"
                        : status == kExitNotRestored ? "RECOVERY NEEDED"
                                                     : "FAIL";
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Reader "
        "qualification: " +
        title + "</title>\n<style>\n" + kStyle +
        "\n</style>\n</head>\n<body>\n<h1>Reader "
        "qualification: <span class=\"" +
        (status == 0 ? "pass" : "fail") + "\">" + title + "</span></h1>\n<p>" +
        std::to_string(readers.size()) + " reader" + (readers.size() == 1 ? "" : "s") +
        ", torven-m1-cli " + H(toolVersion) + ", exit status " + std::to_string(status) + ".</p>\n";
    for (const ReaderReport& r : readers) html += Section(r, toolVersion);
    return html + "</body>\n</html>\n";
}

}  // namespace torven::qualify
