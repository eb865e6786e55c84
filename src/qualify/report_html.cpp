// One self-contained page a person reads or prints: no script, no file beside it, links only to
// places on the page. Several readers start with an overview, a row per reader linking to its
// section. Printed (A4 or Letter, whichever the printer has: the page sets no paper size), table
// headers repeat on each page, a heading never stands alone at a page's foot, no row is cut, and
// each reader of several starts a page.
#include <cctype>
#include <cstdio>

#include "qualify/hints.h"
#include "qualify/report.h"
#include "qualify/text.h"
#include "session/record_json.h"

namespace torven::qualify {
namespace {

// Text from readers, settings and the host goes through here before it enters the page. Printable
// runs first and Escape last, so whatever Printable writes is escaped as well.
std::string H(std::string_view text) {
    return Escape(Printable(text));
}

// The class names are a contract with the functions below: row-fail and row-marginal are put
// together from strings, and other classes come from OutcomeName and VerdictClass, so a class
// renamed on one side loses its style without any error. print-color-adjust keeps the row
// backgrounds on paper, where browsers may otherwise drop them. The break rules name .what rather
// than .finding, so only a finding's explanation is held together. A closing parenthesis followed
// by a quote would end this raw string early.
const char* kStyle =
    R"(body{font-family:"DejaVu Sans",Arial,sans-serif;font-size:10pt;margin:1.5em;color:#111;
-webkit-print-color-adjust:exact;print-color-adjust:exact}
h1{font-size:16pt;margin:0 0 .3em}h2{font-size:13pt;margin:1.2em 0 .4em;border-bottom:2px solid #333}
h3{font-size:11pt;margin:1em 0 .3em}h4{font-size:10pt;margin:.8em 0 .2em}
table{border-collapse:collapse;margin:.3em 0 .8em}
td,th{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}th{background:#eee}
.pass{color:#0a5c1a;font-weight:bold}.marginal{color:#7a4e00;font-weight:bold}
.fail,.error{color:#a00;font-weight:bold}.skipped{color:#666}
tr.row-fail td,div.row-fail{background:#fde8e8}tr.row-marginal td,div.row-marginal{background:#fff1cc}
tr.row-fail td:first-child,div.row-fail{border-left:4px solid #a00}
tr.row-marginal td:first-child,div.row-marginal{border-left:4px solid #b07000}
.verdict{display:inline-block;padding:1px 8px;border:2px solid;font-weight:bold}
h1 .verdict{font-size:15pt}h2 .verdict{font-size:11pt;margin-left:.5em}
.banner{padding:6px 10px;margin:.6em 0;border:2px solid}.banner.ok{border-color:#0a5c1a;background:#e9f6ec}
.banner.none{border-color:#666;background:#f2f2f2}.banner.bad{border-color:#a00;background:#fde8e8;font-weight:bold}
pre{font-family:"DejaVu Sans Mono",monospace;font-size:8pt;background:#f6f6f6;padding:4px;white-space:pre-wrap;margin:.2em 0 .6em}
.facts td:first-child{font-weight:bold;background:#f6f6f6}.rules td:first-child{white-space:nowrap}
.finding{padding:2px 8px;margin:.4em 0 .8em}.finding p{margin:.2em 0}
table.overview{font-size:8.5pt}table.overview td,table.overview th{padding:1px 5px}
a{color:inherit}
@page{margin:12mm 11mm 13mm}
@media print{body{margin:0;font-size:9pt}a{text-decoration:none}
thead{display:table-header-group}tr,pre,.banner,.what,table.facts{break-inside:avoid}
h1,h2,h3,h4,p.intro{break-after:avoid;break-inside:avoid}section.newpage{break-before:page}})";

// A state that is neither Restored nor NothingWritten takes the alarm style. CardSentence returns
// some text for every state, so there is a first character to capitalise; the cast is needed
// because toupper is undefined for negative char values.
std::string Banner(const ReaderReport& r) {
    const char* kind = r.card == CardState::Restored         ? "ok"
                       : r.card == CardState::NothingWritten ? "none"
                                                             : "bad";
    std::string sentence = CardSentence(r);
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return "<div class=\"banner " + std::string(kind) + "\">Card: " + H(sentence) + "</div>\n";
}

// The class of a verdict: its colour.
const char* VerdictClass(const ReaderReport& r) {
    // The exit status is asked before the marginal count, so a failed reader stays red however
    // many marginal rules it has, and a marginal one turns red once CountMarginalsAsFailures has
    // raised its status.
    if (r.exitStatus != 0)
        return "fail";
    return RuleCounts(r).marginal > 0 ? "marginal" : "pass";
}

// The class of a row that must stand out: a failure or error, or a marginal rule; empty for others.
std::string RowClass(Outcome outcome) {
    // The text starts with a space because it is appended straight to the tag's name; passed and
    // skipped rules get nothing and keep the plain background.
    switch (outcome) {
        case Outcome::Fail:
        case Outcome::Error:
            return " class=\"row-fail\"";
        case Outcome::Marginal:
            return " class=\"row-marginal\"";
        default:
            return {};
    }
}

// What the outcome column says: a word in capitals, so that a row stands out in black and white.
std::string OutcomeWord(Outcome outcome) {
    std::string word = OutcomeName(outcome);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

// Overview links to this id and Section sets it, so both must pass the same position in the list.
// Index 0 gives reader-1, matching the number the page shows.
std::string Anchor(std::size_t index) {
    return "reader-" + std::to_string(index + 1);
}

// The first rule ids of a list and how many more: one line in the overview.
std::string Few(const std::vector<std::string>& ids) {
    constexpr std::size_t kShown = 2;
    std::string out;
    // Five ids give the first two and " +3 more"; two or fewer are listed whole, and none gives an
    // empty cell.
    for (std::size_t i = 0; i < ids.size() && i < kShown; ++i) out += (i == 0 ? "" : ", ") + ids[i];
    if (ids.size() > kShown)
        out += " +" + std::to_string(ids.size() - kShown) + " more";
    return out;
}

// Rows follow the order of the list, so row i links to the section HtmlPage makes from the same
// index. The failed column joins failures and errors, failures first; as Few shows only two ids,
// an error may be hidden behind the count.
std::string Overview(const std::vector<ReaderReport>& readers) {
    std::string html =
        "<section id=\"overview\">\n<h2>Overview</h2>\n<table class=\"overview\">\n<thead><tr>"
        "<th>#</th><th>Serial</th><th>Device</th><th>Verdict</th><th>Failed rules</th>"
        "<th>Marginal rules</th><th>Card</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const ReaderReport& r = readers[i];
        const char* cls = VerdictClass(r);
        std::vector<std::string> failed = RulesWith(r, Outcome::Fail);
        for (const std::string& id : RulesWith(r, Outcome::Error)) failed.push_back(id);
        const std::string link = "<a href=\"#" + Anchor(i) + "\">";
        // cls is fail, marginal or pass; the first two have a row style, and a passing row goes
        // without one.
        const std::string row =
            std::string_view(cls) == "pass" ? "" : " class=\"row-" + std::string(cls) + "\"";
        html +=
            "<tr" + row + "><td>" + link + std::to_string(i + 1) + "</a></td><td>" + link +
            (r.serial.empty() ? "(not read)" : H(r.serial)) + "</a></td><td>" + H(r.device) +
            "</td><td class=\"" + cls + "\">" + H(Headline(r)) + "</td><td>" + H(Few(failed)) +
            "</td><td>" + H(Few(RulesWith(r, Outcome::Marginal))) + "</td><td>" +
            (r.card == CardState::NotVerified ? std::string("RECOVERY NEEDED") : CardName(r.card)) +
            "</td></tr>\n";
    }
    return html + "</tbody>\n</table>\n</section>\n";
}

// Each failed or marginal rule: its message, what it usually means and what to check, and the
// exchanges that decided it.
std::string Findings(const ReaderReport& r) {
    std::string html;
    for (const RuleResult& rr : r.rules) {
        const Verdict& v = rr.verdict;
        if (v.outcome != Outcome::Fail && v.outcome != Outcome::Error &&
            v.outcome != Outcome::Marginal)
            continue;
        // The text is empty only before the first finding, so the heading appears once, and a
        // reader without findings gets an empty string and no heading at all.
        if (html.empty()) {
            html +=
                "<h3>Failed and marginal rules: what to check</h3>\n<p class=\"intro\">What each "
                "usually means, what to check first, and the exchanges that decided it (keys "
                "masked).</p>\n";
        }
        const char* cls = OutcomeName(v.outcome);
        // Errors share the box colour of failures, while the word inside keeps the outcome's own
        // class. The inner block closes before the exchanges, so that print keeps the explanation
        // whole while a finding with long traces can still run on to the next page.
        html += "<div class=\"finding row-" +
                std::string(v.outcome == Outcome::Marginal ? "marginal" : "fail") +
                "\">\n<div class=\"what\">\n<h4><span class=\"" + cls + "\">" +
                OutcomeWord(v.outcome) + "</span> " + H(rr.rule->id) + "</h4>\n<p>" + H(v.message) +
                "</p>\n";
        // An error shows its message alone: the hint tells what is usually wrong with a reader
        // that breaks the rule, and an error is kept apart from a failure.
        if (const Hint* hint = HintFor(rr.rule->id); hint != nullptr && v.outcome != Outcome::Error)
            html += "<p><b>Usually:</b> " + H(hint->means) + ".</p>\n<p><b>Check:</b> " +
                    H(hint->check) + ".</p>\n";
        html += "</div>\n";
        for (const std::size_t i : v.exchanges) {
            // The verdict refers to exchanges by position; an index past the end is passed over.
            if (i >= r.exchanges.size())
                continue;
            const Exchange& e = r.exchanges[i];
            html += "<pre>" + H(e.purpose) + ":";
            for (const std::string& line : ExchangeLines(e)) html += "\n  " + H(line);
            html += "</pre>\n";
        }
        html += "</div>\n";
    }
    return html;
}

// Builds one reader's part from top to bottom: facts, card banner, rules, timing, findings.
// several decides the page break, the number in the heading and the link back, which has a target
// only because HtmlPage writes the overview under the same condition.
std::string Section(const ReaderReport& r, std::size_t index, bool several, const RunFacts& facts) {
    std::string label = ReaderLabel(r);
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    std::string html =
        "<section id=\"" + Anchor(index) + "\"" + (several ? " class=\"newpage\"" : "") +
        ">\n<h2>" + (several ? std::to_string(index + 1) + ". " : std::string()) + H(label) +
        "<span class=\"verdict " + VerdictClass(r) + "\">" + H(Headline(r)) + "</span></h2>\n";
    if (several)
        html += "<p><a href=\"#overview\">Back to the overview</a></p>\n";
    html += "<table class=\"facts\">\n";
    const Settings& s = r.settings;
    // Values stay plain text here and are escaped in the loop that writes them; escaping one here
    // as well would do it twice.
    const std::pair<const char*, std::string> rows[] = {
        {"Reader serial", r.serial.empty() ? "(not read)" : r.serial},
        {"Reader version", r.version.empty() ? "(not read)" : r.version},
        {"Device", r.port > 0 ? "COM" + std::to_string(r.port) + " (" + r.device + ")" : r.device},
        {"Station", facts.host.empty() ? "(unknown)" : facts.host},
        {"Date", IsoTime(r.started)},
        {"Tool", "torven-m1-cli " + facts.toolVersion},
        {"Card",
         "sector " + std::to_string(s.sector) + ", block " + std::to_string(s.block) +
             (s.keyTest ? "; key test with trailer tail " + s.trailerTail + " + key B (masked)"
                        : "; no key test") +
             (s.noCardStep ? "; no-card step" : "")},
        {"Refusal codes", s.codes.empty() ? "any status other than 00" : "pinned by --codes"},
        {"Marginal rules",
         facts.marginalFails ? "count as failures (--marginal-fails)" : "pass, marked MARGINAL"},
        {"Duration", Ms(r.seconds * 1000)},
        {"Exit status", std::to_string(r.exitStatus)},
    };
    for (const auto& [name, value] : rows)
        html += "<tr><td>" + H(name) + "</td><td>" + H(value) + "</td></tr>\n";
    html += "</table>\n";
    if (!r.portProblem.empty())
        html += "<p class=\"fail\">" + H(r.portProblem) + "</p>\n";
    html += Banner(r);

    html +=
        "<h3>Rules</h3>\n<table "
        "class=\"rules\">\n<thead><tr><th>Rule</th><th>Group</th><th>Outcome</th>"
        "<th>Measured</th><th>Limit</th><th>Sends</th></tr></thead>\n<tbody>\n";
    for (const RuleResult& rr : r.rules) {
        const Verdict& v = rr.verdict;
        const char* outcome = OutcomeName(v.outcome);
        // The column shows what explains the row: a skipped or marginal rule gives its message,
        // the others their measured value.
        std::string measured = v.outcome == Outcome::Skipped ? v.message : v.measured;
        if (v.outcome == Outcome::Marginal)
            measured = v.message;
        // The status code is added unless the text already speaks of a status: "refused" with code
        // 01 becomes "refused (status 01)". A skipped rule keeps its message unchanged.
        if (!v.code.empty() && v.outcome != Outcome::Skipped &&
            measured.find("status") == std::string::npos)
            measured += " (status " + v.code + ")";
        html += "<tr" + RowClass(v.outcome) + "><td>" + H(rr.rule->id) + "</td><td>" +
                H(rr.rule->group) + "</td><td class=\"" + outcome + "\">" + OutcomeWord(v.outcome) +
                "</td><td>" + H(measured) + "</td><td>" + H(LimitText(*rr.rule)) + "</td><td>" +
                H(rr.rule->sends) + "</td></tr>\n";
    }
    html +=
        "</tbody>\n</table>\n<h3>Timing per command</h3>\n<table>\n<thead><tr><th>Command</th>"
        "<th>Exchanges</th><th>First byte, median</th><th>First byte, longest</th><th>Longest "
        "gap</th><th>Stray bytes before</th><th>Unanswered</th></tr></thead>\n<tbody>\n";
    // Letter 0 has no printable form, so its row is labelled (empty). A letter that got no first
    // byte shows 0 for its times, so they have to be read beside the unanswered count.
    for (const LetterTiming& t : TimingSummary(r)) {
        html += "<tr><td>" + (t.letter ? H(std::string(1, t.letter)) : std::string("(empty)")) +
                "</td><td>" + std::to_string(t.exchanges) + "</td><td>" + Ms(t.medianFirstMs) +
                "</td><td>" + Ms(t.maxFirstMs) + "</td><td>" + Ms(t.maxGapMs) + "</td><td>" +
                std::to_string(t.stray) + "</td><td>" + std::to_string(t.unanswered) +
                "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
    return html + Findings(r) + "</section>\n";
}

}  // namespace

std::string HtmlPage(const std::vector<ReaderReport>& readers, const RunFacts& facts) {
    const int status = RunExit(readers);
    const std::string title = RunHeadline(readers);
    // The comparison is with the exact text: "PASS (2 marginal)" differs from "PASS" and so gets
    // the marginal colour. A change to RunHeadline's wording would change the colour here.
    const char* cls = status != 0 ? "fail" : title == "PASS" ? "pass" : "marginal";
    std::size_t passed = 0;
    // Readers count by exit status, so one with marginal rules still passes unless its status was
    // raised: statuses 0, 0 and 1 give "3 readers (2 passed, 1 did not)".
    for (const ReaderReport& r : readers) passed += r.exitStatus == 0 ? 1 : 0;
    const bool several = readers.size() > 1;
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Reader "
        "qualification: " +
        H(title) + "</title>\n<style>\n" + kStyle +
        "\n</style>\n</head>\n<body>\n<h1>Reader qualification: <span class=\"verdict " + cls +
        "\">" + H(title) + "</span></h1>\n<p>" + std::to_string(readers.size()) + " reader" +
        (several ? "s" : "") +
        (several ? " (" + std::to_string(passed) + " passed, " +
                       std::to_string(readers.size() - passed) + " did not)"
                 : std::string()) +
        " on station " + H(facts.host.empty() ? "(unknown)" : facts.host) + ", torven-m1-cli " +
        H(facts.toolVersion) + ", exit status " + std::to_string(status) +
        (facts.marginalFails ? "; a marginal rule counts as a failure (--marginal-fails)" : "") +
        ".</p>\n";
    if (several)
        html += Overview(readers);
    for (std::size_t i = 0; i < readers.size(); ++i) html += Section(readers[i], i, several, facts);
    return html + "</body>\n</html>\n";
}

}  // namespace torven::qualify
