// The names the tool makes from a reader's name for its files, and the paths it quotes in the
// commands it prints for a person to run.
#include "qualify/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"

namespace torven::qualify {
namespace {

TEST(FileNamePart, KeepsLettersDigitsDotAndUnderscore) {
    const struct {
        const char* name;
        std::size_t most;
        const char* part;
    } rows[] = {
        {"/dev/pts/3", 100, "dev-pts-3"},
        {"socket://127.0.0.1:7000", 100, "socket-127.0.0.1-7000"},
        {"rfc2217://host:2217?timeout=5", 100, "rfc2217-host-2217-timeout-5"},
        {"AB12_cd", 100, "AB12_cd"},
        {"\xC3\xA9t\xC3\xA9", 100, "t"},  // bytes beyond ASCII never stay
        {"//:?*", 100, ""},
        {"", 100, ""},
        {"0123456789", 4, "0123"},
        {"ab/cd", 3, "ab"},  // no '-' at the end of a cut either
    };
    for (const auto& row : rows) EXPECT_EQ(FileNamePart(row.name, row.most), row.part) << row.name;
}

// Each path comes back from the shell as one word, the same to the byte.
TEST(ShellQuoted, TheShellTakesThePathWhole) {
    const char* const paths[] = {
        "/tmp/plain.journal",
        "/tmp/with space/a.journal",
        "/tmp/it's/a.journal",
        "/tmp/$HOME`id`/a.journal",
        "/tmp/a;b(c)/\"d\"\\e",
        "/tmp/a&b",
        "/tmp/a|b>c<d*?~#!{x,y}[z]\nnext",
        "",
    };
    for (const std::string path : paths) {
        const test::ProcessResult r =
            test::RunProcess({"/bin/sh", "-c", "printf '%s|' " + ShellQuoted(path)});
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.out, path + "|") << path;
    }
    EXPECT_EQ(ShellQuoted("/tmp/plain.journal"), "/tmp/plain.journal");
}

}  // namespace
}  // namespace torven::qualify
