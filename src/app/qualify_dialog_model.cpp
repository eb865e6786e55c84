/*
 * Turns the dialog's fields into a run's settings, and rules, verdicts and journals into the rows
 * and sentences the dialog shows. Around that it names, finds and writes the files a run leaves:
 * journals, one name for each port, and three reports for each run. The functions share no state,
 * so the caller keeps the order: Check before RunnerSettings, and PrepareReportFolder before
 * WriteReports. Problems come back as values to be shown, with an empty optional meaning that all
 * went well.
 */
#include "app/qualify_dialog_model.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qualify/host_name.h"
#include "qualify/report.h"
#include "qualify/text.h"
#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "version.h"

namespace torven::qualify_dialog {
namespace {

namespace fs = std::filesystem;

// JournalFile builds names from this prefix and suffix and LeftJournals recognises them by the
// same two, so with a changed value journals already on disk would no longer be found.
constexpr char kJournalPrefix[] = "torven-qualify-";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kCommandLine[] = "torven-m1-cli";
// The rule with which the restore begins.

std::string Upper(std::string text) {
    // The cast is needed because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The counts that are not zero, the outcome that decides the verdict first.
std::string CountsText(const qualify::Counts& c, bool failedFirst) {
    const std::pair<int, const char*> all[] = {{c.failures, "failed"},
                                               {c.errors, "errors"},
                                               {c.passed, "passed"},
                                               {c.marginal, "marginal"},
                                               {c.skipped, "skipped"}};
    std::string text;
    for (std::size_t i = 0; i < std::size(all); ++i) {
        // Without failures and errors the passes lead.
        const auto& [count, word] = all[failedFirst ? i : (i + 2) % std::size(all)];
        if (count > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + word;
    }
    return text;
}

}  // namespace

std::optional<Problem> Check(const Fields& f) {
    // The first problem found is the one returned, and the order matters: each check relies on the
    // values the earlier ones let through.
    const auto sector = StrToInt(f.sector);
    if (!sector || *sector < 0 || *sector >= kSectorCount)
        return Problem{Field::Sector,
                       "Sector: the card has sectors 0 to " + std::to_string(kSectorCount - 1)};
    const auto block = StrToInt(f.block);
    // Asked only for a sector known to exist, since the number of blocks depends on it.
    const int blocks = BlocksInSector(*sector);
    if (!block || *block < 0 || *block >= blocks)
        return Problem{Field::Block, "Block: sector " + std::to_string(*sector) +
                                         " has blocks 0 to " + std::to_string(blocks - 1)};
    // The card-wide address: block 0 is refused only in sector 0, while the trailer is refused in
    // every sector.
    const int address = BlockAddress(*sector, *block);
    if (address == 0)
        return Problem{Field::Block,
                       "Block 0 of sector 0 holds the card's maker data: the value rules never "
                       "write it"};
    if (IsTrailerBlock(address))
        return Problem{Field::Block, "Block " + std::to_string(*block) + " of sector " +
                                         std::to_string(*sector) +
                                         " is the sector trailer: the value rules never write it"};
    if (!IsHexDigits(f.keyA, kKeyDigits))
        return Problem{Field::KeyA, "Key A: 12 hexadecimal digits"};
    // Looked at only with the key test, so that leftovers in its switched-off fields cannot hold
    // up a run.
    if (f.keyTest) {
        if (*sector == 0)
            return Problem{Field::Sector, "The key test never writes the trailer of sector 0"};
        if (!IsHexDigits(f.generalPurposeByte, 2))
            return Problem{Field::GeneralPurposeByte, "General-purpose byte: 2 hexadecimal digits"};
        if (!IsHexDigits(f.keyB, kKeyDigits))
            return Problem{Field::KeyB, "Key B: 12 hexadecimal digits"};
    }
    if (f.reportFolder.empty())
        return Problem{Field::ReportFolder, "Reports: choose the folder they go to"};
    return std::nullopt;
}

qualify::Settings RunnerSettings(const Fields& f, const std::string& journalFile) {
    qualify::Settings s;
    // Check() has refused text that is no number before a run gets here; -1 keeps other callers
    // from silently getting sector 0.
    s.sector = StrToInt(f.sector).value_or(-1);
    s.block = StrToInt(f.block).value_or(-1);
    s.key = Upper(f.keyA);
    s.keyTest = f.keyTest;
    // The tail is what follows key A in a sector trailer: the access bytes, the general-purpose
    // byte and key B. Without a key test it keeps its default.
    if (f.keyTest)
        s.trailerTail = kAccessBytes + Upper(f.generalPurposeByte) + Upper(f.keyB);
    s.noCardStep = f.noCardStep;
    s.journalFile = journalFile;
    // Put together now, while port and journal are at hand, so that the run can tell how to finish
    // a restore.
    s.recoverCommand = RecoverCommand(f.port, journalFile, f.keyTest);
    return s;
}

// Stop ends the rules (the card is then restored); the abandon ends the restore.
void SetStopQuestions(qualify::Settings& settings, std::function<bool()> stop,
                      std::function<bool()> abandon, std::function<void()> restoreStarted) {
    settings.stopRequested = std::move(stop);
    settings.abandonRequested = std::move(abandon);
    settings.restoreStarted = std::move(restoreStarted);
}

Rgb ToneColour(Tone tone) {
    switch (tone) {
        case Tone::Waiting:
            return {0x5F, 0x5F, 0x5F};
        case Tone::Running:
            return {0x00, 0x4E, 0x9A};
        case Tone::Pass:
            return {0x1A, 0x6E, 0x2E};
        case Tone::Marginal:
            return {0x8A, 0x4B, 0x00};
        case Tone::Fail:
            return {0xB0, 0x00, 0x20};
        // Skipped leaves the switch for the return below, which gives it the same grey as a
        // waiting rule; a value outside the enumeration gets it too.
        case Tone::Skipped:
            break;
    }
    return {0x5F, 0x5F, 0x5F};
}

namespace {

RuleRow Row(const qualify::Rule& rule, Tone tone, const char* outcome, std::string measured,
            std::string why) {
    RuleRow row;
    row.tone = tone;
    // The order is that of the columns: rule, outcome, measured, limit. The spoken text below
    // picks its parts by these indices.
    row.cells = {std::string(rule.id), outcome, qualify::Printable(measured),
                 qualify::LimitText(rule)};
    row.why = qualify::Printable(why);
    row.spoken = row.cells[0] + ": " + outcome;
    // A skipped rule carries its reason in both places, and it is spoken once. Both sides have
    // been through Printable, so equal texts still compare equal.
    if (!row.cells[2].empty() && row.cells[2] != row.why)
        row.spoken += "; measured " + row.cells[2];
    if (!row.why.empty())
        row.spoken += "; " + row.why;
    // A failed rule is spoken as "<id>: FAIL; measured <value>; <why>; limit <limit>", with empty
    // parts left out along with their separators.
    row.spoken += "; limit " + row.cells[3];
    return row;
}

}  // namespace

RuleRow WaitingRow(const qualify::Rule& rule) {
    return Row(rule, Tone::Waiting, "waiting", {}, {});
}

RuleRow RunningRow(const qualify::Rule& rule) {
    return Row(rule, Tone::Running, "running", {}, {});
}

RuleRow EndedRow(const qualify::Rule& rule, const qualify::Verdict& v) {
    using qualify::Outcome;
    switch (v.outcome) {
        case Outcome::Pass:
            // A pass gives no reason, so a message in the verdict is dropped here.
            return Row(rule, Tone::Pass, "pass", v.measured, {});
        case Outcome::Marginal:
            return Row(rule, Tone::Marginal, "marginal", v.measured, v.message);
        case Outcome::Fail:
            return Row(rule, Tone::Fail, "FAIL", v.measured, v.message);
        case Outcome::Error:
            return Row(rule, Tone::Fail, "ERROR", v.measured, v.message);
        case Outcome::Skipped:
            break;
    }
    // Nothing was measured, so the reason takes the measured column; Row() sees that the two are
    // equal and speaks it once.
    return Row(rule, Tone::Skipped, "skipped", v.message, v.message);
}

std::string RunningText(const qualify::Rule& rule, int left) {
    return "Running " + std::string(rule.id) + " (" + std::to_string(left) +
           (left == 1 ? " rule" : " rules") + " left)";
}

std::string CardMoveText(qualify::CardMove move) {
    // The captions quoted here are those of CardMoveButton without the "&", so the two functions
    // have to change together.
    return move == qualify::CardMove::Lift
               ? "Lift the card from the reader, then click \"Card lifted\"."
               : "Put the card back on the reader, where it was, and do not move it afterwards; "
                 "then click \"Card is back\".";
}

std::string CardMoveButton(qualify::CardMove move) {
    // The "&" marks the letter that works as the button's shortcut.
    return move == qualify::CardMove::Lift ? "Card &lifted" : "Card is &back";
}

std::string VerdictHeadline(const qualify::ReaderReport& report) {
    const qualify::Counts counts = qualify::RuleCounts(report);
    // One failure or error is enough to bring those counts to the front.
    const std::string text = CountsText(counts, counts.failures + counts.errors > 0);
    // With every count zero the word stands alone, without empty brackets.
    return qualify::VerdictWord(report) + (text.empty() ? "" : " (" + text + ")");
}

std::string RecoveryHeadline(const qualify::ReaderReport& report) {
    return report.card == qualify::CardState::Restored ? "RESTORED" : "NOT RESTORED";
}

std::string CardLine(const qualify::ReaderReport& report) {
    return "Card: " + qualify::CardSentence(report);
}

bool Passed(const qualify::ReaderReport& report) {
    // Any other word counts as not passed, so the dialog's tone follows the same verdict as the
    // headline.
    return qualify::VerdictWord(report) == "PASS";
}

ReportFiles ReportFileNames(const std::string& folder, const qualify::ReaderReport& report) {
    // The name falls back step by step: the serial number, then the COM port, then the device,
    // then "reader". A reader on port 3 without a usable serial number gives
    // "torven-qualify-COM3-" and the time.
    std::string name = qualify::FileNamePart(report.serial, 64);
    if (name.empty())
        name = report.port > 0 ? "COM" + std::to_string(report.port)
                               : qualify::FileNamePart(report.device, 64);
    if (name.empty())
        name = "reader";
    const std::string time = qualify::LocalTimeText(report.started, "%Y%m%d-%H%M%S");
    const fs::path base = fs::path(folder) / ("torven-qualify-" + name + "-" + time);
    // The endings are appended as text, since replace_extension would cut a name at a dot it
    // already holds. Their order is that of the members of ReportFiles.
    return {base.string() + ".xml", base.string() + ".html", base.string() + ".json"};
}

std::optional<std::string> PrepareReportFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // What counts is whether a folder is there afterwards, so one that existed already passes.
    if (!fs::is_directory(folder, ec))
        return "Reports: " + folder + " is not a folder that can be made" +
               (ec ? " (" + ec.message() + ")" : std::string());
    return std::nullopt;
}

std::optional<std::string> WriteReports(const ReportFiles& files,
                                        const qualify::ReaderReport& report) {
    const std::vector<qualify::ReaderReport> readers{report};
    // As the command line writes them.
    const qualify::RunFacts facts{qualify::HostName(), std::string(kVersion), false};
    // All three texts are made before the first file is opened. The names are held by reference to
    // `files`, which outlives the array.
    const std::pair<const std::string&, std::string> reports[] = {
        {files.junit, qualify::JunitXml(readers, facts)},
        {files.html, qualify::HtmlPage(readers, facts)},
        {files.json, qualify::RunJson(readers, facts) + "\n"},
    };
    std::string failed;
    for (const auto& [file, text] : reports) {
        // Binary mode keeps Windows from turning the line ends into pairs, so the files are the
        // same bytes on each platform.
        std::ofstream out(fs::path(file), std::ios::binary | std::ios::trunc);
        out << text;
        // Written out before the test: an error in the last buffered bytes would otherwise show
        // only when the stream closes, after it was asked.
        out.flush();
        // A failed file does not stop the others, and the message names each one: "cannot write
        // a.xml, a.json".
        if (!out)
            failed += (failed.empty() ? "" : ", ") + file;
    }
    if (failed.empty())
        return std::nullopt;
    return "cannot write " + failed;
}

std::string StateFolder(const Environment& environment, bool windows) {
    // Gives a variable's value only if it is an absolute path; unset, empty and relative values
    // all count as absent.
    const auto absolute = [&](const char* name) -> std::optional<fs::path> {
        const auto value = environment(name);
        if (!value || value->empty())
            return std::nullopt;
        // Windows' own absolute paths ("C:\...") are not absolute to a POSIX build's
        // std::filesystem, and the other way round: each platform's rule is written out.
        const std::string& v = *value;
        // On Windows "C:\data" and "\\server\share" pass, while "C:data" and "\data" do not, as
        // they depend on the current folder or drive. Reading v[0] is fine because empty values
        // were turned away above.
        const bool isAbsolute =
            windows ? (v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) != 0 &&
                       v[1] == ':' && (v[2] == '\\' || v[2] == '/')) ||
                          v.rfind("\\\\", 0) == 0
                    : v[0] == '/';
        if (!isAbsolute)
            return std::nullopt;
        return fs::path(v);
    };
    const char separator = windows ? '\\' : '/';
    // Joined as text, because std::filesystem would put in the separator of the platform it is
    // built for instead of the one asked for. A base that ends in a separator gets no second one:
    // "C:\" becomes "C:\torven-m1".
    const auto under = [&](const std::string& base, const std::string& rest) {
        std::string path = base;
        if (!path.empty() && path.back() != separator && path.back() != '/')
            path += separator;
        return path + rest;
    };
    if (windows) {
        const auto local = absolute("LOCALAPPDATA");
        return local ? under(local->string(), "torven-m1") : std::string();
    }
    // A relative XDG_STATE_HOME is passed over and HOME decides: "/home/u" gives
    // "/home/u/.local/state/torven-m1".
    if (const auto state = absolute("XDG_STATE_HOME"))
        return under(state->string(), "torven-m1");
    if (const auto home = absolute("HOME"))
        return under(home->string(), ".local/state/torven-m1");
    // An empty result tells the caller that the environment names no usable folder.
    return {};
}

std::string StateFolder() {
    const Environment environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // A null pointer may not go into a std::string, so an unset variable becomes an empty
        // optional.
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
#if defined(_WIN32)
    return StateFolder(environment, true);
#else
    return StateFolder(environment, false);
#endif
}

std::string JournalFile(const std::string& folder, std::int32_t port) {
    // Port 3 gives "torven-qualify-COM3.journal". The name holds neither time nor serial number,
    // which is how a later start on the same port finds what an earlier run left.
    return (fs::path(folder) /
            (kJournalPrefix + std::string("COM") + std::to_string(port) + kJournalSuffix))
        .string();
}

std::vector<std::string> LeftJournals(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // The overloads with an error code do not throw: a folder that is missing or cannot be read
    // gives an empty list, and an error on the way ends the search with what was found.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // std::size counts the closing zero as well, so the suffix has 8 characters and a size of
        // 9. The length test keeps the subtraction from going below zero.
        if (name.rfind(kJournalPrefix, 0) == 0 && name.size() > std::size(kJournalSuffix) &&
            name.compare(name.size() - (std::size(kJournalSuffix) - 1), std::string::npos,
                         kJournalSuffix) == 0 &&
            it->is_regular_file(ec)) {
            files.push_back(it->path().string());
        }
    }
    // A directory is listed in no fixed order. The sort is by text, so COM10 comes before COM3.
    std::sort(files.begin(), files.end());
    return files;
}

