// A session with one reader, free of any window: the port or device it is opened on, the link to
// the reader, and the operations (the link and identification, the four value operations, the
// sector key write), each taken as a typed request and returned as its record. Every front end
// drives one: the windows through their frame (app/window_frame.h), the command line and the
// qualification runner directly.
//
// A session runs on one thread; Cancel may come from any thread or a signal handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/operation_table.h"
#include "session/record.h"
#include "reader/commands.h"
#include "reader/key_mask.h"
#include "serial/link.h"

namespace torven {

class SettingsStore;

inline constexpr std::string_view kLineSettings = "115200,n,8,1";
// The wait after the port is opened or reused, before anything is sent.
inline constexpr unsigned kSettleMs = 50;

// The text the error display shows for a message: a "." is appended when the message is not empty
// and its last character has a higher code than ".".
std::string ErrorDisplayText(std::string_view message);

// One operation, typed. The texts go out as they are: the session checks only what protects the
// card (no value written into a trailer, no trailer from a malformed key).
struct Request {
    Operation operation = Operation::Link;
    int sector = 0;
    int block = 0;
    std::int32_t value = 0;  // the number written, added or subtracted
    std::string key;         // key A
    std::string newKey;      // the new key A of a key write
};

// A request that no operation sends, as it is: a malformed text, a wrong checksum (what a
// qualification asks of a reader). Nothing of it is checked here: whoever sends it keeps the card
// safe.
struct RawRequest {
    std::string command;
    FrameChecksum checksum = FrameChecksum::Right;
};

// What opening the port, or a raw request, came to.
struct RawOutcome {
    bool opened = true;     // the port was open, or opened
    bool answered = false;  // a complete frame with a valid checksum came
    ExchangeFailure failure = ExchangeFailure::None;
    PortError portError = PortError::None;
    std::string message;  // the system's words, for a port that did not open or went away
};

// An entry that is not a number: which one, and the conversion message.
struct EntryProblem {
    Field field = Field::None;
    std::string message;  // "'abc' is not a valid integer value"
};

// A window's entries, read when the window reads them: a value operation reads its address once the
// port is open, its value after the address has been checked; the key write reads its sector and
// keys before it asks for the port.
class RequestEntries {
  public:
    enum class Part { Address, Value, Keys };
    virtual ~RequestEntries() = default;
    // Fills that part of the request in; the entry that is not a number, if one is not.
    virtual std::optional<EntryProblem> Fill(Request& request, Part part) = 0;
};

struct SessionHooks {
    // Lets a window process its pending messages, while the link waits for an answer and at the
    // operation's own points.
    std::function<void()> processMessages;
    // Asked while the session waits: true cancels the operation under way (the command line's
    // Ctrl-C, polled).
    std::function<bool()> cancelRequested;
    // Each status line as it is added, the keys in it as they are (a window's status list).
    std::function<void(const std::string& line)> statusLine;
    // A read's value, to be shown; returns the text its status line is built from.
    std::function<std::string(const std::string& decimal)> showRead;
    // A link succeeded: called before its port is stored.
    std::function<void()> linked;
    // Every piece of the line as it goes, keys masked.
    std::function<void(const TracedBytes& bytes)> trace;
    // What the port noticed at an open (a server that keeps other line settings), once.
    std::function<void(const std::string& notice)> notice;
};

class ReaderSession {
  public:
    // `link`: how the link makes its port and keeps time (tests hand in their own); its
    // devicePath, processMessages, stopRequested and trace are the session's.
    ReaderSession(SettingsStore& store, SessionHooks hooks = {}, LinkHooks link = {});
    ~ReaderSession();
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // Refuses, before anything is sent, a card command whose key A is not 12 hexadecimal digits
    // (off: key A goes out as it was typed, as the window sends its entry).
    void RefuseMalformedKeyA(bool refuse) { refuseMalformedKeyA_ = refuse; }

