// The simulated card reader on a pseudo-terminal (POSIX only). A client opens the slave device
// like a serial port, sends request frames and gets response frames from a MifareCard, served on
// a background thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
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
    bool noCard = false;
    // Empty: none. Otherwise a symbolic link kept at this path to the slave, removed at Stop.
    // Only a link is ever replaced there; a file or folder at the path fails Start.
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

class SimulatedReader {
  public:
    explicit SimulatedReader(ReaderOptions options = {});
    ~SimulatedReader();  // Stop()
    SimulatedReader(const SimulatedReader&) = delete;
    SimulatedReader& operator=(const SimulatedReader&) = delete;

    // Loads the card file (if any), opens the pseudo-terminal, makes the link and starts serving.
    // True when it runs (also when it already ran).
    bool Start(std::string* error = nullptr);
    // Stops serving, removes the link and closes the pseudo-terminal. Harmless when not running.
    void Stop();
    bool Running() const;

    // The slave device path; empty while unplugged or stopped.
    std::string SlavePath() const;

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

    // Removes the link, then closes master and slave: a client sees the device gone.
    void Unplug();
    // A new pseudo-terminal (a new slave path); the link, if any, points to it.
    bool Replug(std::string* error = nullptr);

    // The last failure to save the card file, empty when there was none.
    std::string LastSaveError() const;

    // For each stray frame sent (fault "trailing") since the commands were last cleared, how much
    // later than due its first byte went out: a loaded machine may hold the reader's thread up
    // beyond the delay a test asked for.
    std::vector<std::chrono::microseconds> StrayLateness() const;

  private:
    bool OpenTerminal(std::string* error);
    void CloseTerminal();
    // Stops the serving thread, removes the link and closes the pseudo-terminal.
    void Disconnect();
    bool MakeLink(std::string* error);
    void RemoveLink();
    void ReleaseExclusiveUse();
    void StartThread();
    void StopThread();
    void Serve();
    void Feed(const char* bytes, std::size_t count);
    void Handle(const std::string& command);
    // Writes `bytes` from `start` on: paced, byte n (from 1) is due at start + n x 86.8 us; split,
    // gapMs lie between bytes. `end` becomes the time the last byte was due (paced) or written,
    // `firstLate` how much later than due the first byte went out. False when the reader is
    // stopping.
    bool Transmit(const std::string& bytes, int gapMs, std::chrono::steady_clock::time_point start,
                  std::chrono::steady_clock::time_point& end, std::chrono::microseconds& firstLate);
    bool WriteAll(const char* bytes, std::size_t count);
    bool WaitForStop(int timeoutMs);
    // Saves the current card; the newest state wins when saves overlap.
    void SaveCard();

    const ReaderOptions options_;
    const ReaderProtocol protocol_;

    mutable std::mutex lifecycle_;  // Start, Stop, Unplug, Replug
    bool running_ = false;

    std::mutex saveMutex_;  // one save of the card file at a time

    mutable std::mutex mutex_;  // everything below, up to the descriptors
    MifareCard card_;
    bool cardPresent_;
    Fault fault_;
    std::vector<std::string> commands_;
    std::string slavePath_;
    std::string saveError_;
    std::vector<std::chrono::microseconds> strayLateness_;

    // Owned by the lifecycle functions; used by the serving thread while it runs.
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    int watch_ = -1;  // close events of the slave device (inotify), where available
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::string linkTarget_;  // the slave path the link points to
    std::string rx_;          // request bytes gathered by the serving thread
};

}  // namespace torven::sim
