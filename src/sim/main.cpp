// torven-m1-sim: the simulated card reader on a pseudo-terminal (POSIX) or, with --listen, on
// raw TCP (every platform; on Windows the only host). Prints the slave device path or the
// reader's URL as its first line, serves until asked to stop (StopRequests), then removes its
// link, if any, and exits 0.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "serial/network_device.h"
#include "sim/network_reader.h"
#include "sim/stop_requests.h"
#include "version.h"
#ifndef _WIN32
#include "sim/simulated_reader.h"
#endif

namespace {

// The defaults are wrapped in std::string so that + can join them to the literals around them.
std::string Usage() {
    using torven::sim::kDefaultSerial;
    using torven::sim::kDefaultVersion;
    return "usage: torven-m1-sim [options]\n"
           "Simulated TORVEN-M1 card reader on a pseudo-terminal (not on Windows) or, with "
           "--listen,\n"
           "on raw TCP. Prints the slave device path, or the URL that reaches the reader, as its "
           "first\n"
           "line and serves until SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl-C, Ctrl-Break or "
           "the\n"
           "console closed).\n"
           "\n"
           "  --listen HOST:PORT   serve one client at a time on raw TCP (socket://HOST:PORT);\n"
           "                       HOST a name, an IPv4 address or [IPv6]; port 0: a free one\n"
           "  --link PATH          keep a symbolic link to the slave device at PATH (not on "
           "Windows)\n"
           "  --card FILE          keep the card in FILE (4096-byte raw image; created when "
           "missing)\n"
           "  --no-card            start with no card on the reader\n"
           "  --fault FAULT        none, silence, checksum, lowercase, noise, trailing[=US],\n"
           "                       split[=MS], status[=XX], length, echo\n"
           "  --pace               pace the output at 115200 baud\n"
           "  --stray-log FILE     append how late each stray frame (fault trailing) went out, in\n"
           "                       microseconds, one line each\n"
           "  --serial TEXT        serial number (default \"" +
           std::string(kDefaultSerial) + "\")\n" +
           "  --version-text TEXT  version text (default \"" + std::string(kDefaultVersion) +
           "\")\n" + "  --help               show this text\n" +
           "  --version            show the program's version\n";
}

// Gives the exit code 2 for main to return, apart from the 1 of a reader that could not start. The
// text goes to standard error, so a script reading the first line of standard output never takes
// it for a device path.
int UsageError(const std::string& message) {
    std::cerr << "torven-m1-sim: " << message << "\n" << Usage();
    return 2;
}

// Texts sent inside a frame must not hold the bytes that end or restart it.
bool Printable(std::string_view text) {
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters; with it, UTF-8 text passes. An empty text passes too.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

// Starts `reader`, prints `firstLine(reader)` (flushed: a script waits for it), serves until a
// stop request, stops it and says what stopped it on standard error.
template <typename Reader, typename FirstLine>
int Serve(Reader& reader, torven::sim::StopRequests& stops, FirstLine firstLine) {
    std::string error;
    // A failed start prints nothing on standard output, so a waiting script sees the output end
    // without a line.
    if (!reader.Start(&error)) {
        std::cerr << "torven-m1-sim: " << error << "\n";
        return 1;
    }
    // Must follow Start: the address is known only then. NetworkReader::Url, for one, is empty
    // until the listener is open.
    std::cout << firstLine(reader) << std::endl;
    const std::string request = stops.Wait();
    // Ends the serving before the message, so the reader no longer answers when the message
    // appears.
    reader.Stop();
    std::cerr << "torven-m1-sim: stopped by " << request << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    torven::sim::ReaderOptions options;
    std::optional<torven::HostPort> listen;
    // Options take effect from left to right, and a repeated one replaces the earlier value.
    // --help and --version end the program at once, so wrong arguments after them go unnoticed,
    // while one before them has already ended it with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument as the option's value, whatever it looks like, and moves i past
        // it so that the loop does not read it as an option. Gives false, with out unchanged, when
        // the option is the last argument.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage();
            return 0;
        } else if (arg == "--version") {
            std::cout << "torven-m1-sim " << torven::kVersion << "\n";
            return 0;
        } else if (arg == "--listen") {
            if (!value(text))
                return UsageError("--listen needs HOST:PORT");
            std::string error;
            // A refused text ends the program here, so an empty listen after the loop means that
            // the option was not given.
            listen = torven::ParseHostPort(text, true, error);
            if (!listen)
                return UsageError("--listen " + text + ": " + error);
        } else if (arg == "--link") {
            if (!value(options.linkPath))
                return UsageError("--link needs a path");
        } else if (arg == "--card") {
            if (!value(options.cardFile))
                return UsageError("--card needs a file");
        } else if (arg == "--no-card") {
            options.noCard = true;
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--stray-log") {
            if (!value(options.strayLog))
                return UsageError("--stray-log needs a file");
        } else if (arg == "--fault") {
            if (!value(text))
                return UsageError("--fault needs a fault");
            // The number belongs to the same argument as the name, as in "--fault split=20".
            // ParseFault checks its range.
            const auto fault = torven::sim::ParseFault(text);
            if (!fault)
                return UsageError("unknown fault: " + text);
            options.fault = *fault;
        } else if (arg == "--serial") {
            // The order matters: value fills options.serial before Printable looks at it.
            if (!value(options.serial) || !Printable(options.serial)) {
                return UsageError("--serial needs a printable text");
            }
        } else if (arg == "--version-text") {
            if (!value(options.version) || !Printable(options.version)) {
                return UsageError("--version-text needs a printable text");
            }
        } else {
            return UsageError("unknown option: " + std::string(arg));
        }
    }
#ifdef _WIN32
    // Tested before the missing --listen, so that someone who gave only --link is told about that
    // option. Past these two tests listen is set, so on Windows the network branch below is the
    // one taken.
    if (!options.linkPath.empty())
        return UsageError("--link: Windows has no pseudo-terminals; serve on TCP with --listen");
    if (!listen)
        return UsageError("Windows has no pseudo-terminals: give --listen HOST:PORT");
#endif
    // On Windows a link has been refused already, so this concerns the other platforms.
    if (listen && !options.linkPath.empty())
        return UsageError("--link is for the pseudo-terminal: it does not go with --listen");

    // Before any thread starts.
    torven::sim::StopRequests stops;
    // With a card file, ReaderCore's constructor already starts a thread, so a reader must be
    // built after stops, not merely started after it. Being declared later, it is also destroyed
    // first.
    if (listen) {
        torven::sim::NetworkReader reader(listen->host, listen->port, options);
        return Serve(reader, stops, [](const auto& r) { return r.Url(); });
    }
#ifndef _WIN32
    torven::sim::SimulatedReader reader(options);
    return Serve(reader, stops, [&](const auto& r) {
        // Goes to standard error, because the device path must be the first line on standard
        // output.
        if (!options.linkPath.empty())
            std::cerr << "link: " << options.linkPath << "\n";
        return r.SlavePath();
    });
#endif
}