Fields RecoveryFields(const qualify::JournalEntry& entry, Fields base) {
    base.port = entry.port;
    // What the journal knows replaces the shown value; the keys and the reports' folder stay as
    // `base` has them, since they are not taken from the entry.
    base.sector = std::to_string(entry.sector);
    base.block = std::to_string(entry.block);
    base.keyTest = entry.phase == qualify::Phase::Key;
    // Of the 8 digits the last two are the general-purpose byte: "AABBCCDD" gives "DD". With
    // another length the byte in `base` is kept.
    if (base.keyTest && entry.trailerAccess.size() == 8)
        base.generalPurposeByte = entry.trailerAccess.substr(6);
    // The step belongs to a qualification; a recovery only brings the card back.
    base.noCardStep = false;
    return base;
}

std::string LeftJournalText(const qualify::JournalEntry& entry) {
    // Texts read from the journal go through Printable before they reach the dialog. An entry
    // without a COM port is described by its device alone.
    const std::string where = entry.port > 0 ? "on COM" + std::to_string(entry.port) + " (" +
                                                   qualify::Printable(entry.device) + ")"
                                             : "at " + qualify::Printable(entry.device);
    const std::string reader =
        "the reader with serial number " + qualify::Printable(entry.serial) + " " + where;
    std::string text =
        "A qualification of " + reader + ", started " + qualify::Printable(entry.started) +
        ", ended before its card was checked back. Block " + std::to_string(entry.block) +
        " of sector " + std::to_string(entry.sector) + " may hold another value than its first, " +
        std::to_string(entry.firstValue) + ".";
    // Only the key phase can have left the test key on the card, so only then are the trailer's
    // other values asked for.
    if (entry.phase == qualify::Phase::Key)
        text += " Key A of sector " + std::to_string(entry.sector) +
                " may be the test key (key A inverted): the restore needs key A and the trailer's "
                "general-purpose byte and key B.";
    else if (entry.phase == qualify::Phase::NoCard)
        text += " Card commands went out while the card should have been lifted.";
    return text +
           " Put the same card on that reader and finish the restore: nothing is written "
           "to a reader that answers another serial number.";
}

std::string RecoverCommand(std::int32_t port, const std::string& journalFile, bool keyStep) {
    // Names both ways to finish, the window and the command line. The keys themselves do not
    // appear: the reader of the text fills in files that hold them.
    std::string command = std::string("Tools > Qualify reader... in the window on COM") +
                          std::to_string(port) + ", or " + kCommandLine + " --port " +
                          std::to_string(port) + " qualify --recover " +
                          qualify::ShellQuoted(journalFile) + " --key @KEYFILE";
    // The tail is asked for only where the key step may have changed the trailer; the explanation
    // in brackets below follows the same flag.
    if (keyStep)
        command += " --trailer-tail @TAILFILE";
    return command + " (KEYFILE: a file holding key A" +
           (keyStep ? "; TAILFILE: the trailer tail" : "") + ")";
}

}  // namespace torven::qualify_dialog