    // Where the operations go: COM port `number` as the settings map it (a link stores it), the
    // port of the last successful link, or a device named directly (never stored; the status
    // lines name it as given: "Link Device = [ COM7 ]" for "Link Device COM Port = [ 7 ]"; on
    // Windows COM<n> opens \\.\COM<n>).
    void UsePort(std::int32_t number);
    void UseStoredPort();
    void UseDevice(std::string device);
    std::int32_t PortNumber() const { return portNumber_; }
    // What the operations open: the device named, or the one the port number maps to.
    std::string Device() const;

    // Runs one operation. With `entries`, its address, value and keys come from them, read where a
    // window reads them; an entry that is not a number ends it (OperationFailure::Entry).
    OperationRecord Run(const Request& request, RequestEntries* entries = nullptr);
    // Opens the port the operations use, or keeps it open, without sending anything.
    RawOutcome OpenPort();
    // Throws away, unseen, what the open port's input holds (bytes an earlier program left).
    void DiscardInput() {
        link_.DiscardInput();
        // What was thrown away may have cut a frame: until the next frame byte, nothing received
        // is known to be outside a frame, and all of it is masked.
        mask_ = KeyMask(true);
    }
    // Sends a raw request on the port (opened first when needed, without the operations' wait)
    // and waits for its answer as every exchange does.
    RawOutcome Send(const RawRequest& request);

    // The record of a request refused for an entry that is not a number, before anything was
    // opened or sent.
    OperationRecord EntryFailed(const Request& request, const EntryProblem& problem);

    // Cuts the operation under way short: the exchange that waits ends at once, nothing more is
    // sent, and every operation after it is interrupted too, until Resume. One whose answer was
    // complete and accepted before is done. Safe from another thread and from a signal handler.
    void Cancel() { cancelled_ = true; }
    void Resume() { cancelled_ = false; }
    bool Cancelled() const { return cancelled_; }

    // Closes the port (when the window closes).
    void Close();

    SessionHooks& Hooks() { return hooks_; }
    SerialLink& Link() { return link_; }
    // The command state of the last card command.
    const std::string& BlockAddressHex() const { return blockAddressHex_; }
    const std::string& TrailerTail() const { return trailerTail_; }

  private:
    LinkHooks HooksForLink(LinkHooks link);
    void Begin(Operation operation);
    void AddStatus(const std::string& line, const std::string& recorded = {});
    void ProcessMessages();
    // Makes the record; with `pump`, after the messages were processed (a window repaints its
    // lines before the beep). A conversion failure ends without.
    OperationRecord End(bool succeeded, OperationFailure failure, bool pump = true);
    void Because(Cause cause, std::string reason);
    void BecauseOfTheExchange();
    void BecauseOfTheAnswer(ResponseCheck check, const std::string& reason);
    void BecauseOfThePort();
    bool PollCancel();
    // Opens the port (with the operation's own failure line) and waits before anything is sent.
    bool Open();
    void Settle();
    bool Fill(RequestEntries* entries, Request& request, RequestEntries::Part part);
    // A status line about the port: `line` as it names a COM port ("... COM Port = [ "), with the
    // port's number after it, or the device named directly.
    std::string PortLine(std::string_view before, std::string_view after) const;
    OperationRecord Refuse(const std::string& refusal);
    OperationRecord LinkToReader();
    OperationRecord ValueOperation(Request request, RequestEntries* entries);
    OperationRecord KeyWrite(Request request, RequestEntries* entries);

    SettingsStore& store_;
    SessionHooks hooks_;
    SerialLink link_;
    KeyMask mask_;
    std::int32_t portNumber_ = 1;
    std::string device_;  // named directly; empty: the port number's
    std::atomic<bool> cancelled_{false};
    bool refuseMalformedKeyA_ = false;
    std::string blockAddressHex_;
    std::string trailerTail_;
    OperationRecord record_;  // of the operation under way
    bool recording_ = false;
    std::optional<EntryProblem> entryProblem_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace torven
