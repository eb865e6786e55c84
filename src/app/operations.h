// The reader operations of the main window, free of any window code: the operation frame that
// every button runs inside, the link to the reader, the four value operations and the sector key
// write. The window implements OperationHost and stays a thin shell around these.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The operations, as the front ends and the records name them.
enum class Operation { Link, Read, Write, Increment, Decrement, WriteKey };

// Why an operation failed, so that a program driving the tool can tell the cases apart.
enum class OperationFailure {
    None,
    Reader,       // the reader refused, did not answer, or answered what cannot be taken
    Entry,        // an entry is not a number
    Port,         // the port could not be opened
    Refused,      // refused by the tool to protect the card (a value write to a trailer, a bad key)
    Interrupted,  // the user stopped it (the command line's Ctrl-C) before its answer was complete
};

// What exactly went wrong, beside the failure's class: what the link and the examination of the
// answer found, what the port said, what was refused, which entry is not a number.
enum class Cause {
    None,
    NoAnswer,           // "no answer": the idle limit passed with nothing, or nothing complete
    BadChecksum,        // "bad checksum"
    Length,             // "length N, expected M"
    Status,             // "status XX": the reader's two status characters
    KeyNotWrittenBack,  // "key not written back": the trailer read back differs
    DeviceLost,         // "device lost"
    PortNotOpen,        // "port not open": closed during the exchange (the window closing)
    NotSent,            // "request not sent: " and the system's message (also the record's)
    Interrupted,        // "interrupted": the command line's Ctrl-C cut it short
    Port,               // the port error's name and the system's message
    Refused,            // what the tool refused, as its status line says
    Entry,              // which entry, and its conversion message
    ValueNotHex,        // the conversion message of the value field of the answer
};

// How an operation ended. A conversion failure has already enabled the window again and sounded
// no beep; the caller hands the message to the error display.
struct OperationOutcome {
    bool succeeded = false;
    std::optional<std::string> conversionError;
    OperationFailure failure = OperationFailure::None;
};

// What one operation did, for a journal or a program: never a key. Made when the operation's
// lines are complete, before its beep.
struct OperationRecord {
    std::chrono::system_clock::time_point time;  // when it started
    Operation operation = Operation::Link;
    std::int32_t port = 0;
    std::string device;  // what the port number maps to
    std::optional<int> sector;
    std::optional<int> block;
    std::optional<std::int32_t> value;                  // the value the reader reported
    std::optional<std::int32_t> operand;                // the number written, added or subtracted
    OperationFailure failure = OperationFailure::None;  // None: it succeeded
    std::vector<std::string> lines;  // the status lines, a new key A in them masked
    std::string message;             // a conversion message, or why the port did not open
    Cause cause = Cause::None;       // what exactly went wrong
    std::string reason;              // the same as a short text; empty when it succeeded
    double ms = 0;                   // how long it took, up to its beep

    bool ok() const { return failure == OperationFailure::None; }
};
using RecordListener = std::function<void(const OperationRecord&)>;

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
    OperationOutcome Run(Operation operation);
    // Runs an operation as a click handler does: whatever stops it (a conversion failure, or any
    // exception), the window takes input again and the hourglass is gone when it returns;
    // conversionError then holds the message for the error display.
    OperationOutcome RunHandler(Operation operation);

    // Called with the record of every operation, before its beep.
    void SetRecordListener(RecordListener listener) { recordListener_ = std::move(listener); }
    // The port number the next value operation or key write opens (a link sets it from the port
    // list).
    void UsePort(std::int32_t number) { portNumber_ = number; }

    // Closes the COM port (when the window closes).
    void Close();

    std::int32_t PortNumber() const { return portNumber_; }

    // The command state of the last card command.
    const std::string& BlockAddressHex() const { return blockAddressHex_; }
    const std::string& TrailerTail() const { return trailerTail_; }

  private:
    void BeginFrame(Operation operation);
    // Adds a status line; `recorded` is the line as the record keeps it (empty: the same line).
    void AddStatus(const std::string& line, const std::string& recorded = {});
    // Hands the record to the listener, then beeps and enables the window.
    OperationOutcome EndFrame(bool succeeded, OperationFailure failure = OperationFailure::Reader);
    void Record(bool succeeded, OperationFailure failure);
    // Notes why the operation failed, for its record.
    void Because(Cause cause, std::string reason);
    // Why the last exchange brought no answer that could be examined.
    void BecauseOfTheExchange();
    // Why the answer was not taken: the exchange's failure where no frame came, else the check's.
    void BecauseOfTheAnswer(ResponseCheck check, const std::string& reason);
    // Why the port did not open, its system message kept as the record's message.
    void BecauseOfThePort();
    // The number in an entry; nothing, with the conversion message, when it is not one (the
    // entry and the message noted as the cause).
    std::optional<std::int32_t> EntryNumber(Entry entry, std::string& conversionError);
    OperationOutcome ConversionFailed(std::string message,
                                      OperationFailure failure = OperationFailure::Entry);
    OperationOutcome PortFailed(const std::string& line);

    OperationHost& host_;
    SerialLink& link_;
    SettingsStore& store_;
    std::int32_t portNumber_ = 1;
    int sectorNumber_ = 0;
    int blockNumber_ = 0;
    std::string blockAddressHex_;
    std::string trailerTail_;
    RecordListener recordListener_;
    OperationRecord record_;  // of the operation under way
    std::chrono::steady_clock::time_point started_;
};

}  // namespace torven
