#include "cli/cli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

#include "app/beep.h"
#include "session/failure_text.h"
#include "session/line_reader.h"
#include "session/operation_table.h"
#include "session/reader_session.h"
#include "session/record_json.h"
#include "session/settings_store.h"
#include "session/trace_text.h"
#include "cli/ports.h"
#include "cli/prompt.h"
#include "cli/qualify_command.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "serial/link.h"
#include "serial/network_device.h"
#include "serial/port.h"
#include "version.h"

namespace torven::cli {
namespace {

constexpr char kProgram[] = "torven-m1-cli";
// The longest line read of a batch, and of a key file (a key or a trailer tail is 12 to 20 hex
// digits): a longer one is refused rather than kept whole.
constexpr std::size_t kMaxBatchLine = 4096;
constexpr std::size_t kMaxKeyLine = 256;

std::atomic<bool> interrupted{false};

// What one command asks for, as typed.
struct Command {
    Operation operation = Operation::Link;
    std::string sector;
    std::string block;
    std::string value;
    std::string key;  // empty: the setting Keys/KeyA
    std::string newKey;
};

// The options that hold for the whole run.
struct Options {
    std::optional<int> port;
    std::string device;
    bool json = false;
    bool trace = false;
    bool beep = false;
    std::string journal;
};

// The operation commands, one per row of the operation table, added to `app`; after a parse, the
// one given is in `command`.
void AddOperationCommands(CLI::App& app, Command& command) {
    for (const OperationRow& row : OperationRows()) {
        CLI::App* sub = app.add_subcommand(std::string(row.name), std::string(row.help));
        const Operation operation = row.operation;
        sub->callback([&command, operation] { command.operation = operation; });
        if (row.sector == Field::None)
            continue;
        sub->add_option("--sector", command.sector,
                        "sector, 0 to 39 (decimal, $ or 0x hex, as the window converts)")
            ->required()
            ->option_text("S");
        if (row.newKey) {
            sub->add_option("--new-key", command.newKey,
                            "the new key A, 12 hex digits (or @FILE: the first line of FILE)")
                ->required()
                ->option_text("K");
        }
        if (row.block) {
            sub->add_option("--block", command.block,
                            "block of the sector, 0 to 3 (0 to 15 in sectors 32 to 39)")
                ->required()
                ->option_text("B");
        }
        if (row.value != Field::None) {
            sub->add_option("--value", command.value, "a 32-bit integer, converted as --sector")
                ->required()
                ->option_text("V");
        }
        sub->add_option("--key", command.key,
                        "key A, 12 hex digits (or @FILE); default: the setting Keys/KeyA")
            ->option_text("K");
    }
    app.require_subcommand(1, 1);
}

// The command line's reader session: each command becomes a typed request once its options are
// checked; its record is printed (status lines or JSON) and journaled, then the beep sounds.
class Session {
  public:
    Session(const Options& options, SettingsStore& settings, std::ostream& out, std::ostream& err)
        : options_(options),
          store_(settings),
          session_(settings, Hooks(), Link()),
          beeper_(options.beep ? CreateBeeper() : nullptr),
          out_(out),
          err_(err) {
        if (!options.device.empty())
            session_.UseDevice(options.device);
        else if (options.port)
            session_.UsePort(*options.port);
        else
            session_.UseStoredPort();
        // A key A that is not 12 hexadecimal digits goes nowhere: a technician typing a command
        // line mistyped it (the window sends its entry as typed).
        session_.RefuseMalformedKeyA(true);
    }

