// The recovery journal is on the disk before the change it guards: a qualify --key-test run under
// Debian's strace, and from its system calls, for the first journal written, the order a power
// cut cannot undo: the journal's .new file written and flushed (fsync) before it is closed,
// renamed into place, its folder flushed, all before the first value write (K) goes to the
// reader's device.
//
// The trace is read here line by line: strace's own text (one call a line, or a call cut in two
// by another thread's, "<unfinished ...>" and "<... resumed>") is all the test needs, and no
// library in Debian reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qualify_rig.h"

namespace torven {
namespace {

namespace fs = std::filesystem;
using test::Lines;

// One system call of the trace.
struct Call {
    std::string name;
    std::string firstArgument;         // as written (a descriptor)
    std::vector<std::string> strings;  // the quoted arguments, their escapes undone
    std::string flags;                 // what stands between the quoted ones (O_DIRECTORY, ...)
    long long result = -1;
    std::size_t started = 0;  // the line it started on, and the line it ended on
    std::size_t ended = 0;
};

// A quoted string of the trace from `at` (its opening quote) on, its escapes undone (\n, \t, \",
// \\, \ooo, \xHH ...); `at` ends after its closing quote.
std::string Unquote(const std::string& text, std::size_t& at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out.push_back(text[at]);
            continue;
        }
        const char c = text[++at];
        static const std::map<char, char> kSimple = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'},
                                                     {'v', '\v'}, {'f', '\f'}, {'\\', '\\'},
                                                     {'"', '"'}};
        if (const auto simple = kSimple.find(c); simple != kSimple.end()) {
            out.push_back(simple->second);
        } else if (c == 'x') {
            out.push_back(static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16)));
            at += 2;
        } else {
            std::size_t digits = 0;
            while (digits < 3 && at + digits < text.size() && text[at + digits] >= '0' &&
                   text[at + digits] <= '7')
                ++digits;
            out.push_back(static_cast<char>(std::stoi(text.substr(at, digits), nullptr, 8)));
            at += digits - 1;
        }
    }
    if (at < text.size())
        ++at;
    if (text.compare(at, 3, "...") == 0)  // cut at strace's string length
        at += 3;
    return out;
}

std::optional<Call> ParseCall(const std::string& text) {
    // "name(arguments)", maybe padded with spaces, " = result".
    const std::size_t open = text.find('(');
    const std::size_t equals = text.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open)
        return std::nullopt;
    const std::size_t close = text.find_last_not_of(' ', equals);
    if (text[close] != ')')
        return std::nullopt;
    Call call;
    call.name = text.substr(0, open);
    const std::string arguments = text.substr(open + 1, close - open - 1);
    call.firstArgument = arguments.substr(0, arguments.find_first_of(",)"));
    for (std::size_t at = 0; at < arguments.size();) {
        if (arguments[at] == '"')
            call.strings.push_back(Unquote(arguments, at));
        else
            call.flags.push_back(arguments[at++]);
    }
    try {
        call.result = std::stoll(text.substr(equals + 3));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return call;
}

// The calls of a trace written with -f -o FILE: each line "PID call", a call another thread cut
// in two joined again.
std::vector<Call> ReadTrace(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Call> calls;
    std::map<std::string, std::pair<std::string, std::size_t>> unfinished;  // by pid
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string pid;
        words >> pid;
        std::string rest;
        std::getline(words >> std::ws, rest);
        std::size_t started = number;
        if (const std::size_t cut = rest.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[pid] = {rest.substr(0, cut), number};
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const std::size_t resumed = rest.find(" resumed>");
            const auto begun = unfinished.find(pid);
            if (resumed == std::string::npos || begun == unfinished.end())
                continue;
            rest = begun->second.first + rest.substr(resumed + 9);
            started = begun->second.second;
            unfinished.erase(begun);
        }
        if (auto call = ParseCall(rest)) {
            call->started = started;
            call->ended = number;
            calls.push_back(std::move(*call));
        }
    }
    return calls;
}

bool Named(const Call& c, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (c.name == name)
            return true;
    return false;
}

// The first call after `from` (nullptr: from the start) and ended before line `before` that
// `match` takes; fails the test when there is none.
const Call* Find(const std::vector<Call>& calls, const Call* from, std::size_t before,
                 const std::string& what, const std::function<bool(const Call&)>& match) {
    for (const Call& c : calls) {
        if ((from == nullptr || c.started > from->ended) && c.ended < before && match(c))
            return &c;
    }
    ADD_FAILURE() << "no " << what
                  << (from ? " after line " + std::to_string(from->ended) : std::string())
                  << " before line " << before;
    return nullptr;
}

