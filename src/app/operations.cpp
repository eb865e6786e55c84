#include "app/operations.h"

#include <algorithm>
#include <cctype>

#include "app/settings_store.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "serial/link.h"

namespace torven {

namespace {

constexpr std::size_t kKeyDigits = 12;

std::string ResultLine(std::string_view caption, std::string_view value) {
    std::string line(caption);
    line += " = [ ";
    line += value;
    line += " ] ..... OK";
    return line;
}

std::string TwoDigits(int number) {
    std::string text = std::to_string(number);
    return text.size() < 2 ? "0" + text : text;
}

std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

Entry ValueEntry(ValueCommand command) {
    switch (command) {
        case ValueCommand::Write:
            return Entry::WriteValue;
        case ValueCommand::Increment:
            return Entry::IncValue;
        case ValueCommand::Decrement:
            return Entry::DecValue;
        case ValueCommand::Read:
            break;
    }
    return Entry::WriteValue;
}

}  // namespace

std::string ErrorDisplayText(std::string_view message) {
    std::string text(message);
    if (!text.empty() &&
        static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text += '.';
    }
    return text;
}

namespace {

// The status line of a refused key write, naming the field; empty when the three keys are fine.
std::string KeyRefusal(std::string_view keyA, std::string_view newKeyA, std::string_view keyB) {
    const struct {
        std::string_view key;
        const char* name;
    } keys[] = {{keyA, "Key A"}, {newKeyA, "New key A"}, {keyB, "Key B (setting Keys/KeyB)"}};
    for (const auto& k : keys) {
        if (!IsHexDigits(k.key, kKeyDigits)) {
            return std::string(k.name) + " must be 12 hexadecimal digits";
        }
    }
    return {};
}

}  // namespace

ReaderOperations::ReaderOperations(OperationHost& host, SerialLink& link, SettingsStore& store)
    : host_(host), link_(link), store_(store) {}

void ReaderOperations::LoadCommPort() {
    portNumber_ = store_.LoadCommPort();
}

void ReaderOperations::SaveCommPort() {
    store_.SaveCommPort(portNumber_);
}

void ReaderOperations::Close() {
    link_.CloseCommPort();
}

void ReaderOperations::BeginFrame() {
    host_.SetWindowEnabled(false);
    host_.ClearStatus();
    host_.ProcessMessages();
}

void ReaderOperations::EndFrame(bool succeeded) {
    host_.ProcessMessages();
    host_.Beep(succeeded ? kBeepSuccessHz : kBeepFailureHz, kBeepMs);
    host_.SetWindowEnabled(true);
}

std::optional<std::int32_t> ReaderOperations::EntryNumber(Entry entry,
                                                          std::string& conversionError) {
    const std::string text = host_.EntryText(entry);
    const auto value = StrToInt(text);
    if (!value)
        conversionError = InvalidIntegerMessage(text);
    return value;
}

OperationOutcome ReaderOperations::ConversionFailed(std::string message) {
    host_.SetWindowEnabled(true);
    return {false, std::move(message)};
}

OperationOutcome ReaderOperations::Link() {
    bool succeeded = false;
    host_.SetHourglassCursor(true);
    host_.SetWindowEnabled(false);
    host_.ClearStatus();
    host_.SetOperationButtonsEnabled(false);
    host_.ProcessMessages();

    portNumber_ = host_.PortListIndex() + 1;
    if (link_.OpenCommPort(portNumber_, kLineSettings)) {
        host_.Sleep(kSettleMs);
        const std::string port = std::to_string(portNumber_);
        host_.AddStatus("Link Device COM Port = [ " + port + " ]");
        host_.ProcessMessages();
        if (link_.TransactFrame("S") && link_.RxLength() == kSerialResponseLength) {
            const std::string serial(ResponseField(link_.ResponseText(), 3, 8));
            host_.AddStatus("Link Device COM Port = [ " + port + " ] ..... OK");
            host_.AddStatus(ResultLine("Reader S/N", serial));
            if (link_.TransactFrame("V")) {
                host_.AddStatus(
                    ResultLine("Reader Version", ResponseField(link_.ResponseText(), 3, 16)));
            }
            host_.SetOperationButtonsEnabled(true);
            SaveCommPort();
            succeeded = true;
        }
    }

    host_.ProcessMessages();
    if (succeeded) {
        host_.Beep(kBeepSuccessHz, kBeepMs);
    } else {
        host_.AddStatus("Error!");
        host_.Beep(kBeepFailureHz, kBeepMs);
    }
    host_.SetWindowEnabled(true);
    host_.SetHourglassCursor(false);
    return {succeeded, std::nullopt};
}

OperationOutcome ReaderOperations::Value(ValueCommand command) {
    bool succeeded = false;
    BeginFrame();

    if (!link_.OpenCommPort(portNumber_, kLineSettings)) {
        host_.AddStatus("Open COM Port = [ " + std::to_string(portNumber_) + " ] ..... Err");
        EndFrame(false);
        return {false, std::nullopt};
    }
    host_.Sleep(kSettleMs);

    std::string conversionError;
    const auto sector = EntryNumber(Entry::Sector, conversionError);
    if (!sector)
        return ConversionFailed(conversionError);
    sectorNumber_ = *sector;
    const auto block = EntryNumber(Entry::Block, conversionError);
    if (!block)
        return ConversionFailed(conversionError);
    blockNumber_ = *block;
    const int address = BlockAddress(sectorNumber_, blockNumber_);
    blockAddressHex_ = IntToHex(address, 2);

    // A value written into a sector trailer would replace its keys and access bits and lock the
    // sector for good; the card would not refuse it, so the tool does.
    if (command == ValueCommand::Write && address >= 0 && address < kBlockCount &&
        IsTrailerBlock(address)) {
        // Named from the address itself: a block number beyond its sector's end lands in the
        // trailer of a later sector.
        const int trailerSector = SectorOfBlock(address);
        host_.AddStatus("Block " + TwoDigits(address - FirstBlockOfSector(trailerSector)) +
                        " of sector " + TwoDigits(trailerSector) +
                        " is the sector trailer: value write refused");
        EndFrame(false);
        return {false, std::nullopt};
    }

    std::string valueHex;
    if (command != ValueCommand::Read) {
        const auto value = EntryNumber(ValueEntry(command), conversionError);
        if (!value)
            return ConversionFailed(conversionError);
        valueHex = IntToHex(*value, 8);
    }
    const std::string key = host_.EntryText(Entry::KeyA);
    const std::string text = BuildValueCommand(command, key, blockAddressHex_, valueHex);

    const bool exchanged = link_.TransactFrame(text);
    const ValueExamination exam =
        ExamineValueResponse(exchanged, link_.ResponseText(), link_.RxLength());
    if (exam.check == ResponseCheck::ValueNotHex)
        return ConversionFailed(exam.conversionError);
    if (exam.check == ResponseCheck::Ok) {
        std::string decimal = std::to_string(exam.value);
        if (command == ValueCommand::Read) {
            host_.SetReadValueText(decimal);
            decimal = host_.ReadValueText();
        }
        host_.AddStatus(ResultLine("Value", decimal));
        succeeded = true;
    } else {
        host_.AddStatus("Error!");
    }
    EndFrame(succeeded);
    return {succeeded, std::nullopt};
}

OperationOutcome ReaderOperations::WriteKey() {
    bool succeeded = false;
    BeginFrame();

    std::string conversionError;
    const auto sector = EntryNumber(Entry::KeySector, conversionError);
    if (!sector)
        return ConversionFailed(conversionError);
    sectorNumber_ = *sector;
    blockAddressHex_ = IntToHex(TrailerAddress(sectorNumber_), 2);

    // A trailer written from a malformed key can lock the sector for good: such keys are refused
    // before the port is asked for.
    const std::string keyA = host_.EntryText(Entry::KeyA);
    const std::string newKeyA = host_.EntryText(Entry::NewKeyA);
    const std::string keyB = store_.KeyB();
    if (std::string refusal = KeyRefusal(keyA, newKeyA, keyB); !refusal.empty()) {
        host_.AddStatus(refusal);
        EndFrame(false);
        return {false, std::nullopt};
    }
    trailerTail_ = MakeTrailerTail(UpperCase(keyB));
    const std::string text = BuildTrailerCommand(keyA, blockAddressHex_, newKeyA, trailerTail_);

    if (!link_.OpenCommPort(portNumber_, kLineSettings)) {
        host_.AddStatus("Open COM Port [ " + std::to_string(portNumber_) + " ] Error!");
    } else {
        host_.Sleep(kSettleMs);
        const bool exchanged = link_.TransactFrame(text);
        if (ExamineTrailerResponse(exchanged, link_.ResponseText(), link_.RxLength(),
                                   trailerTail_) == ResponseCheck::Ok) {
            host_.AddStatus(ResultLine("Write Key Data", newKeyA));
            succeeded = true;
        } else {
            host_.AddStatus("Error!");
        }
    }
    EndFrame(succeeded);
    return {succeeded, std::nullopt};
}

}  // namespace torven
