#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "app/beep.h"
#include "app/operations.h"
#include "app/record_json.h"
#include "app/settings_store.h"
#include "cli/ports.h"
#include "cli/trace.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "serial/link.h"
#include "serial/port.h"
#include "version.h"

namespace torven::cli {
namespace {

constexpr char kProgram[] = "torven-m1-cli";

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

// A key given as "@FILE" is the first line of that file, so that it need not stand on a command
// line, where other users of the machine can read it.
std::optional<std::string> KeyText(const std::string& text, std::string& error) {
    if (text.empty() || text[0] != '@')
        return text;
    std::ifstream file(text.substr(1));
    std::string line;
    if (!file || !std::getline(file, line)) {
        error = "cannot read a key from " + text.substr(1);
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The operation commands, added to `app`; after a parse, the one given is in `command`.
void AddOperationCommands(CLI::App& app, Command& command) {
    struct CommandInfo {
        const char* name;
        Operation operation;
        const char* help;
    };
    static constexpr CommandInfo kCommands[] = {
        {"link", Operation::Link, "link to the reader: serial number and version"},
        {"read", Operation::Read, "read the value of a value block"},
        {"write", Operation::Write, "write a value into a value block"},
        {"inc", Operation::Increment, "increment a value block"},
        {"dec", Operation::Decrement, "decrement a value block"},
        {"write-key", Operation::WriteKey,
         "write a new key A, access conditions FF0780, byte AA and key B (setting Keys/KeyB) "
         "into a sector trailer"},
    };
    for (const CommandInfo& info : kCommands) {
        CLI::App* sub = app.add_subcommand(info.name, info.help);
        const Operation operation = info.operation;
        sub->callback([&command, operation] { command.operation = operation; });
        if (operation == Operation::Link)
            continue;
        sub->add_option("--sector", command.sector,
                        "sector, 0 to 39 (decimal, $ or 0x hex, as the window converts)")
            ->required()
            ->option_text("S");
        if (operation == Operation::WriteKey) {
            sub->add_option("--new-key", command.newKey,
                            "the new key A, 12 hex digits (or @FILE: the first line of FILE)")
                ->required()
                ->option_text("K");
        } else {
            sub->add_option("--block", command.block,
                            "block of the sector, 0 to 3 (0 to 15 in sectors 32 to 39)")
                ->required()
                ->option_text("B");
        }
        if (operation == Operation::Write || operation == Operation::Increment ||
            operation == Operation::Decrement) {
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

// The settings with the device given on the command line: every port number opens it, and
// nothing is stored about it.
class DeviceStore final : public SettingsStore {
  public:
    DeviceStore(SettingsStore& store, std::string device)
        : store_(store), device_(std::move(device)) {}
    std::int32_t LoadCommPort() override { return 0; }
    void SaveCommPort(std::int32_t) override {}
    std::string DevicePath(int) override { return device_; }
    bool SaveDevicePath(int number, const std::string& path) override {
        return store_.SaveDevicePath(number, path);
    }
    std::string JournalFile() override { return store_.JournalFile(); }
    std::string KeyA() override { return store_.KeyA(); }
    std::string KeyB() override { return store_.KeyB(); }

  private:
    SettingsStore& store_;
    std::string device_;
};

// The command line as a host of the operations: the entries come from the command, the status
// lines go out with the operation's record, nothing is painted and nothing waits for messages.
class Session final : private OperationHost {
  public:
    Session(const Options& options, SettingsStore& settings, std::ostream& out, std::ostream& err)
        : options_(options),
          device_(options.device.empty()
                      ? nullptr
                      : std::make_unique<DeviceStore>(settings, DeviceFromName(options.device))),
          store_(device_ ? *device_ : settings),
          tracer_(err),
          link_(Hooks()),
          operations_(*this, link_, store_),
          beeper_(options.beep ? CreateBeeper() : nullptr),
          out_(out),
          err_(err) {
        operations_.LoadCommPort();
        if (options.port)
            operations_.UsePort(*options.port);
        operations_.SetRecordListener([this](const OperationRecord& record) { Report(record); });
    }

    // Runs one command; returns its exit status.
    int Execute(const Command& command) {
        if (const std::string problem = AddressProblem(command); !problem.empty()) {
            err_ << kProgram << ": " << problem << '\n';
            return kExitUsage;
        }
        std::string error;
        const auto key = KeyText(command.key, error);
        const auto newKey = KeyText(command.newKey, error);
        if (!key || !newKey) {
            err_ << kProgram << ": " << error << '\n';
            return kExitUsage;
        }
        command_ = command;
        command_.key = command.key.empty() ? store_.KeyA() : *key;
        command_.newKey = *newKey;

        reported_.reset();
        const OperationOutcome outcome = operations_.RunHandler(command.operation);
        // The exit status is the one the operation's record gave, so that the status lines, the
        // JSON and the exit status agree however late the interrupt came.
        const OperationFailure failure = reported_ ? reported_->failure : Settled(outcome.failure);
        if (failure == OperationFailure::Interrupted)
            return Interrupted();
        if (outcome.conversionError)
            err_ << kProgram << ": " << ErrorDisplayText(*outcome.conversionError) << '\n';
        if (failure == OperationFailure::Port)
            err_ << kProgram << ": " << PortProblem() << '\n';
        else if (const std::string why = reported_ ? Why(*reported_) : ""; !why.empty())
            err_ << kProgram << ": " << why << '\n';
        return ExitStatus(failure);
    }

    // Says that the run was interrupted; returns the exit status for it.
    int Interrupted() {
        err_ << kProgram << ": interrupted\n";
        return kExitInterrupted;
    }

  private:
    LinkHooks Hooks() {
        LinkHooks hooks;
        hooks.devicePath = [this](int number) { return store_.DevicePath(number); };
        // An interruption ends the exchange that waits: the link finds its port closed; and no
        // request goes out after it.
        hooks.processMessages = [this] { ProcessMessages(); };
        hooks.stopRequested = [] { return interrupted.load(); };
        if (options_.trace)
            hooks.trace = [this](LinkTrace kind, std::string_view bytes) { tracer_(kind, bytes); };
        // What the open noticed (a server that keeps other line settings) is said once, and
        // traced where the line is.
        hooks.notice = [this](const std::string& notice) {
            err_ << kProgram << ": " << notice << '\n';
            if (options_.trace)
                tracer_.Note(notice);
        };
        return hooks;
    }

    // The sector and block convert as the window's lists do, and name a sector of the card and a
    // block of that sector, as the window's lists offer them.
    static std::string AddressProblem(const Command& command) {
        if (command.operation == Operation::Link)
            return {};
        const auto sector = StrToInt(command.sector);
        if (!sector)
            return ErrorDisplayText(InvalidIntegerMessage(command.sector));
        if (*sector < 0 || *sector >= kSectorCount) {
            return "--sector " + command.sector + ": the card has sectors 0 to " +
                   std::to_string(kSectorCount - 1);
        }
        if (command.operation == Operation::WriteKey)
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

    std::string PortProblem() const {
        const std::int32_t number = operations_.PortNumber();
        const std::string device = store_.DevicePath(number);
        std::string text =
            (number > 0 ? "COM" + std::to_string(number) + " (" + device + ")" : device) +
            " cannot be opened: " + PortErrorName(link_.LastPortError());
        if (const std::string os = link_.LastOsMessage(); !os.empty())
            text += " (" + os + ")";
        if (link_.LastPortError() == PortError::AccessDenied) {
            if (const std::string hint = AccessHint(device); !hint.empty())
                text += "; " + hint;
        }
        return text;
    }

    // Why an operation failed, as a sentence after its status lines; empty where another message
    // says it already (a port that did not open, an entry that is not a number).
    static std::string Why(const OperationRecord& record) {
        const std::string& reason = record.reason;
        switch (record.cause) {
            case Cause::NoAnswer:
                return "the reader did not answer";
            case Cause::BadChecksum:
                return "the reader's answer has a bad checksum";
            case Cause::Length:
                return "the reader's answer has " + reason;
            case Cause::Status:
                return "the reader answered " + reason;
            case Cause::KeyNotWrittenBack:
                return "the trailer read back differs from the one written: " + reason;
            case Cause::DeviceLost:
                return "the device went away: " + reason;
            case Cause::PortNotOpen:
                return "the port was closed during the exchange";
            case Cause::NotSent:
                return "the request could not be sent: " + record.message;
            case Cause::Refused:
                return reason;
            case Cause::None:
            case Cause::Interrupted:
            case Cause::Port:
            case Cause::Entry:
            case Cause::ValueNotHex:
                break;
        }
        return {};
    }

    // How an operation ended, once an interrupt is taken into account: one that failed after an
    // interrupt was cut short by it; one whose answer was complete and accepted is done.
    static OperationFailure Settled(OperationFailure failure) {
        return failure != OperationFailure::None && interrupted ? OperationFailure::Interrupted
                                                                : failure;
    }

    void Report(const OperationRecord& operationRecord) {
        OperationRecord record = operationRecord;
        record.failure = Settled(record.failure);
        if (record.failure == OperationFailure::Interrupted) {
            if (record.message.empty())
                record.message = "interrupted";
            record.cause = Cause::Interrupted;
            record.reason = "interrupted";
        }
        reported_ = record;
        if (options_.json) {
            out_ << RecordJson(record) << '\n';
        } else {
            for (const std::string& line : record.lines) out_ << line << '\n';
        }
        out_.flush();
        if (const auto error = JournalRecord(options_.journal, record))
            err_ << kProgram << ": journal not written: " << *error << '\n';
    }

    // OperationHost
    void SetWindowEnabled(bool) override {}
    void ClearStatus() override {}
    void AddStatus(const std::string&) override {}
    // An interrupt closes the port, whatever named it: the exchange that waits ends at once, and
    // one that would start finds no port and sends nothing.
    void ProcessMessages() override {
        if (interrupted)
            link_.CloseCommPort();
    }
    void Beep(unsigned frequencyHz, unsigned durationMs) override {
        if (beeper_)
            beeper_->Beep(frequencyHz, durationMs);
    }
    // The settle wait after the port opens ends at once on an interrupt, which closes the port
    // before the request that follows could go out.
    void Sleep(unsigned ms) override {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        for (Clock::time_point now = Clock::now(); !interrupted && now < until; now = Clock::now())
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(1), until - now));
        ProcessMessages();
    }
    void SetHourglassCursor(bool) override {}
    void SetOperationButtonsEnabled(bool) override {}
    int PortListIndex() override {
        return options_.port ? *options_.port - 1 : operations_.PortNumber() - 1;
    }
    std::string EntryText(Entry entry) override {
        switch (entry) {
            case Entry::Sector:
            case Entry::KeySector:
                return command_.sector;
            case Entry::Block:
                return command_.block;
            case Entry::WriteValue:
            case Entry::IncValue:
            case Entry::DecValue:
                return command_.value;
            case Entry::KeyA:
                return command_.key;
            case Entry::NewKeyA:
                return command_.newKey;
        }
        return {};
    }
    std::string ReadValueText() override { return readValue_; }
    void SetReadValueText(const std::string& text) override { readValue_ = text; }

    const Options& options_;
    std::unique_ptr<DeviceStore> device_;
    SettingsStore& store_;
    Tracer tracer_;
    SerialLink link_;
    ReaderOperations operations_;
    std::unique_ptr<Beeper> beeper_;
    std::ostream& out_;
    std::ostream& err_;
    Command command_;
    std::string readValue_;
    std::optional<OperationRecord> reported_;  // how the last record said its operation ended, and why
};

// Runs the commands of a batch, one a line ('#' starts a comment line); stops at the first that
// fails unless `keepGoing`, and at an interrupt. Ends with "N ok, M failed" on `err`; returns the
// first failure's exit status, or kExitInterrupted after an interrupt.
int RunBatch(Session& session, std::istream& lines, bool keepGoing, std::ostream& err) {
    int ok = 0;
    int failed = 0;
    int first = kExitOk;
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (interrupted) {
            first = session.Interrupted();
            break;
        }
        Command command;
        CLI::App parser{"", "batch"};
        AddOperationCommands(parser, command);
        int status = kExitOk;
        try {
            parser.parse(line, false);
            status = session.Execute(command);
        } catch (const CLI::ParseError& e) {
            err << kProgram << ": batch line " << number << ": " << e.what() << '\n';
            status = kExitUsage;
        }
        if (status == kExitOk) {
            ++ok;
            continue;
        }
        ++failed;
        if (status == kExitInterrupted) {
            first = status;
            break;
        }
        if (first == kExitOk)
            first = status;
        if (!keepGoing)
            break;
    }
    err << ok << " ok, " << failed << " failed\n";
    return first;
}

constexpr char kFooter[] =
    "Exit status: 0 success; 1 the reader refused or did not answer (\"Error!\"); 2 bad usage or "
    "a value that is not a number; 3 the port could not be opened; 4 refused to protect the card "
    "(a value write to a sector trailer, a malformed key); 130 interrupted.\n"
    "Without --port or --device the port of the last successful link is used (setting "
    "ScanCommNo). Keys never appear in the output, the JSON, the journal or the trace.";

}  // namespace

void Interrupt() {
    interrupted = true;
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
                   "open this device directly (Windows: COM<n>) instead of a COM port number")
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

    // The run's options may also follow the command.
    for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::Success& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return kExitUsage;
    }

    const auto settings = CreateSettingsStore();
    if (ports->parsed()) {
        return map->parsed() ? MapPort(*settings, mapNumber, mapDevice, out, err)
                             : ListPorts(*settings, options.json, out);
    }
    Session session(options, *settings, out, err);
    if (!batch->parsed())
        return interrupted ? session.Interrupted() : session.Execute(command);
    if (batchFile.empty() || batchFile == "-")
        return RunBatch(session, in, keepGoing, err);
    std::ifstream file(batchFile);
    if (!file) {
        err << kProgram << ": cannot read the batch file " << batchFile << '\n';
        return kExitUsage;
    }
    return RunBatch(session, file, keepGoing, err);
}

}  // namespace torven::cli
