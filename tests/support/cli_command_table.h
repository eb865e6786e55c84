// The command line's commands with the exit status, the standard output and the standard error
// each gives, in the order a technician would go: each row runs on the card the rows before it
// left. The native test (tests/cli) and the Windows test under Wine (tests/windows) run the same
// rows, each naming the reader's port in its own way.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace torven::test {

inline constexpr char kCliKey[] = "3C9E51D7B284";

// What standard error holds: exactly a text (an empty one: nothing at all), or a text somewhere in
// it (where the rest is the operating system's own message).
struct ErrExpectation {
    bool exactly;
    std::string text;

    bool Matches(const std::string& err) const {
        return exactly ? err == text : err.find(text) != std::string::npos;
    }
};
inline ErrExpectation Exactly(std::string text) {
    return {true, std::move(text)};
}
inline ErrExpectation Containing(std::string text) {
    return {false, std::move(text)};
}

struct CliRow {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;
    ErrExpectation err;
};

// How a platform's test names the reader's port, and a port with nothing behind it.
struct CliPorts {
    std::vector<std::string> link;     // what the link is given (and a later command, after it)
    std::vector<std::string> reader;   // what the other commands are given
    std::string number;                // the reader's port as the status lines name it
    std::vector<std::string> missing;  // a port with nothing behind it
    std::string missingNumber;         // that port as the status lines name it
    std::string missingName;           // its name as the message on standard error gives it
    // The ports are named by --device: the status lines name the device ("Link Device = [ COM7
    // ]"), not a COM port number ("Link Device COM Port = [ 7 ]").
    bool device = false;
};

inline std::vector<std::string> Join(std::vector<std::string> first,
                                     const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The lines of a link to the simulated reader on COM port `number`, or with `device`, on the device
// `number` names.
inline std::vector<std::string> LinkLines(const std::string& number, bool device = false) {
    const std::string port = (device ? " = [ " : " COM Port = [ ") + number + " ]";
    return {"Link Device" + port, "Link Device" + port + " ..... OK",
            "Reader S/N = [ SIM00150 ] ..... OK", "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK"};
}

// Every operation and every exit status; afterwards block 1 of sector 32 holds -1.
inline std::vector<CliRow> CliCommandRows(const CliPorts& p) {
    const auto reader = [&](std::vector<std::string> args) { return Join(p.reader, args); };
    const auto missing = [&](std::vector<std::string> args) { return Join(p.missing, args); };
    const ErrExpectation portFailure =
        Containing(p.missingName + " cannot be opened: no such device");
    return {
        {Join(p.link, {"link"}), 0, LinkLines(p.number, p.device), Exactly("")},
        {reader({"write", "--sector", "32", "--block", "1", "--value", "1000"}),
         0,
         {"Value = [ 1000 ] ..... OK"},
         Exactly("")},
        {reader({"inc", "--sector", "$20", "--block", "0x1", "--value", "5"}),
         0,
         {"Value = [ 1005 ] ..... OK"},
         Exactly("")},
        {reader({"dec", "--sector", "32", "--block", "1", "--value", "2000", "--key", kCliKey}),
         0,
         {"Value = [ -995 ] ..... OK"},
         Exactly("")},
        {reader({"read", "--sector", "32", "--block", "1"}),
         0,
         {"Value = [ -995 ] ..... OK"},
         Exactly("")},
        // The run's options may follow the command.
        {Join({"write", "--sector", "32", "--block", "1", "--value", "-1"}, p.link),
         0,
         {"Value = [ -1 ] ..... OK"},
         Exactly("")},
        {reader({"write", "--sector", "32", "--block", "1", "--value", "abc"}),
         2,
         {},
         Exactly("torven-m1-cli: 'abc' is not a valid integer value.\n")},
        // A failure's reason follows its status lines on standard error.
        {reader({"write", "--sector", "1", "--block", "3", "--value", "1"}),
         4,
         {"Block 03 of sector 01 is the sector trailer: value write refused"},
         Exactly("torven-m1-cli: Block 03 of sector 01 is the sector trailer: value write "
                 "refused\n")},
        {reader({"write-key", "--sector", "1", "--new-key", "12345"}),
         4,
         {"New key A must be 12 hexadecimal digits"},
         Exactly("torven-m1-cli: New key A must be 12 hexadecimal digits\n")},
        {reader({"read", "--sector", "1", "--block", "1", "--key", "000000000000"}),
         1,
         {"Error!"},
         Exactly("torven-m1-cli: the reader answered status 02\n")},
        {missing({"read", "--sector", "1", "--block", "1"}),
         3,
         {(p.device ? "Open Device = [ " : "Open COM Port = [ ") + p.missingNumber +
          " ] ..... Err"},
         portFailure},
        {missing({"write-key", "--sector", "1", "--new-key", kCliKey}),
         3,
         {(p.device ? "Open Device [ " : "Open COM Port [ ") + p.missingNumber + " ] Error!"},
         portFailure},
        {missing({"link"}), 3, {"Error!"}, portFailure},
        {reader({"read", "--sector", "40", "--block", "0"}),
         2,
         {},
         Exactly("torven-m1-cli: --sector 40: the card has sectors 0 to 39\n")},
        {reader({"read", "--sector", "1", "--block", "4"}),
         2,
         {},
         Exactly("torven-m1-cli: --block 4: sector 1 has blocks 0 to 3\n")},
        {reader({"read", "--sector", "one", "--block", "0"}),
         2,
         {},
         Exactly("torven-m1-cli: 'one' is not a valid integer value.\n")},
        {reader({"read", "--sector", "1"}),
         2,
         {},
         Exactly("--block is required\nRun with --help for more information.\n")},
        // A mistyped scheme is refused for what it is, before anything is opened.
        {{"--device", "rfc217://localhost:4001", "link"},
         2,
         {},
         Exactly("torven-m1-cli: --device rfc217://localhost:4001: unknown scheme \"rfc217\" (a "
                 "reader on the network is rfc2217://HOST:PORT or socket://HOST:PORT)\n")},
        // A mistyped command is named, with the commands there are.
        {{"reed", "--sector", "1", "--block", "1"},
         2,
         {},
         Exactly("torven-m1-cli: unknown command 'reed' (commands: link, read, write, inc, dec, "
                 "write-key, batch, ports, qualify)\nRun with --help for more information.\n")},
        {{}, 2, {}, Exactly("A subcommand is required\nRun with --help for more information.\n")},
        {{"--port", "abc", "link"},
         2,
         {},
         Exactly(
             "--port: Value abc not in range 1 to 255\nRun with --help for more information.\n")},
        // A key A that is not 12 hexadecimal digits is refused before anything is sent.
        {reader({"read", "--sector", "1", "--block", "1", "--key", "3C9E51"}),
         4,
         {"Key A must be 12 hexadecimal digits"},
         Exactly("torven-m1-cli: Key A must be 12 hexadecimal digits\n")},
    };
}

inline std::vector<std::string> OutputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs each row with `run` (the arguments in, the exit status and both outputs out) and checks
// what it gave.
template <typename Run>
void ExpectCliRows(const std::vector<CliRow>& rows, Run run) {
    for (const CliRow& row : rows) {
        std::string joined;
        for (const std::string& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(OutputLines(r.out), row.out);
        EXPECT_TRUE(row.err.Matches(r.err))
            << "standard error: \"" << r.err << "\"\nexpected "
            << (row.err.exactly ? "exactly" : "containing") << " \"" << row.err.text << "\"";
    }
}

}  // namespace torven::test
