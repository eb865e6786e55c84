// The simulated card reader on a pseudo-terminal (POSIX only). A client opens the slave device
// like a serial port, sends request frames and gets response frames from a MifareCard, served on
// a background thread; what the reader does with them is ReaderCore's.
#pragma once

#include <string>
#include <thread>

#include "sim/reader_core.h"

namespace torven::sim {

class SimulatedReader final : public ReaderCore {
  public:
    // Start (ReaderCore) opens the pseudo-terminal and makes the link; Stop removes the link and
    // closes the pseudo-terminal.
    explicit SimulatedReader(ReaderOptions options = {});
    ~SimulatedReader();  // Stop()

    // The slave device path; empty while unplugged or stopped.
    std::string SlavePath() const;
    // The line settings the client left on the device, as "baud,parity,data,stop"
    // ("115200,n,8,1"); empty while unplugged or stopped.
    std::string LineSettingsText() const;

    // Removes the link, then closes master and slave: a client sees the device gone.
    void Unplug();
    // A new pseudo-terminal (a new slave path); the link, if any, points to it.
    bool Replug(std::string* error = nullptr);

  private:
    bool Open(std::string* error) override;
    void Close() override;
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
    bool Write(const char* bytes, std::size_t count) override;

    mutable std::mutex pathMutex_;
    std::string slavePath_;

    // Owned by the lifecycle functions; used by the serving thread while it runs.
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    int watch_ = -1;  // close events of the slave device (inotify), where available
    std::thread thread_;
    std::string linkTarget_;  // the slave path the link points to
};

}  // namespace torven::sim
