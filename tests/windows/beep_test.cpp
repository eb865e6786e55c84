// The result beep through the system's Beep.
#include <gtest/gtest.h>

#include "app/beep.h"

namespace torven {
namespace {

TEST(WindowsBeep, SoundsBothResultTonesWithoutTheFallbackBell) {
    int bells = 0;
    const auto beeper = CreateBeeper([&bells] { ++bells; });
    ASSERT_NE(beeper, nullptr);
    for (unsigned frequency : {1000u, 300u}) beeper->Beep(frequency, 300);
    EXPECT_EQ(bells, 0);
}

}  // namespace
}  // namespace torven
