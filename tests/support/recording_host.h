// The window, as far as the operations see it: entries, status lines and beeps, recorded for a
// test that runs the operations without a window.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/operations.h"

namespace torven::test {

class RecordingHost final : public OperationHost {
  public:
    std::map<Entry, std::string> entries{
        {Entry::Sector, "01"},
        {Entry::Block, "01"},
        {Entry::WriteValue, "7"},
        {Entry::IncValue, "5"},
        {Entry::DecValue, "3"},
        {Entry::KeyA, "3C9E51D7B284"},
        {Entry::NewKeyA, "3C9E51D7B284"},
        {Entry::KeySector, "01"},
    };
    std::vector<std::string> lines;
    std::vector<unsigned> beeps;
    std::string readValue = "0";
    int messageRounds = 0;
    bool windowEnabled = true;
    std::function<void()> onMessages;

    void SetWindowEnabled(bool enabled) override { windowEnabled = enabled; }
    void ClearStatus() override { lines.clear(); }
    void AddStatus(const std::string& line) override { lines.push_back(line); }
    void ProcessMessages() override {
        ++messageRounds;
        if (onMessages)
            onMessages();
    }
    void Beep(unsigned frequencyHz, unsigned) override { beeps.push_back(frequencyHz); }
    void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void SetHourglassCursor(bool) override {}
    void SetOperationButtonsEnabled(bool) override {}
    int PortListIndex() override { return 0; }
    std::string EntryText(Entry entry) override { return entries.at(entry); }
    std::string ReadValueText() override { return readValue; }
    void SetReadValueText(const std::string& text) override { readValue = text; }
};

}  // namespace torven::test