// The line on which the descriptor that `opened` gave was closed, or `before` when it was still
// open then: a later call on the same number is another file's.
std::size_t Closed(const std::vector<Call>& calls, const Call& opened, std::size_t before) {
    const std::string fd = std::to_string(opened.result);
    for (const Call& c : calls) {
        if (c.started > opened.ended && c.started < before && Named(c, {"close"}) &&
            c.firstArgument == fd)
            return c.started;
    }
    return before;
}

using JournalTrace = test::QualifyRig;

TEST_F(JournalTrace, TheJournalIsOnTheDiskBeforeTheFirstChange) {
    sim::SimulatedReader& reader = Reader("traced");
    const std::string device = reader.SlavePath();
    const fs::path dir = root_ / "journals";
    fs::create_directories(dir);
    const fs::path trace = root_ / "trace";
    Lines args = Qualify(device, KeyTest(), dir);
    // A sanitized build's leak check cannot run under a tracer: the program is told so.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    args.insert(args.begin(),
                {STRACE_EXECUTABLE, "-f", "--seccomp-bpf", "-s", "64", "-o", trace.string(), "-e",
                 "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2,close", "-E",
                 "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0",
                 TORVEN_CLI});
    const test::ProcessResult r = test::RunProcess(args);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;  // a rule may fail under the tracer
    const std::vector<Call> calls = ReadTrace(trace);
    ASSERT_FALSE(calls.empty()) << r.err;

    // The first value write: a frame starting SOH 'K' written to a descriptor of the device.
    std::vector<std::string> deviceFds;
    const Call* change = nullptr;
    for (const Call& c : calls) {
        if (Named(c, {"openat"}) && c.result >= 0 && c.strings.size() == 1 &&
            c.strings[0] == device)
            deviceFds.push_back(std::to_string(c.result));
        if (Named(c, {"write"}) && !c.strings.empty() && c.strings[0].starts_with("\x01K") &&
            std::find(deviceFds.begin(), deviceFds.end(), c.firstArgument) != deviceFds.end()) {
            change = &c;
            break;
        }
    }
    ASSERT_NE(change, nullptr) << "no value write went to " << device;
    const std::size_t before = change->started;

    // Before it, in this order: the journal's .new file created, written, flushed before it was
    // closed, renamed into place, its folder opened and flushed before it was closed.
    const Call* created = Find(calls, nullptr, before, "journal created", [&](const Call& c) {
        return Named(c, {"openat"}) && c.result >= 0 && c.strings.size() == 1 &&
               fs::path(c.strings[0]).parent_path() == dir &&
               c.strings[0].ends_with(".journal.new");
    });
    ASSERT_NE(created, nullptr);
    const std::string fresh = created->strings[0];
    const std::string journal = fresh.substr(0, fresh.size() - 4);
    const std::string fd = std::to_string(created->result);
    const Call* written = Find(calls, created, before, "journal written", [&](const Call& c) {
        return Named(c, {"write"}) && c.firstArgument == fd && c.result > 0 && !c.strings.empty() &&
               c.strings[0].starts_with("{");
    });
    ASSERT_NE(written, nullptr);
    const Call* flushed =
        Find(calls, written, Closed(calls, *created, before), "journal flushed while open",
             [&](const Call& c) {
                 return Named(c, {"fsync", "fdatasync"}) && c.firstArgument == fd && c.result == 0;
             });
    ASSERT_NE(flushed, nullptr);
    const Call* renamed = Find(calls, flushed, before, "journal renamed", [&](const Call& c) {
        return Named(c, {"rename", "renameat", "renameat2"}) && c.result == 0 &&
               c.strings == std::vector<std::string>{fresh, journal};
    });
    ASSERT_NE(renamed, nullptr);
    const Call* folder = Find(calls, renamed, before, "folder opened", [&](const Call& c) {
        return Named(c, {"openat"}) && c.result >= 0 && c.strings.size() == 1 &&
               fs::path(c.strings[0]) == dir && c.flags.find("O_DIRECTORY") != std::string::npos;
    });
    ASSERT_NE(folder, nullptr);
    const std::string folderFd = std::to_string(folder->result);
    EXPECT_NE(Find(calls, folder, Closed(calls, *folder, before), "folder flushed while open",
                   [&](const Call& c) {
                       return Named(c, {"fsync", "fdatasync"}) && c.firstArgument == folderFd &&
                              c.result == 0;
                   }),
              nullptr);
}

}  // namespace
}  // namespace torven
