// The prompt's Enter: the line that answers it is taken and thrown away, as long as it is.
#include "cli/prompt.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace torven::cli {
namespace {

TEST(Prompt, EnterTakesOneLineWhateverItHolds) {
    const struct {
        const char* name;
        std::string input;
        bool taken;
        std::string left;
    } rows[] = {
        {"Enter alone", "\nnext\n", true, "next"},
        {"a line typed before Enter", "yes\nnext\n", true, "next"},
        {"a last line without a line feed", "yes", true, ""},
        {"a line of 8 MiB without a line feed", std::string(8 << 20, 'x'), true, ""},
        {"nothing, the input ended", "", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::istringstream in(row.input);
        EXPECT_EQ(WaitForEnter(in, [] { return false; }), row.taken);
        std::string left;
        std::getline(in, left);
        EXPECT_EQ(left, row.left);
    }
    std::istringstream in("\n");
    EXPECT_FALSE(WaitForEnter(in, [] { return true; }));  // an interrupt ends the wait
}

}  // namespace
}  // namespace torven::cli
