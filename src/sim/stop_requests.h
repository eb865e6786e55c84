// The requests that end torven-m1-sim: SIGINT, SIGTERM and SIGHUP on POSIX systems; Ctrl-C,
// Ctrl-Break, the console closed, the user logging off and the system shutting down on Windows.
#pragma once

#include <string>

namespace torven::sim {

class StopRequests {
  public:
    // Takes the requests from here on. Made before any thread starts: on POSIX the signals are
    // held back from every thread and taken by Wait alone.
    StopRequests();
    // On Windows, lets a console close wait for the program's end, so that it is not cut short
    // while the reader stops.
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Returns once one came, with what it was ("SIGINT", "Ctrl-C", "closing the console").
    std::string Wait();
};

}  // namespace torven::sim
