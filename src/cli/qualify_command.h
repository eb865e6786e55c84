// torven-m1-cli qualify: qualifies one reader or several at once against the rules of
// qualify/rules.h, with a verdict per rule on standard error as each ends, and JUnit XML, an HTML
// page and a JSON record of the run (qualify/report.h). Each reader runs on a thread of its own,
// with its own reader session.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace torven::cli {

class QualifyCommand {
  public:
    // Adds the subcommand to `app`, whose --device option it lets be given more than once.
    explicit QualifyCommand(CLI::App& app);

    // After the parse: nothing when no qualification was asked for (then --device was given at
    // most once), else its exit status.
    std::optional<int> Run(const std::optional<int>& port, bool json, std::istream& in,
                           std::ostream& out, std::ostream& err);

    struct Options {
        std::string sector = "1";
        std::string block = "1";
        std::string key;  // empty: the setting Keys/KeyA
        bool keyTest = false;
        std::string trailerTail;
        bool noCardStep = false;
        bool yes = false;
        std::string junit;
        std::string html;
        bool marginalFails = false;
        std::string codes;
        std::string recover;
        std::string devicesFile;
        std::string journalDir = ".";
    };

  private:
    CLI::App* command_ = nullptr;
    CLI::Option* device_ = nullptr;
    // The run's options that every command takes.
    CLI::Option* trace_ = nullptr;
    CLI::Option* journal_ = nullptr;
    CLI::Option* beep_ = nullptr;
    Options options_;
};

// Notes an interrupt (the command line's SIGINT and SIGTERM; from a signal handler): the first
// ends the rules and restores the card. Signals that come together are one interrupt; a second
// Ctrl-C (`fromKeyboard`) a clear second after the first abandons the restore too.
void NoteInterrupt(bool fromKeyboard);

}  // namespace torven::cli
