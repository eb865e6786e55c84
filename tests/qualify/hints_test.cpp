// What a failed or marginal rule usually means and what to check: one hint for every rule of the
// table and for the restore, and no hint for a rule there is not.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qualify/hints.h"
#include "qualify/rules.h"

namespace torven::qualify {
namespace {

TEST(Hints, OneForEveryRule) {
    std::vector<const Rule*> all;
    for (const Rule& rule : Rules()) all.push_back(&rule);
    all.push_back(&TeardownRule());
    for (const Rule* each : all) {
        const Rule& rule = *each;
        SCOPED_TRACE(std::string(rule.id));
        const Hint* hint = HintFor(rule.id);
        ASSERT_NE(hint, nullptr);
        EXPECT_FALSE(hint->means.empty());
        EXPECT_FALSE(hint->check.empty());
        EXPECT_EQ(HintText(rule.id), "Usually: " + std::string(hint->means) +
                                         ". Check: " + std::string(hint->check) + ".");
    }
    std::set<std::string_view> seen;
    for (const Hint& hint : Hints()) {
        EXPECT_TRUE(RuleNamed(hint.rule) != nullptr || hint.rule == TeardownRule().id)
            << hint.rule;
        EXPECT_TRUE(seen.insert(hint.rule).second) << hint.rule << " twice";
    }
    EXPECT_EQ(HintFor("no-such-rule"), nullptr);
    EXPECT_EQ(HintText("no-such-rule"), "");
}

}  // namespace
}  // namespace torven::qualify
