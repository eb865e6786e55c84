// Shared pieces of the window tests: the recording beeper and error box that stand in for the
// loudspeaker and the modal loop (the temporary configuration folder is in support/temp_config.h).
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/beep.h"
#include "support/temp_config.h"

namespace torven::test {

struct BeepRecord {
    unsigned frequencyHz = 0;
    unsigned durationMs = 0;
    bool windowEnabled = false;  // the window's state while the beep sounded
};

struct ErrorBoxRecord {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool windowEnabled = false;  // the window's state while the box showed
};

// Records the beeps instead of sounding them.
class RecordingBeeper final : public Beeper {
  public:
    RecordingBeeper(std::shared_ptr<std::vector<BeepRecord>> log,
                    std::function<bool()> windowEnabled)
        : log_(std::move(log)), windowEnabled_(std::move(windowEnabled)) {}
    void Beep(unsigned frequencyHz, unsigned durationMs) override {
        log_->push_back({frequencyHz, durationMs, windowEnabled_ ? windowEnabled_() : false});
    }

  private:
    std::shared_ptr<std::vector<BeepRecord>> log_;
    std::function<bool()> windowEnabled_;
};

}  // namespace torven::test