    // Runs one command; returns its exit status. `where` goes in front of every message about it
    // ("batch line 5: ").
    int Execute(const Command& command, const std::string& where = {}) {
        const std::string say = std::string(kProgram) + ": " + where;
        if (const std::string problem = AddressProblem(command); !problem.empty()) {
            err_ << say << problem << '\n';
            return kExitUsage;
        }
        std::string error;
        const auto key = KeyText(command.key, error);
        const auto newKey = KeyText(command.newKey, error);
        if (!key || !newKey) {
            err_ << say << error << '\n';
            return kExitUsage;
        }
        const OperationRow& row = RowOf(command.operation);
        Request request;
        request.operation = command.operation;
        if (row.sector != Field::None)
            request.sector = *StrToInt(command.sector);
        if (row.block)
            request.block = *StrToInt(command.block);
        request.key = command.key.empty() ? store_.KeyA() : *key;
        request.newKey = *newKey;

        OperationRecord record;
        if (const auto value = row.value == Field::None ? 0 : StrToInt(command.value)) {
            request.value = *value;
            record = session_.Run(request);
        } else {
            // A value that is not a number is refused before anything is opened, as a sector or
            // block is; its record says so all the same.
            record =
                session_.EntryFailed(request, {row.value, InvalidIntegerMessage(command.value)});
        }
        Report(record);
        if (beeper_ && !record.conversionFailed())
            beeper_->Beep(record.ok() ? kBeepSuccessHz : kBeepFailureHz, kBeepMs);
        if (record.failure == OperationFailure::Interrupted)
            return Interrupted();
        if (record.conversionFailed())
            err_ << say << record.message << '\n';
        else if (const std::string why = FailureSentence(record); !why.empty())
            err_ << say << why << '\n';
        return ExitStatus(record.failure);
    }

    // Says that the run was interrupted; returns the exit status for it.
    int Interrupted() {
        err_ << kProgram << ": interrupted\n";
        return kExitInterrupted;
    }

  private:
    // No window: the link's reads wait longer and wake seldom.
    static LinkHooks Link() {
        LinkHooks link;
        link.pollInterval = kQuietPollInterval;
        return link;
    }

    SessionHooks Hooks() {
        SessionHooks hooks;
        // An interrupt ends the exchange that waits, and no request goes out after it.
        hooks.cancelRequested = [] { return interrupted.load(); };
        if (options_.trace)
            hooks.trace = [this](const TracedBytes& bytes) {
                err_ << TraceLine(bytes) << std::endl;
            };
        // What the open noticed (a server that keeps other line settings) is said once, and
        // traced where the line is.
        hooks.notice = [this](const std::string& notice) {
            err_ << kProgram << ": " << notice << '\n';
            if (options_.trace)
                err_ << TraceNote(std::chrono::system_clock::now(), notice) << std::endl;
        };
        return hooks;
    }

    // The sector and block convert as the window's lists do, and name a sector of the card and a
    // block of that sector, as the window's lists offer them.
    static std::string AddressProblem(const Command& command) {
        const OperationRow& row = RowOf(command.operation);
        if (row.sector == Field::None)
            return {};
        const auto sector = StrToInt(command.sector);
        if (!sector)
            return ErrorDisplayText(InvalidIntegerMessage(command.sector));
        if (*sector < 0 || *sector >= kSectorCount) {
            return "--sector " + command.sector + ": the card has sectors 0 to " +
                   std::to_string(kSectorCount - 1);
        }
        if (!row.block)
            return {};
        const auto block = StrToInt(command.block);
        if (!block)
            return ErrorDisplayText(InvalidIntegerMessage(command.block));
        const int blocks = BlocksInSector(*sector);
        if (*block < 0 || *block >= blocks) {
            return "--block " + command.block + ": sector " + std::to_string(*sector) +
                   " has blocks 0 to " + std::to_string(blocks - 1);
        }
        return {};
    }

    void Report(const OperationRecord& record) {
        if (options_.json) {
            out_ << RecordJson(record) << '\n';
        } else {
            for (const std::string& line : record.lines) out_ << line << '\n';
        }
        out_.flush();
        if (const auto error = JournalRecord(options_.journal, record))
            err_ << kProgram << ": journal not written: " << *error << '\n';
    }

    const Options& options_;
    SettingsStore& store_;
    ReaderSession session_;
    std::unique_ptr<Beeper> beeper_;
    std::ostream& out_;
    std::ostream& err_;
};

// The words of a batch line, as CLI11 splits them.
std::vector<std::string> SplitLine(const std::string& line) {
    return CLI::detail::split_up(line);
}

// The first word of `args` that is neither an option nor an option's value, when it names no
// command of `app`: a mistyped command.
std::optional<std::string> UnknownCommand(const CLI::App& app,
                                          const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word.size() > 1 && word[0] == '-') {
            const CLI::Option* option = app.get_option_no_throw(word);
            if (option != nullptr && word.find('=') == std::string::npos &&
                option->get_items_expected_min() > 0)
                ++i;  // its value
            continue;
        }
        for (const CLI::App* sub : app.get_subcommands({})) {
            if (sub->check_name(word))
                return std::nullopt;
        }
        return word;
    }
    return std::nullopt;
}

