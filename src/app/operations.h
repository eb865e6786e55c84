// The reader operations of the main window, free of any window code: the operation frame that
// every button runs inside, the link to the reader, the four value operations and the sector key
// write. The window implements OperationHost and stays a thin shell around these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/commands.h"

namespace torven {

class SerialLink;
class SettingsStore;

inline constexpr char kApplicationTitle[] = "TORVEN-M1 Value Test";
inline constexpr std::string_view kLineSettings = "115200,n,8,1";

inline constexpr unsigned kBeepSuccessHz = 1000;
inline constexpr unsigned kBeepFailureHz = 300;
inline constexpr unsigned kBeepMs = 300;
inline constexpr unsigned kSettleMs = 50;

// The texts the operations read from the window.
enum class Entry {
    Sector,      // cmbSector
    Block,       // cmbBlock
    WriteValue,  // edWrite
    IncValue,    // edInc
    DecValue,    // edDec
    KeyA,        // edKey
    NewKeyA,     // edWKey
    KeySector,   // cmbKeyAddr
};

// What the operations need from the window.
class OperationHost {
  public:
    virtual ~OperationHost() = default;
    virtual void SetWindowEnabled(bool enabled) = 0;
    virtual void ClearStatus() = 0;
    virtual void AddStatus(const std::string& line) = 0;
    virtual void ProcessMessages() = 0;
    // Synchronous: returns when the tone has sounded.
    virtual void Beep(unsigned frequencyHz, unsigned durationMs) = 0;
    // Waits without processing messages.
    virtual void Sleep(unsigned ms) = 0;
    virtual void SetHourglassCursor(bool hourglass) = 0;
    // btnWrite, btnInc, btnDec, btnRead and btnKey, in this order.
    virtual void SetOperationButtonsEnabled(bool enabled) = 0;
    // The position of the selected entry of cmbPort, -1 when none is selected.
    virtual int PortListIndex() = 0;
    virtual std::string EntryText(Entry entry) = 0;
    virtual std::string ReadValueText() = 0;
    virtual void SetReadValueText(const std::string& text) = 0;
};

// How an operation ended. A conversion failure has already enabled the window again and sounded
// no beep; the caller hands the message to the error display.
struct OperationOutcome {
    bool succeeded = false;
    std::optional<std::string> conversionError;
};

// The text the error display shows for an exception message: a "." is appended when the message
// is not empty and its last character has a higher code than ".".
std::string ErrorDisplayText(std::string_view message);

class ReaderOperations {
  public:
    ReaderOperations(OperationHost& host, SerialLink& link, SettingsStore& store);

    // Reads the stored port number (1 when none can be read) / stores the current one.
    void LoadCommPort();
    void SaveCommPort();

    OperationOutcome Link();
    OperationOutcome Value(ValueCommand command);
    OperationOutcome WriteKey();

    // Closes the COM port (when the window closes).
    void Close();

    std::int32_t PortNumber() const { return portNumber_; }

    // The command state of the last card command.
    const std::string& BlockAddressHex() const { return blockAddressHex_; }
    const std::string& TrailerTail() const { return trailerTail_; }

  private:
    void BeginFrame();
    void EndFrame(bool succeeded);
    // The number in an entry; nothing, with the conversion message, when it is not one.
    std::optional<std::int32_t> EntryNumber(Entry entry, std::string& conversionError);
    OperationOutcome ConversionFailed(std::string message);

    OperationHost& host_;
    SerialLink& link_;
    SettingsStore& store_;
    std::int32_t portNumber_ = 1;
    int sectorNumber_ = 0;
    int blockNumber_ = 0;
    std::string blockAddressHex_;
    std::string trailerTail_;
};

}  // namespace torven
