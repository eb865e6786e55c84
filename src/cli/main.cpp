// torven-m1-cli: the operations of the TORVEN-M1 Value Test from a shell, a script or a batch
// file (see torven-m1-cli --help and the manual page).
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

extern "C" void OnSignal(int signal) {
#if defined(_WIN32)
    // The Windows runtime sets a signal back to its default before it calls the handler: a second
    // Ctrl-C (the one that abandons a restore) would otherwise end the program mid-restore.
    std::signal(signal, OnSignal);
#endif
    torven::cli::Interrupt(signal == SIGINT);
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C or a termination request ends the exchange under way, so the port is given its
    // settings back and closed before the program ends.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return torven::cli::Run(args, std::cin, std::cout, std::cerr);
}