// "commands: link, read, ...".
std::string CommandList(const CLI::App& app) {
    std::string list = "commands:";
    const char* separator = " ";
    for (const CLI::App* sub : app.get_subcommands({})) {
        list += separator + sub->get_name();
        separator = ", ";
    }
    return list;
}

// What a usage error says: a mistyped command by name, with the commands there are; any other
// error in CLI11's words.
std::string UsageError(const CLI::App& app, const std::vector<std::string>& args,
                       const CLI::ParseError& error) {
    if (const auto word = UnknownCommand(app, args))
        return "unknown command '" + *word + "' (" + CommandList(app) + ")";
    return error.what();
}

// Whether standard input is a regular file, whose rest can be read after an interrupt.
bool StandardInputIsAFile() {
    struct stat st {};
    return ::fstat(0, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsCommandLine(const std::string& line) {
    const auto start = line.find_first_not_of(" \t\r");
    return start != std::string::npos && line[start] != '#';
}

// Runs the commands of a batch, one a line ('#' starts a comment line); stops at the first that
// fails unless `keepGoing`, and at an interrupt. Every message about a line names it ("batch line
// 5: "). Ends with "N ok, M failed" on `err`, and after an interrupt how many lines never ran
// (when `countRest`: the rest of a file can be read; the rest of a pipe or a terminal may never
// come). Returns the first failure's exit status, or kExitInterrupted after an interrupt.
int RunBatch(Session& session, std::istream& lines, bool keepGoing, bool countRest,
             std::ostream& err) {
    int ok = 0;
    int failed = 0;
    int first = kExitOk;
    bool stopped = false;  // by an interrupt: the lines after it never ran
    std::string line;
    for (int number = 1;; ++number) {
        // A batch from a terminal or a pipe may wait long for its next line: an interrupt ends
        // the wait.
        if (!WaitForInput(lines, [] { return interrupted.load(); })) {
            first = session.Interrupted();
            stopped = true;
            line.clear();
            break;
        }
        const LineRead read = ReadLine(lines, line, kMaxBatchLine);
        if (read == LineRead::End)
            break;
        if (read == LineRead::TooLong) {
            err << kProgram << ": batch line " << number << ": longer than " << kMaxBatchLine
                << " characters\n";
            ++failed;
            if (first == kExitOk)
                first = kExitUsage;
            break;
        }
        if (!IsCommandLine(line))
            continue;
        if (interrupted) {
            first = session.Interrupted();
            stopped = true;
            break;
        }
        const std::string where = "batch line " + std::to_string(number) + ": ";
        Command command;
        CLI::App parser{"", "batch"};
        AddOperationCommands(parser, command);
        int status = kExitOk;
        try {
            parser.parse(line, false);
            status = session.Execute(command, where);
        } catch (const CLI::ParseError& e) {
            err << kProgram << ": " << where << UsageError(parser, SplitLine(line), e) << '\n';
            status = kExitUsage;
        }
        if (status == kExitOk) {
            ++ok;
            continue;
        }
        ++failed;
        if (status == kExitInterrupted) {
            first = status;
            stopped = true;
            line.clear();
            break;
        }
        if (first == kExitOk)
            first = status;
        if (!keepGoing)
            break;
    }
    err << ok << " ok, " << failed << " failed";
    if (stopped) {
        if (countRest) {
            int rest = IsCommandLine(line) ? 1 : 0;
            for (LineRead read; (read = ReadLine(lines, line, kMaxBatchLine)) != LineRead::End;) {
                rest += read == LineRead::TooLong || IsCommandLine(line) ? 1 : 0;
                if (read == LineRead::TooLong)
                    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            }
            err << ", " << rest << " never ran";
        } else {
            err << "; the lines after it were not read";
        }
    }
    err << '\n';
    return first;
}

constexpr char kFooter[] =
    "Exit status: 0 success; 1 the reader refused or did not answer (\"Error!\"); 2 bad usage or "
    "a value that is not a number; 3 the port could not be opened; 4 refused to protect the card "
    "(a value write to a sector trailer, a malformed key); 5 qualify: the card not checked back "
    "as it was found; 130 interrupted.\n"
    "Without --port or --device the port of the last successful link is used (setting "
    "ScanCommNo). Keys never appear in the output, the JSON, the journal or the trace.";

}  // namespace

std::optional<std::string> KeyText(const std::string& text, std::string& error) {
    if (text.empty() || text[0] != '@')
        return text;
    std::ifstream file(text.substr(1));
    std::string line;
    const LineRead read = file ? ReadLine(file, line, kMaxKeyLine) : LineRead::End;
    if (read != LineRead::Line) {
        error = "cannot read a key from " + text.substr(1);
        if (read == LineRead::TooLong)
            error += ": its first line is longer than " + std::to_string(kMaxKeyLine) + " characters";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void Interrupt(bool fromKeyboard) {
    interrupted = true;
    NoteInterrupt(fromKeyboard);
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
    Options options;
    Command command;
    CLI::App app{
        "Exercises a MIFARE Classic card reader on a serial port: every operation of the "
        "TORVEN-M1 Value Test window, for scripts, test rigs and production lines.",
        kProgram};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string(kProgram) + " " + std::string(kVersion));
    CLI::Option* port =
        app.add_option("--port", options.port, "COM port number, mapped as the window maps it")
            ->check(CLI::Range(1, 255))
            ->option_text("N");
    app.add_option("--device", options.device,
                   "open this device directly (Windows: COM<n>), or a reader on the network "
                   "(rfc2217://HOST:PORT, socket://HOST:PORT), instead of a COM port number")
        ->excludes(port)
        ->option_text("PATH");
    app.add_flag("--json", options.json, "one JSON object per operation on stdout (JSON Lines)");
    app.add_flag("--trace", options.trace, "each frame sent and received on stderr, keys masked");
    app.add_option("--journal", options.journal, "append each operation's JSON line to FILE")
        ->option_text("FILE");
    app.add_flag("--beep", options.beep, "sound the window's beep after every operation");
    AddOperationCommands(app, command);
    app.require_subcommand(1, 1);

    bool keepGoing = false;
    std::string batchFile;
    CLI::App* batch =
        app.add_subcommand("batch", "run the commands in FILE, one a line (no FILE or -: stdin)");
    batch->add_flag("--keep-going", keepGoing, "go on after a failing line");
    batch->add_option("file", batchFile, "the batch file");

    std::string mapNumber;
    std::string mapDevice;
    CLI::App* ports =
        app.add_subcommand("ports", "the COM port mapping and the serial devices present");
    CLI::App* map = ports->add_subcommand("map", "store COM<N> = DEVICE where the window reads it");
    map->add_option("N", mapNumber, "COM port number, 1 to 255")->required();
    map->add_option("DEVICE", mapDevice, "the device, e.g. /dev/serial/by-id/...")->required();
    CLI::App* unmap = ports->add_subcommand("unmap", "remove this user's COM<N> mapping");
    unmap->add_option("N", mapNumber, "COM port number, 1 to 255")->required();

    QualifyCommand qualify(app);

    // The run's options may also follow the command.
    for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::Success& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        if (const auto word = UnknownCommand(app, args)) {
            err << kProgram << ": unknown command '" << *word << "' (" << CommandList(app)
                << ")\nRun with --help for more information.\n";
        } else {
            app.exit(e, out, err);
        }
        return kExitUsage;
    }

    const auto settings = CreateSettingsStore();
    if (ports->parsed()) {
        if (map->parsed())
            return MapPort(*settings, mapNumber, mapDevice, out, err);
        if (unmap->parsed())
            return UnmapPort(*settings, mapNumber, out, err);
        return ListPorts(*settings, options.json, out);
    }
    if (const auto status = qualify.Run(options.port, options.json, in, out, err))
        return *status;
    // A device name that cannot name a device is refused before anything is opened.
    if (const std::string problem = DeviceNameProblem(options.device); !problem.empty()) {
        err << kProgram << ": --device " << options.device << ": " << problem << '\n';
        return kExitUsage;
    }
    Session session(options, *settings, out, err);
    if (!batch->parsed())
        return interrupted ? session.Interrupted() : session.Execute(command);
    if (batchFile.empty() || batchFile == "-")
        return RunBatch(session, in, keepGoing, StandardInputIsAFile(), err);
    std::ifstream file(batchFile);
    if (!file) {
        err << kProgram << ": cannot read the batch file " << batchFile << '\n';
        return kExitUsage;
    }
    return RunBatch(session, file, keepGoing, true, err);
}

}  // namespace torven::cli
