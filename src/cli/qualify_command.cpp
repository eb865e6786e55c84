/*
 * Defines the options of the qualify subcommand and carries it out. The constructor binds the
 * options; after the command line is parsed, Run turns them into one base Settings and takes one
 * of two paths. With --recover it finishes the restore named by a journal, on the calling thread.
 * Otherwise it gives each reader a copy of the base, a recovery journal and a Runner, with a
 * thread per reader when there are several, and turns their reports into files, summary lines,
 * JSON and an exit status. NoteInterrupt sets atomics that the runners ask about through
 * callbacks, and Progress keeps the threads' lines on standard error apart.
 */
#include "cli/qualify_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/beep.h"
#include "cli/cli.h"
#include "cli/prompt.h"
#include "qualify/codes.h"
#include "qualify/host_name.h"
#include "qualify/report.h"
#include "qualify/runner.h"
#include "qualify/text.h"
#include "reader/convert.h"
#include "serial/network_device.h"
#include "session/append_file.h"
#include "session/line_reader.h"
#include "session/record_json.h"
#include "session/settings_store.h"
#include "session/trace_text.h"
#include "version.h"

namespace torven::cli {
namespace {

constexpr char kProgram[] = "torven-m1-cli";
// A rack is a few dozen readers; a devices file with more lines is not one.
constexpr std::size_t kMaxReaders = 64;
// A devices file: a line per device, with blank lines and # comments between.
constexpr std::size_t kMaxDeviceLine = 4096;
// Blank lines and comments count too, so a file that names no device still comes to an end, which
// kMaxReaders alone would not bring about.
constexpr std::size_t kMaxDeviceLines = 1000;

// The interrupts of a run, as the signal handler notes them: lock-free atomics and the monotonic
// clock only.
std::atomic<int> interrupts{0};
// -1 means that no interrupt has come; NoteInterrupt swaps in the time of the first one, and later
// ones leave it alone.
std::atomic<long long> firstInterruptMs{-1};
std::atomic<bool> abandon{false};
// A second Ctrl-C abandons the restore only this long after the first: signals that come
// together are one interrupt (a job's timeout, systemd and coreutils' timeout signal the program
// and its group at once; SIGINT and SIGTERM may both come).
constexpr long long kSecondInterruptMs = 1000;

// The steady clock does not follow changes of the system time, so the gap between two interrupts
// is measured right even when the clock is set in between.
long long MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Terminal(int fd) {
#if defined(_WIN32)
    return ::_isatty(fd) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

// Progress on standard error: one line per rule as it ends; on a terminal, a live line with the
// rule running in each reader and how many are left. Shared by the readers' threads.
class Progress {
  public:
    // Without `live`, Clear and Redraw write nothing, so redirected output gets plain lines free
    // of escape sequences.
    Progress(std::ostream& err, bool live) : err_(err), live_(live) {}

    void Started(std::size_t reader, const std::string& label, const qualify::Rule& rule,
                 int left) {
        std::lock_guard lock(mutex_);
        // Readers may start in any order. If reader 2 comes first, three slots are made and the
        // first two stay empty, which Redraw skips.
        if (running_.size() <= reader)
            running_.resize(reader + 1);
        running_[reader] =
            label + ": " + std::string(rule.id) + ", " + std::to_string(left) + " left";
        Redraw();
    }

    // The reader's slot is left as it is, so the live line goes on showing the ended rule until
    // Started puts the next one in its place.
    void Ended(const std::string& label, const qualify::Rule& rule, const qualify::Verdict& v) {
        std::lock_guard lock(mutex_);
        std::string line = std::string(kProgram) + ": " + label + ": " + std::string(rule.id) +
                           " " + qualify::OutcomeName(v.outcome);
        // A pass shows what was measured; every other outcome shows its message. An empty detail
        // leaves the line without a trailing colon.
        const std::string& detail = v.outcome == qualify::Outcome::Pass ? v.measured : v.message;
        if (!detail.empty())
            line += ": " + detail;
        // The live line has no line feed at its end. Unless it is erased first, the finished line
        // would be written onto its tail.
        Clear();
        err_ << qualify::Printable(line) << '\n';
        Redraw();
    }

    // Says `text` on a line of its own.
    void Say(const std::string& text) { Lines({text}); }

    // Says each of `lines` on a line of its own, with no other line between them.
    void Lines(const std::vector<std::string>& lines) {
        if (lines.empty())
            return;
        // One lock around the whole batch keeps a rule's trace together while other readers write.
        std::lock_guard lock(mutex_);
        Clear();
        for (const std::string& line : lines) err_ << line << '\n';
        Redraw();
    }

    // Erases the live line and forgets the rules, so that what is written to the stream directly
    // afterwards starts on a clean line. Run calls it once the readers' threads have been joined.
    void Done() {
        std::lock_guard lock(mutex_);
        Clear();
        running_.clear();
    }

  private:
    // The caller must hold mutex_. Taking it here as well would deadlock, since std::mutex cannot
    // be locked twice by one thread. The same holds for Redraw.
    void Clear() {
        if (live_)
            err_ << "\r\x1b[K";
    }
    void Redraw() {
        if (!live_)
            return;
        std::string line;
        for (const std::string& r : running_) {
            if (!r.empty())
                line += (line.empty() ? "" : " | ") + r;
        }
        // The carriage return and erase sequence clears a single row, so a line that wrapped would
        // leave remains behind. 75 characters and three dots make 78, which fits a row of 80.
        if (line.size() > 78)
            line = line.substr(0, 75) + "...";
        err_ << "\r\x1b[K" << qualify::Printable(line) << std::flush;
    }

    std::ostream& err_;
    const bool live_;
    std::mutex mutex_;
    std::vector<std::string> running_;
};

// Names a reader either by device or by COM port; a device that is not empty takes precedence over
// `port`.
struct Reader {
    std::string device;  // empty: COM port `port`
    std::int32_t port = 0;
    // An absolute path, so that the recovery command built from it also works from another
    // directory.
    std::string journal;
};

// --trace: the exchanges of a reader from `from` on, which moves past them. Each exchange starts
// with a note naming its rule and what it asks, then its frames as the other commands trace them,
// keys masked (the session's trace); every line starts with the reader's device, as several readers
// trace at once.
std::vector<std::string> TraceLines(const std::string& label,
                                    const std::vector<qualify::Exchange>& exchanges,
                                    std::size_t& from) {
    std::vector<std::string> lines;
    // `from` belongs to the caller and lasts between calls, so each exchange is given out once:
    // with 5 exchanges and `from` at 3, this returns those at 3 and 4 and leaves `from` at 5.
    for (; from < exchanges.size(); ++from) {
        const qualify::Exchange& e = exchanges[from];
        lines.push_back(label + ": " +
                        TraceNote(e.time, qualify::Printable(e.rule + ": " + e.purpose)));
        for (const TracedBytes& t : e.traced) lines.push_back(label + ": " + TraceLine(t));
    }
    return lines;
}

}  // namespace

// The first interrupt asks for a stop and fixes the time; a later one can only set `abandon`, and
// only from the keyboard. With the first at 5000 ms, a Ctrl-C at 5400 does nothing and one at 6000
// abandons the restore. A signal that is not from the keyboard does not abandon it, however late
// it comes.
void NoteInterrupt(bool fromKeyboard) {
    const long long now = MonotonicMs();
    long long none = -1;
    // The exchange succeeds for one caller alone, so two signals arriving together cannot both
    // count as the first. On failure it overwrites `none` with the stored time, which is why that
    // is a variable.
    if (firstInterruptMs.compare_exchange_strong(none, now)) {
        ++interrupts;
        return;
    }
    if (fromKeyboard && now - firstInterruptMs.load() >= kSecondInterruptMs)
        abandon = true;
}

// The shared options must be on `app` before this runs, as CLI11's get_option throws for a name it
// does not know. The pointers kept here belong to `app`, which must outlive this object.
QualifyCommand::QualifyCommand(CLI::App& app) {
    device_ = app.get_option("--device");
    // Several readers: --device more than once (the other commands still take one).
    device_->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    trace_ = app.get_option("--trace");
    journal_ = app.get_option("--journal");
    beep_ = app.get_option("--beep");
    // A reference, not a copy: CLI11 writes into options_ while it parses, so this object must
    // stay in place between construction and parsing.
    Options& o = options_;
    command_ = app.add_subcommand(
        "qualify",
        "qualify the reader (or several, each --device): every rule, a verdict each, the card "
        "restored");
    // Sector and block are taken as text and converted in Run, so that a bad number gets the
    // program's own message.
    command_->add_option("--sector", o.sector, "the sector of the value block (default 1)")
        ->option_text("S");
    command_->add_option("--block", o.block, "the value block of the sector (default 1)")
        ->option_text("B");
    command_
        ->add_option("--key", o.key,
                     "key A of the sector, 12 hex digits (or @FILE); default: Keys/KeyA")
        ->option_text("K");
    command_->add_flag("--key-test", o.keyTest,
                       "also write a test key A into the sector's trailer and back");
    command_
        ->add_option("--trailer-tail", o.trailerTail,
                     "the trailer as it is after the access bytes: FF0780, the "
                     "general-purpose byte, key B (20 hex digits, or @FILE)")
        ->option_text("HEX");
    command_->add_flag("--no-card-step", o.noCardStep,
                       "ask for the card to be lifted: identification still answers, every card "
                       "command is refused");
    command_->add_flag("--yes", o.yes,
                       "do not wait for Enter: a rig moves the card (watched for 30 s)");
    command_->add_option("--junit", o.junit, "write a JUnit XML report")->option_text("FILE");
    command_->add_option("--html", o.html, "write a printable HTML report")->option_text("FILE");
    command_->add_flag("--marginal-fails", o.marginalFails,
                       "count a marginal rule as a failure: exit status 1, a JUnit failure");
    command_->add_option("--codes", o.codes, "pin the refusal codes (rule id and code a line)")
        ->option_text("FILE");
    command_
        ->add_option("--recover", o.recover,
                     "finish the restore that an interrupted run left in JOURNAL")
        ->option_text("JOURNAL");
    command_->add_option("--devices", o.devicesFile, "the readers' devices, one a line")
        ->option_text("FILE");
    command_
        ->add_option("--journal-dir", o.journalDir,
                     "where each reader's recovery journal is kept (default: here)")
        ->option_text("DIR");
}

// Returns nothing when qualify was not the command given, so that the caller can go on with
// another; otherwise the exit status. The options, devices and leftover journals are checked
// before the first Runner is made, so a usage error found there leaves the cards untouched.
std::optional<int> QualifyCommand::Run(const std::optional<int>& port, bool json, std::istream& in,
                                       std::ostream& out, std::ostream& err) {
    const auto fail = [&](const std::string& message, int status) {
        err << kProgram << ": " << message << '\n';
        return status;
    };
    std::vector<std::string> devices = device_->results();
    // The constructor let --device be repeated for the whole program, so the limit of one for the
    // other commands has to be kept here, after parsing.
    if (!command_->parsed()) {
        if (devices.size() > 1)
            return fail("--device: one device for this command (only qualify takes several)",
                        kExitUsage);
        return std::nullopt;
    }
    const Options& o = options_;
    // --trace, --journal and --beep do here what they do for every command: the frames on standard
    // error (each rule's as it ends), the run's JSON record appended to the journal, one beep for
    // the run's verdict.
    const bool trace = trace_->count() > 0;
    const std::string journal = journal_->count() > 0 ? journal_->as<std::string>() : "";
    const qualify::RunFacts facts{qualify::HostName(), std::string(kVersion), o.marginalFails};
    // A record that cannot be appended is reported but leaves the exit status as it was. The
    // parameter `json` is the record's text and hides Run's flag of that name.
    const auto record = [&](const std::string& json) {
        std::string error;
        if (!journal.empty() && !AppendLine(journal, json, error))
            err << kProgram << ": journal not written: " << error << '\n';
    };
    // Devices from the file are added to those given with --device, and the limit and name checks
    // below apply to both alike.
    if (!o.devicesFile.empty()) {
        std::ifstream file(o.devicesFile);
        if (!file)
            return fail("cannot read the devices file " + o.devicesFile, kExitUsage);
        std::string line;
        // The loop stops once there is one device too many: the 65th is still added, so that the
        // check after the loop can refuse the list rather than cut it short unnoticed. `number`
        // counts all lines, so messages match what an editor shows.
        for (std::size_t number = 1; devices.size() <= kMaxReaders; ++number) {
            const LineRead read = ReadLine(file, line, kMaxDeviceLine);
            if (read == LineRead::End)
                break;
            if (read == LineRead::TooLong)
                return fail(o.devicesFile + ":" + std::to_string(number) + ": line too long",
                            kExitUsage);
            if (number > kMaxDeviceLines)
                return fail(
                    o.devicesFile + ": more than " + std::to_string(kMaxDeviceLines) + " lines",
                    kExitUsage);
            // A file with Windows line ends keeps its carriage return when read, which would
            // otherwise become part of the device name.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            // Blanks at both ends go, those inside stay. For two blanks, /dev/ttyS0 and a tab,
            // `first` is 2 and the last kept position 11, so 10 characters are taken. A # after
            // the name is not a comment but part of it.
            devices.push_back(line.substr(first, line.find_last_not_of(" \t") - first + 1));
        }
    }
    if (devices.size() > kMaxReaders)
        return fail("at most " + std::to_string(kMaxReaders) + " readers at once", kExitUsage);
    for (const std::string& d : devices) {
        if (const std::string problem = DeviceNameProblem(d); !problem.empty())
            return fail("--device " + qualify::Printable(d) + ": " + problem, kExitUsage);
    }
    // Serves this thread: the default key, the stored port and the recovery run. Each reader's run
    // below makes a store of its own.
    const auto settings = CreateSettingsStore();

    std::string error;
    const auto key = KeyText(o.key, error);
    const auto tail = KeyText(o.trailerTail, error);
    if (!key || !tail)
        return fail(error, kExitUsage);
    qualify::Settings base;
    // The stored key A stands in only when --key is absent. The trailer tail has no stored
    // default, so an absent one stays empty.
    base.key = o.key.empty() ? settings->KeyA() : *key;
    base.keyTest = o.keyTest;
    base.trailerTail = *tail;
    base.noCardStep = o.noCardStep;
    // These callbacks capture nothing and read atomics of this file, so their copies can be called
    // from any reader's thread.
    base.stopRequested = [] { return interrupts.load() > 0; };
    base.abandonRequested = [] { return abandon.load(); };
    // One watch of the host for every reader: its cost does not grow with them.
    base.hostWatch = std::make_shared<qualify::HostWatch>();
    if (!o.codes.empty()) {
        const auto codes = qualify::ReadCodes(o.codes, error);
        if (!codes)
            return fail(error, kExitUsage);
        base.codes = *codes;
    }
    // The recovery command is shown to the operator, so it must not hold the key digits. An
    // argument starting with @ merely names a file and is repeated as given; digits are replaced
    // by a placeholder. The trailer tail, which contains key B, is treated the same way.
    const std::string keyArgument = !o.key.empty() && o.key[0] == '@' ? o.key : "@KEYFILE";
    const std::string tailArgument =
        !o.trailerTail.empty() && o.trailerTail[0] == '@' ? o.trailerTail : "@TAILFILE";
    // Builds the command line that finishes a reader's restore. --device goes before `qualify`
    // because it is an option of the program, not of the subcommand. `keyStep` adds the trailer
    // tail, without which a recovery of the key step is refused.
    const auto recoverCommand = [&](const Reader& r, bool keyStep) {
        std::string command = std::string(kProgram) + " " +
                              (r.device.empty() ? "--port " + std::to_string(r.port)
                                                : "--device " + qualify::ShellQuoted(r.device)) +
                              " qualify --recover " + qualify::ShellQuoted(r.journal) + " --key " +
                              qualify::ShellQuoted(keyArgument);
        if (keyStep)
            command += " --trailer-tail " + qualify::ShellQuoted(tailArgument);
        if (keyArgument == "@KEYFILE" || (keyStep && tailArgument == "@TAILFILE"))
            command += " (KEYFILE: a file holding key A" +
                       std::string(keyStep ? "; TAILFILE: the trailer tail" : "") + ")";
        return command;
    };

    // Finishing an interrupted restore: the journal names the reader, the sector and the block.
    if (!o.recover.empty()) {
        const auto entry = qualify::ReadJournal(o.recover, error);
        if (!entry)
            return fail(error, kExitUsage);
        // The journal names the reader as --port and --device would: a journal that names it
        // otherwise was not written by a run.
        if (entry->port < 0 || entry->port > 255 || (entry->port == 0 && entry->device.empty()))
            return fail(
                o.recover + ": the port " + std::to_string(entry->port) + " is not 1 to 255",
                kExitUsage);
        if (const std::string problem = DeviceNameProblem(entry->device); !problem.empty())
            return fail(
                o.recover + ": the device " + qualify::Printable(entry->device) + ": " + problem,
                kExitUsage);
        // The journal decides where the restore writes; --sector, --block and --key-test have no
        // effect on this path.
        base.sector = entry->sector;
        base.block = entry->block;
        base.keyTest = entry->phase == qualify::Phase::Key;
        base.journalFile = o.recover;
        if (base.keyTest && base.trailerTail.empty())
            return fail("the journal says the key step ran: give --trailer-tail as in the run",
                        kExitUsage);
        // SettingsProblem sets `refused` to tell settings the program will not run with from mere
        // usage errors, and the two end in different exit statuses.
        bool refused = false;
        if (const std::string problem = qualify::SettingsProblem(base, refused); !problem.empty())
            return fail(problem, refused ? kExitRefused : kExitUsage);
        // The first 8 of the tail's digits are the three access bytes and the general-purpose
        // byte: a tail starting ff078069 is compared as FF078069. Upper case lets digits typed in
        // lower case match the journal. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        std::string access = base.trailerTail.substr(0, 8);
        for (char& c : access) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (base.keyTest && access != entry->trailerAccess) {
            return fail(
                "--trailer-tail: the run declared the access bytes and general-purpose "
                "byte " +
                    qualify::Printable(entry->trailerAccess),
                kExitUsage);
        }
        Reader reader{"", 0, std::filesystem::absolute(o.recover).string()};
        // What the command line names comes before what the journal names, so a reader now on
        // another port can still be recovered. A journal port of 0 means that the journal holds a
        // device, which the check above has made sure of.
        if (!devices.empty())
            reader.device = devices.front();
        else if (port)
            reader.port = *port;
        else if (entry->port > 0)
            reader.port = entry->port;
        else
            reader.device = entry->device;
        base.recoverCommand = recoverCommand(reader, base.keyTest);
        base.restoreStarted = [&] {
            err << kProgram << ": "
                << qualify::Printable(reader.device.empty() ? "COM" + std::to_string(reader.port)
                                                            : reader.device)
                << ": restoring the card; Ctrl-C a second time abandons the restore\n";
        };
        qualify::Runner runner(*settings, reader.device, reader.port, base);
        const qualify::ReaderReport report = runner.Recover(*entry);
        // Here the trace comes out in one piece after the restore, not rule by rule as in a full
        // run.
        if (trace) {
            std::size_t from = 0;
            for (const std::string& line :
                 TraceLines(qualify::Printable(report.device), report.exchanges, from))
                err << line << '\n';
        }
        err << kProgram << ": " << qualify::Printable(report.device) << ": "
            << qualify::CardSentence(report) << '\n';
        // A single report goes in as a list of one, so a recovery has the same JSON form as a run
        // of several readers.
        const std::string run = qualify::RunJson({report}, facts);
        if (json)
            out << run << '\n';
        record(run);
        return report.exitStatus;
    }

    const auto sector = StrToInt(o.sector);
    const auto block = StrToInt(o.block);
    if (!sector || !block)
        return fail(ErrorDisplayText(InvalidIntegerMessage(!sector ? o.sector : o.block)),
                    kExitUsage);
    base.sector = *sector;
    base.block = *block;
    bool refused = false;
    if (const std::string problem = qualify::SettingsProblem(base, refused); !problem.empty())
        return fail(problem, refused ? kExitRefused : kExitUsage);
    // Both tests are needed: another stream passed as `in` is not a terminal even when descriptor
    // 0 is one.
    const bool terminal = &in == &std::cin && Terminal(0);
    if (o.noCardStep && !o.yes && !terminal)
        return fail("--no-card-step asks on a terminal: give --yes when a rig moves the card",
                    kExitUsage);

    std::vector<Reader> readers;
    for (const std::string& d : devices) readers.push_back({d, 0, {}});
    // With no device named, a single reader is run on the --port given, or else on the stored
    // port.
    if (readers.empty())
        readers.push_back({"", port ? *port : settings->LoadCommPort(), {}});
    for (std::size_t i = 0; i < readers.size(); ++i) {
        Reader& r = readers[i];
        const std::string name =
            r.device.empty() ? "COM" + std::to_string(r.port) : DeviceFromName(r.device);
        std::string part = qualify::FileNamePart(name, 100);
        // Without this, a name that leaves nothing usable would give a file name with an empty
        // middle. A part of COM3 gives torven-qualify-COM3.journal.
        if (part.empty())
            part = "reader";
        r.journal =
            (std::filesystem::absolute(o.journalDir) / ("torven-qualify-" + part + ".journal"))
                .string();
        // Journal paths are compared, not device texts: two readers sharing a journal would
        // overwrite each other's record of what to restore, even if their names are spelled
        // differently.
        for (std::size_t j = 0; j < i; ++j) {
            if (readers[j].journal == r.journal)
                return fail("--device " + qualify::Printable(r.device) + " is given twice",
                            kExitUsage);
        }
        // A journal still there means an unfinished restore, and this run would use the same path.
        // One such reader stops the whole run before any other has started.
        if (std::filesystem::exists(r.journal)) {
            // The trailer tail is asked for when the journal says the key step ran, or cannot
            // tell.
            std::string unread;
            const auto left = qualify::ReadJournal(r.journal, unread);
            const bool keyStep = !left || left->phase == qualify::Phase::Key;
            return fail(
                "an earlier run left the card on " + qualify::Printable(name) +
                    " not checked back; finish its restore first: " + recoverCommand(r, keyStep),
                qualify::kExitNotRestored);
        }
    }

    Progress progress(err, &err == &std::cerr && Terminal(2));
    // All readers share `in`, so one prompt at a time may be open; otherwise an Enter meant for
    // one reader could answer for another.
    std::mutex prompt;
    // Sized before the threads start and not resized while they run, so each thread can write its
    // own element without a lock.
    std::vector<qualify::ReaderReport> reports(readers.size());
    const auto qualifyOne = [&](std::size_t i) {
        const Reader& r = readers[i];
        const std::string label =
            qualify::Printable(r.device.empty() ? "COM" + std::to_string(r.port) : r.device);
        // Each reader changes its own copy of the settings; the host watch behind the shared
        // pointer remains common to all.
        qualify::Settings s = base;
        s.journalFile = r.journal;
        s.recoverCommand = recoverCommand(r, o.keyTest);
        s.ruleStarted = [&, i, label](const qualify::Rule& rule, int left) {
            progress.Started(i, label, rule, left);
        };
        // With --trace, the frames of each rule go out as it ends, before its line.
        qualify::Runner* running = nullptr;
        std::size_t traced = 0;
        const auto traceNew = [&, label] {
            if (trace && running != nullptr)
                progress.Lines(TraceLines(label, running->Report().exchanges, traced));
        };
        s.ruleEnded = [&, label](const qualify::Rule& rule, const qualify::Verdict& v) {
            traceNew();
            progress.Ended(label, rule, v);
        };
        // A restore that simply follows a completed run passes without a word; the hint about
        // Ctrl-C appears only once an interrupt has come.
        s.restoreStarted = [&, label] {
            if (interrupts.load() > 0)
                progress.Say(std::string(kProgram) + ": " + label +
                             ": interrupted: restoring the card; Ctrl-C a second time abandons "
                             "the restore");
        };
        // A rig does not answer, so the move is announced and taken as under way at once, and the
        // card wait keeps the value it has in the settings. An operator confirms with Enter after
        // the move, hence the shorter wait of 3 seconds below.
        if (o.yes) {
            s.moveCard = [&, label](qualify::CardMove move) {
                progress.Say(std::string(kProgram) + ": " + label + ": " +
                             (move == qualify::CardMove::Lift ? "lift the card from the reader"
                                                              : "put the card back on the reader"));
                return true;
            };
        } else {
            s.cardWait = std::chrono::milliseconds(3000);
            s.moveCard = [&, label](qualify::CardMove move) {
                // Held until Enter, so the next reader's prompt appears after this one is
                // answered. On an interrupt the wait returns false, and the readers queued behind
                // it give up as soon as they get the lock.
                std::lock_guard lock(prompt);
                progress.Say(std::string(kProgram) + ": " + label + ": " +
                             (move == qualify::CardMove::Lift
                                  ? "lift the card from the reader, then press Enter"
                                  : "put the card back on the reader (do not move it "
                                    "afterwards), then press Enter"));
                return WaitForEnter(in, [] { return interrupts.load() > 0; });
            };
        }
        // Nothing may leave a reader's thread: the program would end with the card changed.
        try {
            auto store = CreateSettingsStore();
            qualify::Runner runner(*store, r.device, r.port, std::move(s));
            // Must be set before Run, since the rule callbacks read the report through it. The
            // runner ends with the try block, so traceNew must not be called from the handlers.
            running = &runner;
            reports[i] = runner.Run();
            // Prints the exchanges made since the last rule ended, which no further ruleEnded call
            // would bring out.
            traceNew();
        } catch (const std::exception& e) {
            reports[i] =
                qualify::FailedRun(label, r.journal, std::string("the run failed: ") + e.what());
            // Built anew, because `s` with its command was moved into the runner.
            reports[i].settings.recoverCommand = recoverCommand(r, o.keyTest);
        } catch (...) {
            reports[i] = qualify::FailedRun(label, r.journal, "the run failed");
            reports[i].settings.recoverCommand = recoverCommand(r, o.keyTest);
        }
    };
    if (readers.size() == 1) {
        qualifyOne(0);
    } else {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < readers.size(); ++i) threads.emplace_back(qualifyOne, i);
        // The reports may be read only after all threads have ended, and the threads use locals of
        // this function by reference.
        for (std::thread& t : threads) t.join();
    }
    progress.Done();

