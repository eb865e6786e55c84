// The qualification dialog's model, free of any window: the fields' check and the runner's
// settings made from them, the stop questions as the runner asks them, the rule rows, the
// verdict's texts, the reports' names and writing, and where the journals are kept and found.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/qualify_dialog_model.h"
#include "qualify/rules.h"
#include "support/temp_config.h"

namespace torven::qualify_dialog {
namespace {

namespace fs = std::filesystem;

// The starting point for the tests: these fields pass Check as they stand, so a case that changes
// one of them shows the effect of that change alone. Key A is in lower case on purpose, since
// RunnerSettings has to hand it on in capitals.
Fields Good() {
    Fields f;
    f.port = 3;
    f.sector = "01";
    f.block = "01";
    f.keyA = "3c9e51d7b284";
    f.keyTest = true;
    f.generalPurposeByte = "69";
    f.keyB = "3C9E51D7B284";
    f.reportFolder = "/tmp/reports";
    return f;
}

TEST(QualifyDialogModel, CheckNamesTheFieldAndWhy) {
    struct Case {
        const char* name;
        std::function<void(Fields&)> change;
        std::optional<Field> field;  // nothing: the fields may go to the runner
        const char* message;
    };
    // Card limits behind the cases: sectors run from 0 to 39, sector 1 ends at block 3, and sector
    // 35 is a large one whose trailer is block 15. Limits on the block therefore depend on the
    // sector chosen.
    const Case cases[] = {
        {"good", [](Fields&) {}, std::nullopt, ""},
        {"sector beyond the card", [](Fields& f) { f.sector = "40"; }, Field::Sector,
         "Sector: the card has sectors 0 to 39"},
        {"sector not a number", [](Fields& f) { f.sector = "x"; }, Field::Sector,
         "Sector: the card has sectors 0 to 39"},
        {"block beyond a small sector", [](Fields& f) { f.block = "4"; }, Field::Block,
         "Block: sector 1 has blocks 0 to 3"},
        {"block 0 of sector 0",
         [](Fields& f) {
             f.sector = "00";
             f.block = "00";
             // With the key test on, sector 0 would break a second rule, the one about its
             // trailer. Turning it off leaves the maker block as the one thing to report.
             f.keyTest = false;
         },
         Field::Block,
         "Block 0 of sector 0 holds the card's maker data: the value rules never write it"},
        {"the trailer of a large sector",
         [](Fields& f) {
             f.sector = "35";
             f.block = "15";
         },
         Field::Block,
         "Block 15 of sector 35 is the sector trailer: the value rules never write it"},
        {"key A short", [](Fields& f) { f.keyA = "3C9E51D7B28"; }, Field::KeyA,
         "Key A: 12 hexadecimal digits"},
        {"key A not hex", [](Fields& f) { f.keyA = "3C9E51D7B28G"; }, Field::KeyA,
         "Key A: 12 hexadecimal digits"},
        {"key test on sector 0",
         [](Fields& f) {
             // Block 1 of sector 0 is a permitted block, so the refusal can come from the key test
             // alone, and it is put on the sector field and not on the block.
             f.sector = "0";
             f.block = "1";
         },
         Field::Sector, "The key test never writes the trailer of sector 0"},
        {"general-purpose byte", [](Fields& f) { f.generalPurposeByte = "6"; },
         Field::GeneralPurposeByte, "General-purpose byte: 2 hexadecimal digits"},
        {"key B", [](Fields& f) { f.keyB = ""; }, Field::KeyB, "Key B: 12 hexadecimal digits"},
        {"key B counts only with the key test",
         [](Fields& f) {
             // Key B and the general-purpose byte go into the trailer that the key test writes.
             // Without that test both may stay empty.
             f.keyTest = false;
             f.keyB = "";
             f.generalPurposeByte = "";
         },
         std::nullopt, ""},
        {"no report folder", [](Fields& f) { f.reportFolder.clear(); }, Field::ReportFolder,
         "Reports: choose the folder they go to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for every case, so that no change carries over into the next one.
        Fields f = Good();
        c.change(f);
        const std::optional<Problem> problem = Check(f);
        // This has to be an ASSERT: if Check found a problem where none was expected, the code
        // below would read through an empty c.field. A mismatch ends the whole test, so the later
        // cases do not run.
        ASSERT_EQ(problem.has_value(), c.field.has_value());
        if (problem) {
            EXPECT_EQ(problem->field, *c.field);
            EXPECT_EQ(problem->message, c.message);
        }
        // What the dialog lets through, the library lets through too.
        if (!problem) {
            // An empty text from SettingsProblem means that the runner accepts the settings. The
            // check keeps the two sets of rules in step: a value that Check passes but the runner
            // refuses would fail here.
            bool refused = true;
            EXPECT_EQ(qualify::SettingsProblem(RunnerSettings(f, "j"), refused), "");
        }
    }
}

TEST(QualifyDialogModel, RunnerSettingsFromTheFields) {
    Fields f = Good();
    f.noCardStep = true;
    qualify::Settings s = RunnerSettings(f, "/state/torven-qualify-COM3.journal");
    EXPECT_EQ(s.sector, 1);
    EXPECT_EQ(s.block, 1);
    EXPECT_EQ(s.key, "3C9E51D7B284");
    EXPECT_TRUE(s.keyTest);
    // The tail is what follows key A in the sector trailer: the access bytes FF0780, the
    // general-purpose byte 69 and key B in capitals, which makes 20 hexadecimal digits or 10
    // bytes. With the 6 bytes of key A that fills the 16 bytes of the block.
    EXPECT_EQ(s.trailerTail, "FF0780693C9E51D7B284");
    EXPECT_TRUE(s.noCardStep);
    EXPECT_EQ(s.journalFile, "/state/torven-qualify-COM3.journal");
    // The command names files for the key and the tail, through @KEYFILE and @TAILFILE, where the
    // digits themselves might have stood. The journal's path has no special characters here and so
    // stays unquoted.
    EXPECT_NE(s.recoverCommand.find("--port 3 qualify --recover /state/torven-qualify-COM3.journal "
                                    "--key @KEYFILE --trailer-tail @TAILFILE"),
              std::string::npos)
        << s.recoverCommand;
    EXPECT_NE(s.recoverCommand.find("Tools > Qualify reader... in the window on COM3"),
              std::string::npos);

    f.keyTest = false;
    // Not hexadecimal, and Check would refuse it with the key test on. With the test off the byte
    // is not used: the tail is empty and the recover command has no --trailer-tail.
    f.generalPurposeByte = "zz";
    s = RunnerSettings(f, "/a folder/j's");
    EXPECT_FALSE(s.keyTest);
    EXPECT_EQ(s.trailerTail, "");
    EXPECT_EQ(s.recoverCommand.find("--trailer-tail"), std::string::npos);
    // A path with a space or an apostrophe must reach the shell as one argument. It is put in
    // single quotes, and the apostrophe in j's becomes '\'' : close the quotes, an escaped
    // apostrophe, open them again. The backslash is doubled here just for the C++ literal.
    EXPECT_NE(s.recoverCommand.find("--recover '/a folder/j'\\''s' --key"), std::string::npos)
        << s.recoverCommand;
}

// The dialog's Stop is the runner's stop question, its abandon the restore's, and the restore's
// start is told to the dialog.
TEST(QualifyDialogModel, StopQuestionsAsTheRunnerAsksThem) {
    bool stop = false, abandon = false;
    int restores = 0;
    qualify::Settings s;
    // The callbacks hold references to the local variables, so a change to stop or abandon after
    // this call shows in the next answer. The variables must outlive the use of the settings.
    SetStopQuestions(
        s, [&] { return stop; }, [&] { return abandon; }, [&] { ++restores; });
    // All four combinations are tried, which would show the two questions being swapped or one of
    // them answering for both.
    for (const bool a : {false, true}) {
        for (const bool b : {false, true}) {
            stop = a;
            abandon = b;
            EXPECT_EQ(s.stopRequested(), a);
            EXPECT_EQ(s.abandonRequested(), b);
        }
    }
    s.restoreStarted();
    EXPECT_EQ(restores, 1);
}

TEST(QualifyDialogModel, RuleRowsSayTheOutcomeInWordsAndColour) {
    const qualify::Rule& rule = *qualify::RuleNamed("refuse-wrong-key");
    const auto verdict = [](qualify::Outcome outcome, std::string measured, std::string message) {
        qualify::Verdict v;
        v.outcome = outcome;
        v.measured = std::move(measured);
        v.message = std::move(message);
        return v;
    };
    using qualify::Outcome;
    // The measured column and the reason can say the same thing. When they are equal, as in "not
    // refused: status 00", the spoken text gives it once and leaves out the word "measured". When
    // nothing was measured, as for a skipped rule, the message takes the place of the value in the
    // cell.
    const struct {
        qualify::Verdict verdict;
        Tone tone;
        const char* outcome;
        const char* measured;
        const char* why;
        const char* spoken;
    } cases[] = {
        {verdict(Outcome::Pass, "refused, status 02", ""), Tone::Pass, "pass", "refused, status 02",
         "", "refuse-wrong-key: pass; measured refused, status 02; limit status other than 00"},
        {verdict(Outcome::Marginal, "200 ms", "slow"), Tone::Marginal, "marginal", "200 ms", "slow",
         "refuse-wrong-key: marginal; measured 200 ms; slow; limit status other than 00"},
        {verdict(Outcome::Fail, "not refused: status 00", "not refused: status 00"), Tone::Fail,
         "FAIL", "not refused: status 00", "not refused: status 00",
         "refuse-wrong-key: FAIL; not refused: status 00; limit status other than 00"},
        {verdict(Outcome::Error, "interrupted", "interrupted"), Tone::Fail, "ERROR", "interrupted",
         "interrupted", "refuse-wrong-key: ERROR; interrupted; limit status other than 00"},
        {verdict(Outcome::Skipped, "", "card-precheck failed"), Tone::Skipped, "skipped",
         "card-precheck failed", "card-precheck failed",
         "refuse-wrong-key: skipped; card-precheck failed; limit status other than 00"},
        // A reader's bytes are shown printable.
        {verdict(Outcome::Fail, std::string("serial S\x01", 9), "bad"), Tone::Fail, "FAIL",
         "serial S\\x01", "bad",
         "refuse-wrong-key: FAIL; measured serial S\\x01; bad; limit status other than 00"},
    };
    std::map<Tone, Rgb> colours;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        const RuleRow row = EndedRow(rule, c.verdict);
        EXPECT_EQ(row.tone, c.tone);
        EXPECT_EQ(row.cells[0], "refuse-wrong-key");
        EXPECT_EQ(row.cells[1], c.outcome);
        EXPECT_EQ(row.cells[2], c.measured);
        EXPECT_EQ(row.cells[3], "status other than 00");
        EXPECT_EQ(row.why, c.why);
        EXPECT_EQ(row.spoken, c.spoken);
    }
    EXPECT_EQ(WaitingRow(rule).cells[1], "waiting");
    EXPECT_EQ(RunningRow(rule).tone, Tone::Running);
    // Each tone has a colour of its own, but for the ones that mean the same to the verdict, and
    // each reads on white (contrast 4.5:1 and more).
    const auto luminance = [](Rgb c) {
        // Turns an sRGB channel of 0 to 255 into linear light, as the WCAG contrast formula needs.
        // Values up to 10 (10 / 255 = 0.0392) take the straight part of the curve, 11 and above
        // the power part.
        const auto channel = [](std::uint8_t v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
    };
    // White gives the 1.05 above the line (1 + 0.05). A ratio of 4.5 therefore allows a luminance
    // of at most 1.05 / 4.5 - 0.05, about 0.183; a lighter tone fails.
    for (const Tone tone :
         {Tone::Waiting, Tone::Running, Tone::Pass, Tone::Marginal, Tone::Fail, Tone::Skipped})
        EXPECT_GE(1.05 / (luminance(ToneColour(tone)) + 0.05), 4.5) << static_cast<int>(tone);
    EXPECT_NE(ToneColour(Tone::Pass), ToneColour(Tone::Fail));
    EXPECT_NE(ToneColour(Tone::Pass), ToneColour(Tone::Marginal));
    EXPECT_NE(ToneColour(Tone::Fail), ToneColour(Tone::Marginal));
    EXPECT_NE(ToneColour(Tone::Running), ToneColour(Tone::Waiting));
}

// Builds a finished report with the given outcomes, without a reader or a run. A Fail or an Error
// sets the exit status to 1, while Marginal and Skipped leave it alone, which is why a marginal
// report still passes.
qualify::ReaderReport Report(std::initializer_list<qualify::Outcome> outcomes) {
    qualify::ReaderReport r;
    r.device = "/dev/pts/7";
    r.port = 1;
    r.serial = "SIM00150";
    r.settings.sector = 1;
    r.settings.block = 1;
    r.card = qualify::CardState::Restored;
    r.cardChecked = "block 1 of sector 1 holds its first value again";
    for (const qualify::Outcome o : outcomes) {
        qualify::RuleResult result;
        // The size is read before the push, so the first outcome goes to rule 0, the second to
        // rule 1 and so on. A list longer than Rules() would index past its end.
        result.rule = &qualify::Rules()[r.rules.size()];
        result.verdict.outcome = o;
        r.rules.push_back(result);
        if (o == qualify::Outcome::Fail || o == qualify::Outcome::Error)
            r.exitStatus = 1;
    }
    return r;
}

TEST(QualifyDialogModel, VerdictAndSummary) {
    using qualify::Outcome;
    // The headline leaves out counts of zero and puts failures and errors ahead of the passes.
    const struct {
        qualify::ReaderReport report;
        const char* headline;
        bool passed;
    } cases[] = {
        {Report({Outcome::Pass, Outcome::Pass, Outcome::Skipped}), "PASS (2 passed, 1 skipped)",
         true},
        {Report({Outcome::Pass, Outcome::Marginal}), "PASS (1 passed, 1 marginal)", true},
        {Report({Outcome::Pass, Outcome::Fail, Outcome::Fail, Outcome::Error, Outcome::Skipped}),
         "FAIL (2 failed, 1 errors, 1 passed, 1 skipped)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerdictHeadline(c.report), c.headline);
        EXPECT_EQ(Passed(c.report), c.passed);
    }
    // Unlike the headline, the summary line keeps a fixed order and prints the zeros too: the same
    // report shows "0 marginal" here.
    EXPECT_EQ(qualify::SummaryLine(cases[2].report),
              "reader SIM00150 on /dev/pts/7: FAIL; 1 passed, 0 marginal, 2 failed, 1 errors, 1 "
              "skipped; card: restored and checked: block 1 of sector 1 holds its first value "
              "again");
    EXPECT_EQ(CardLine(cases[0].report),
              "Card: restored and checked: block 1 of sector 1 holds its first value again");
    // The outcomes are those of a passing report, so the counts in the headline stay as they were;
    // the interruption alone turns it into one that has not passed.
    qualify::ReaderReport interrupted = cases[0].report;
    interrupted.interrupted = true;
    interrupted.exitStatus = 130;
    EXPECT_FALSE(Passed(interrupted));
    EXPECT_EQ(VerdictHeadline(interrupted), "INTERRUPTED (2 passed, 1 skipped)");
}

TEST(QualifyDialogModel, ReportFilesNamedByTheSerialAndTheTime) {
    test::TempConfig temp;
    qualify::ReaderReport r = Report({qualify::Outcome::Pass});
    // The time is the present one, so the file names cannot be compared in full. The loop checks
    // their beginning and their length.
    r.started = std::chrono::system_clock::now();
    // Characters unfit for a file name become dashes, and a run of them a single dash: the space
    // and the control byte in the second serial give one. Without a serial the name falls back to
    // the port, and with port 0 to the device's path, whose leading slash leaves no dash.
    const struct {
        std::string serial;
        std::int32_t port;
        std::string device;
        const char* name;
    } cases[] = {
        {"SIM00150", 1, "/dev/pts/7", "torven-qualify-SIM00150-"},
        {"S/1 \x01.x", 1, "/dev/pts/7", "torven-qualify-S-1-.x-"},
        {"", 4, "/dev/ttyS3", "torven-qualify-COM4-"},
        {"", 0, "/dev/ttyUSB0", "torven-qualify-dev-ttyUSB0-"},
    };
    const std::string folder = temp.Root().toStdString() + "/reports/a";
    for (const auto& c : cases) {
        r.serial = c.serial;
        r.port = c.port;
        r.device = c.device;
        const ReportFiles files = ReportFileNames(folder, r);
        const std::string name = fs::path(files.junit).filename().string();
        EXPECT_EQ(name.rfind(c.name, 0), 0u) << name;
        // 15 characters for the time (8 digits, a dash, 6 digits) and 4 for the extension with its
        // dot. For SIM00150 that is 24 + 15 + 4 = 43.
        EXPECT_EQ(name.size(), std::string(c.name).size() + 15 + 4) << name;  // YYYYMMDD-hhmmss
        EXPECT_EQ(fs::path(files.junit).parent_path(), folder);
        EXPECT_EQ(files.html, files.junit.substr(0, files.junit.size() - 4) + ".html");
        EXPECT_EQ(files.json, files.junit.substr(0, files.junit.size() - 4) + ".json");
    }
    // This has to come before WriteReports, which does not make a folder that is missing but
    // returns an error, as the last check of this test shows.
    ASSERT_EQ(PrepareReportFolder(folder), std::nullopt);
    const ReportFiles files = ReportFileNames(folder, r);
    ASSERT_EQ(WriteReports(files, r), std::nullopt);
    for (const std::string& file : {files.junit, files.html, files.json})
        EXPECT_GT(fs::file_size(file), 100u) << file;
    // The unnamed stream is closed at the end of the statement, so the file exists when the next
    // line offers it as a folder.
    std::ofstream(folder + "/file") << "x";
    EXPECT_NE(PrepareReportFolder(folder + "/file"), std::nullopt);
    const std::optional<std::string> failed =
        WriteReports(ReportFileNames(folder + "/missing", r), r);
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("cannot write " + folder + "/missing/"), std::string::npos) << *failed;
}

TEST(QualifyDialogModel, StateFolderOfEachPlatform) {
    using Env = std::map<std::string, std::string>;
    // Outside Windows an XDG_STATE_HOME that is empty or relative counts as not set, and HOME is
    // used. On Windows LOCALAPPDATA alone counts, with no fallback to the other two. An empty
    // result means that there is no usable folder. A separator at the end of the value is not
    // doubled.
    const struct {
        Env env;
        bool windows;
        const char* folder;
    } cases[] = {
        {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, false, "/s/torven-m1"},
        {{{"XDG_STATE_HOME", "/s/"}, {"HOME", "/h"}}, false, "/s/torven-m1"},
        {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/h"}}, false, "/h/.local/state/torven-m1"},
        {{{"HOME", "/h"}}, false, "/h/.local/state/torven-m1"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/h"}}, false, "/h/.local/state/torven-m1"},
        {{}, false, ""},
        {{{"LOCALAPPDATA", "C:\\Users\\Tech\\AppData\\Local"}, {"XDG_STATE_HOME", "/s"}},
         true,
         "C:\\Users\\Tech\\AppData\\Local\\torven-m1"},
        {{{"LOCALAPPDATA", "\\\\server\\share\\"}}, true, "\\\\server\\share\\torven-m1"},
        {{{"LOCALAPPDATA", "AppData"}}, true, ""},
        {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, true, ""},
    };
    for (const auto& c : cases) {
        // Stands in for the process's environment, so the test neither depends on the machine nor
        // changes it. A variable that is not set gives nullopt, which differs from one set to an
        // empty text; the table has both.
        const Environment environment = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(StateFolder(environment, c.windows), c.folder);
    }
}

TEST(QualifyDialogModel, JournalsLeftInTheStateFolder) {
    test::TempConfig temp;
    const std::string folder = temp.Root().toStdString();
    EXPECT_EQ(JournalFile(folder, 3), folder + "/torven-qualify-COM3.journal");
    // A folder that does not exist gives an empty list and not an error.
    EXPECT_TRUE(LeftJournals(folder + "/none").empty());
    // Two of these names count as journals. The others lack the right beginning or the right
    // ending: the .new file has something after .journal, and the last name has no ending at all.
    for (const char* name : {"torven-qualify-COM3.journal", "torven-qualify-COM12.journal",
                             "torven-qualify-COM3.journal.new", "other.journal", "torven-qualify-"})
        std::ofstream(fs::path(folder) / name) << "{}";
    // The name fits but it is a folder, so it must not be listed.
    fs::create_directory(fs::path(folder) / "torven-qualify-COM4.journal");
    // The order is that of the text and not of the port numbers: COM12 comes before COM3 because
    // '1' sorts before '3'. A directory is read in no particular order, so the list has to be
    // sorted.
    EXPECT_EQ(LeftJournals(folder), (std::vector<std::string>{
                                        folder + "/torven-qualify-COM12.journal",
                                        folder + "/torven-qualify-COM3.journal",
                                    }));

    qualify::JournalEntry entry;
    entry.serial = "SIM00150";
    entry.device = "/dev/ttyUSB0";
    entry.port = 3;
    entry.sector = 5;
    entry.block = 2;
    entry.firstValue = -7;
    // The phase decides what may be left undone on the card: in this one key A may be changed, so
    // the text must warn of it and the recovery needs the trailer fields.
    entry.phase = qualify::Phase::Key;
    entry.trailerAccess = "FF0780AA";
    entry.started = "2026-12-17T16:38:41Z";
    const std::string text = LeftJournalText(entry);
    for (const char* part : {"the reader with serial number SIM00150 on COM3 (/dev/ttyUSB0)",
                             "started 2026-12-17T16:38:41Z",
                             "Block 2 of sector 5", "first, -7.", "Key A of sector 5 may be"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    Fields base = Good();
    // Off in the base, so that the true expected below can come from the entry's phase alone.
    base.keyTest = false;
    const Fields f = RecoveryFields(entry, base);
    EXPECT_EQ(f.port, 3);
    EXPECT_EQ(f.sector, "5");
    EXPECT_EQ(f.block, "2");
    EXPECT_TRUE(f.keyTest);
    // The last two digits of the entry's FF0780AA, in place of the 69 in the base fields. Key A,
    // by contrast, is kept from the base.
    EXPECT_EQ(f.generalPurposeByte, "AA");
    EXPECT_EQ(f.keyA, base.keyA);
    // The opposite direction: Good() has the key test on, yet an entry from the values phase turns
    // it off, and the warning about key A goes from the text.
    entry.phase = qualify::Phase::Values;
    EXPECT_FALSE(RecoveryFields(entry, Good()).keyTest);
    EXPECT_EQ(LeftJournalText(entry).find("Key A of"), std::string::npos);
}

}  // namespace
}  // namespace torven::qualify_dialog
