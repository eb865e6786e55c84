// The result beep: a synchronous tone of a given frequency and duration.
#pragma once

#include <functional>
#include <memory>

namespace torven {

// The result beep of an operation: 1000 Hz on success, 300 Hz on failure, 300 ms.
inline constexpr unsigned kBeepSuccessHz = 1000;
inline constexpr unsigned kBeepFailureHz = 300;
inline constexpr unsigned kBeepMs = 300;

class Beeper {
  public:
    virtual ~Beeper() = default;
    // Sounds the tone and returns when it has sounded (or at once when nothing can sound).
    virtual void Beep(unsigned frequencyHz, unsigned durationMs) = 0;
};

// The platform's beeper. `fallbackBell` is rung where no tone can be played (no sound device).
std::unique_ptr<Beeper> CreateBeeper(std::function<void()> fallbackBell = {});

}  // namespace torven
