// What the simulated reader does whatever carries its bytes: the card (and its file), the request
// framing, the answers with their faults and pacing, the commands received and the stray frames'
// lateness, and starting and stopping. A host moves the bytes: the pseudo-terminal
// (simulated_reader.h, POSIX) or TCP (network_reader.h). It opens its device and starts its
// serving thread in Open, stops them in Close; the thread feeds what comes in to Feed, and
// ReaderCore sends the answers through the host's Write.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sim/card.h"
#include "sim/fault.h"
#include "sim/reader_protocol.h"

namespace torven::sim {

struct ReaderOptions {
    std::string serial = std::string(kDefaultSerial);    // 8 characters
    std::string version = std::string(kDefaultVersion);  // 16 characters
    // Empty: the default card, in memory. Otherwise the card image kept in this file (created
    // from the default card when missing), saved after every change.
    std::string cardFile;
    // How the card file is forced to the disk, on a thread of its own after each save, so that
    // no answer waits for the disk. Empty: MifareCard::Sync. A test may hold it here.
    std::function<void(const std::string& cardFile)> syncCardFile;
    bool noCard = false;
    // The pseudo-terminal host only. Empty: none. Otherwise a symbolic link kept at this path to
    // the slave, removed at Stop. Only a link is ever replaced there; a file or folder at the path
    // fails Start.
    std::string linkPath;
    // Pace the output as a 115200-baud line would: byte n of an answer (counted from 1) is
    // delivered n x 86.8 us after the answer starts.
    bool pace = false;
    Fault fault;
    // Empty: none. Otherwise a file to which a line is appended for each stray frame sent (fault
    // "trailing"): how much later than due its first byte went out, in microseconds, as
    // StrayLateness() gives it. For a test that runs the reader as a program of its own.
    std::string strayLog;
};

class ReaderCore {
  public:
    ReaderCore(const ReaderCore&) = delete;
    ReaderCore& operator=(const ReaderCore&) = delete;

    // Loads the card file (if any), opens the host's device and starts serving. True when it runs
    // (also when it already ran).
    bool Start(std::string* error = nullptr);
    // Stops serving and closes the host's device. Harmless when not running.
    void Stop();
    bool Running() const;

    // Thread-safe; takes effect for the next command.
    void SetFault(Fault fault);
    Fault CurrentFault() const;

    MifareCard Card() const;  // a snapshot
    // Replaces the card (and saves it to the card file, if any). Any thread.
    void SetCard(const MifareCard& card);
    void SetCardPresent(bool present);
    bool CardPresent() const;

    // The command texts of the valid request frames received, in order.
    std::vector<std::string> Commands() const;
    // Clears the commands and the stray frames' lateness.
    void ClearCommands();

    // The last failure to save the card file, empty when there was none.
    std::string LastSaveError() const;

    // For each stray frame sent (fault "trailing") since the commands were last cleared, how much
    // later than due its first byte went out: a loaded machine may hold the reader's thread up
    // beyond the delay a test asked for.
    std::vector<std::chrono::microseconds> StrayLateness() const;

    // Called on the serving thread with the command text of each valid request, once the reader
    // has carried it out (a changed card saved to its file) and before its answer goes out: the
    // moment at which the card holds what the client does not know yet. The answer waits until
    // the call returns. Empty: none. Any thread but the hook's own; once it returns, no call of
    // the earlier hook runs, so what that hook refers to may go.
    using AfterCommand = std::function<void(const std::string& command)>;
    void SetAfterCommand(AfterCommand hook);

  protected:
    explicit ReaderCore(ReaderOptions options);
    // The host's destructor calls Stop, while its Close can still run.
    ~ReaderCore() = default;

    // The host's device with its serving thread: opened and started (false, with the reason in
    // `error`, when it cannot be, with nothing left open), stopped and closed. Called with
    // `lifecycle_` held.
    virtual bool Open(std::string* error) = 0;
    virtual void Close() = 0;

    mutable std::mutex lifecycle_;  // Start, Stop and what else a host opens or closes
    bool running_ = false;

    const ReaderOptions& Options() const { return options_; }

    // The serving thread's side. BeginServing at the start of the thread; Feed with every byte
    // that comes (answers go out through Write before it returns); DropRequest when a new client
    // or device starts, so that a request begun before it is forgotten.
    static void BeginServing();
    void Feed(const char* bytes, std::size_t count);
    void DropRequest();

    // Stopping: the host asks before it ends its serving thread, which then gives up waits and
    // answers; ClearStop before a new thread starts.
    void RequestStop();
    void ClearStop();
    bool Stopping() const { return stopping_; }
    // Waits up to `timeoutMs`; true when the reader stops.
    bool WaitForStop(int timeoutMs);

    // Sends all of `bytes` to the client. False when they cannot go out (the reader stops, the
    // client has gone or does not read): the rest of the answer is then dropped.
    virtual bool Write(const char* bytes, std::size_t count) = 0;

  private:
    // Loads the card file, or creates it from the default card when it is missing. True without
    // a card file.
    bool LoadCard(std::string* error);

    // `frame`: the request frame as it came.
    void Handle(const std::string& command, const std::string& frame);
    // Writes `bytes` from `start` on: paced, byte n (from 1) is due at start + n x 86.8 us; split,
    // gapMs lie between bytes. `end` becomes the time the last byte was due (paced) or written,
    // `firstLate` how much later than due the first byte went out. False when the bytes did not
    // all go out.
    bool Transmit(const std::string& bytes, int gapMs, std::chrono::steady_clock::time_point start,
                  std::chrono::steady_clock::time_point& end, std::chrono::microseconds& firstLate);
    // Saves the current card; the newest state wins when saves overlap. The flush to the disk
    // follows on the flusher's thread.
    void SaveCard();
    // Has the flusher force the card file to the disk.
    void FlushLater();
    // The flusher's thread: forces the card file to the disk after each save (saves that come
    // meanwhile are forced together), and once more at the end when a save is still unforced.
    void FlushCardFile(std::stop_token stop);

    const ReaderOptions options_;
    const ReaderProtocol protocol_;

    std::mutex saveMutex_;  // one save of the card file at a time

    mutable std::mutex mutex_;  // everything below
    MifareCard card_;
    bool cardPresent_;
    Fault fault_;
    std::vector<std::string> commands_;
    std::string saveError_;
    std::vector<std::chrono::microseconds> strayLateness_;

    std::mutex afterMutex_;  // held while the hook runs
    AfterCommand afterCommand_;

    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    std::atomic<bool> stopping_{false};

    std::string rx_;  // request bytes gathered by the serving thread

    std::mutex flushMutex_;
    std::condition_variable_any flushDue_;
    bool flushPending_ = false;
    std::jthread flusher_;  // last: stopped and joined before the rest goes
};

}  // namespace torven::sim
