// What a failed or marginal rule usually means and what to check first, one row per rule id beside
// the rule table: the HTML page and the JUnit failure text give it under the rule's own message,
// so that the person at the bench knows where to look without reading the rules' source.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace torven::qualify {

struct Hint {
    std::string_view rule;   // the rule's id
    std::string_view means;  // what a reader that breaks it usually has wrong
    std::string_view check;  // what to look at first
};

// Every hint, one per rule id.
std::span<const Hint> Hints();
// The hint of `rule`; nullptr for an id without one.
const Hint* HintFor(std::string_view rule);
// "Usually: <means>. Check: <check>." (empty for an id without a hint).
std::string HintText(std::string_view rule);

}  // namespace torven::qualify