    // Must come before the exit status and the reports are made, as both are drawn from the
    // changed verdicts.
    if (o.marginalFails)
        qualify::CountMarginalsAsFailures(reports);
    int status = qualify::RunExit(reports);
    const auto write = [&](const std::string& file, const std::string& text) {
        if (file.empty())
            return;
        // Binary mode keeps line feeds as they are on Windows. A stream that failed to open stays
        // failed, so the one test after the flush covers opening, writing and flushing.
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream << text;
        stream.flush();
        if (!stream) {
            err << kProgram << ": cannot write " << file << '\n';
            // A report that cannot be written worsens the status instead of replacing it, so a
            // graver result of the run is kept.
            status = qualify::WorseExit(status, kExitUsage);
        }
    };
    write(o.junit, qualify::JunitXml(reports, facts));
    write(o.html, qualify::HtmlPage(reports, facts));
    for (const qualify::ReaderReport& r : reports) {
        const std::string line = qualify::SummaryLine(r);
        if (!json)
            out << line << '\n';
        // Readers in trouble are named on standard error too, so they are noticed when standard
        // output is redirected or holds just the JSON.
        if (r.card == qualify::CardState::NotVerified || !r.portProblem.empty())
            err << kProgram << ": " << line << '\n';
    }
    const std::string run = qualify::RunJson(reports, facts);
    if (json)
        out << run << '\n';
    out.flush();
    record(run);
    // Comes after the files are written, so a report that failed to be written also gives the
    // failure tone. Where no beeper can be made, the run ends silently.
    if (beep_->count() > 0) {
        if (const auto beeper = CreateBeeper())
            beeper->Beep(status == kExitOk ? kBeepSuccessHz : kBeepFailureHz, kBeepMs);
    }
    if (interrupts.load() > 0)
        err << kProgram << ": interrupted\n";
    return status;
}

}  // namespace torven::cli
