// The window, as far as its frame sees it: entries, status lines, beeps and records, recorded for
// a test that runs the window's operations without a window.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/window_frame.h"

namespace torven::test {

// Stands in for the window behind WindowFace: operations read their input from `entries` and
// `readValue`, which a test can set beforehand, and what they show gathers in public fields that
// the test checks afterwards.
class RecordingHost final : public WindowFace {
  public:
    std::map<Field, std::string> entries{
        {Field::Sector, "01"},
        {Field::Block, "01"},
        {Field::WriteValue, "7"},
        {Field::IncValue, "5"},
        {Field::DecValue, "3"},
        {Field::KeyA, "3C9E51D7B284"},
        {Field::NewKeyA, "3C9E51D7B284"},
        {Field::KeySector, "01"},
    };
    std::vector<std::string> lines;
    std::vector<unsigned> beeps;
    std::string readValue = "0";
    int messageRounds = 0;
    bool windowEnabled = true;
    std::function<void()> onMessages;
    std::map<int, std::string> reasons;  // by line

    void SetWindowEnabled(bool enabled) override { windowEnabled = enabled; }
    // Reasons are keyed by line index, so they go with the lines: a reason kept for index 0 would
    // seem to belong to the next first line.
    void ClearStatus() override {
        lines.clear();
        reasons.clear();
    }
    void AddStatus(const std::string& line) override { lines.push_back(line); }
    void ProcessMessages() override {
        // Counted before the callback, so `onMessages` sees 1 in its first round and can act at a
        // chosen one.
        ++messageRounds;
        if (onMessages)
            onMessages();
    }
    void Beep(unsigned frequencyHz, unsigned) override { beeps.push_back(frequencyHz); }
    void SetHourglassCursor(bool) override {}
    void SetOperationButtonsEnabled(bool) override {}
    int PortListIndex() override { return 0; }
    // Throws std::out_of_range for a field that has no entry, instead of passing it off as empty
    // text.
    std::string FieldText(Field field) override { return entries.at(field); }
    std::string ReadValueText() override { return readValue; }
    void SetReadValueText(const std::string& text) override { readValue = text; }
    void SetLineReason(int index, const std::string& reason) override { reasons[index] = reason; }
};

}  // namespace torven::test
