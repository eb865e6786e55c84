// torven-m1-sim: the simulated card reader on a pseudo-terminal. Prints the slave device path as
// its first line, serves until SIGINT, SIGTERM or SIGHUP, then removes its link and exits 0.
#include <signal.h>

#include <iostream>
#include <string>
#include <string_view>

#include "sim/simulated_reader.h"
#include "version.h"

namespace {

std::string Usage() {
    using torven::sim::kDefaultSerial;
    using torven::sim::kDefaultVersion;
    return "usage: torven-m1-sim [options]\n"
           "Simulated TORVEN-M1 card reader on a pseudo-terminal. Prints the slave device path as "
           "its\n"
           "first line and serves until SIGINT, SIGTERM or SIGHUP.\n"
           "\n"
           "  --link PATH          keep a symbolic link to the slave device at PATH\n"
           "  --card FILE          keep the card in FILE (4096-byte raw image; created when "
           "missing)\n"
           "  --no-card            start with no card on the reader\n"
           "  --fault FAULT        none, silence, checksum, lowercase, noise, trailing[=US],\n"
           "                       split[=MS], status[=XX], length\n"
           "  --pace               pace the output at 115200 baud\n"
           "  --stray-log FILE     append how late each stray frame (fault trailing) went out, in\n"
           "                       microseconds, one line each\n"
           "  --serial TEXT        serial number (default \"" +
           std::string(kDefaultSerial) + "\")\n" +
           "  --version-text TEXT  version text (default \"" + std::string(kDefaultVersion) +
           "\")\n" + "  --help               show this text\n" +
           "  --version            show the program's version\n";
}

int UsageError(const std::string& message) {
    std::cerr << "torven-m1-sim: " << message << "\n" << Usage();
    return 2;
}

// Texts sent inside a frame must not hold the bytes that end or restart it.
bool Printable(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    torven::sim::ReaderOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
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
            const auto fault = torven::sim::ParseFault(text);
            if (!fault)
                return UsageError("unknown fault: " + text);
            options.fault = *fault;
        } else if (arg == "--serial") {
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

    // The signals are taken with sigwait on this thread; the serving thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // its terminal closed
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    torven::sim::SimulatedReader reader(options);
    std::string error;
    if (!reader.Start(&error)) {
        std::cerr << "torven-m1-sim: " << error << "\n";
        return 1;
    }
    std::cout << reader.SlavePath() << std::endl;
    if (!options.linkPath.empty())
        std::cerr << "link: " << options.linkPath << "\n";

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    reader.Stop();
    return 0;
}
