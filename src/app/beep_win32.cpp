// The result beep on Windows: the system's own Beep, which returns when the tone has sounded.
#include <windows.h>

#include <utility>

#include "app/beep.h"

namespace torven {
namespace {

class Win32Beeper final : public Beeper {
  public:
    explicit Win32Beeper(std::function<void()> fallbackBell)
        : fallbackBell_(std::move(fallbackBell)) {}

    void Beep(unsigned frequencyHz, unsigned durationMs) override {
        // Beep fails where no tone can be played (no sound device on the machine).
        if (!::Beep(frequencyHz, durationMs) && fallbackBell_)
            fallbackBell_();
    }

  private:
    std::function<void()> fallbackBell_;
};

}  // namespace

std::unique_ptr<Beeper> CreateBeeper(std::function<void()> fallbackBell) {
    return std::make_unique<Win32Beeper>(std::move(fallbackBell));
}

}  // namespace torven
