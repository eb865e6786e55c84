// The name of the machine the qualification runs on (the QA station), as the JUnit report's
// `hostname` gives it, so that a CI server that gathers the reports of many stations tells them
// apart. One implementation per platform (host_name_posix.cpp, host_name_win32.cpp).
#pragma once

#include <string>

namespace torven::qualify {

// The machine's host name: the node name of the system (on Linux the UTS namespace's, which
// `hostname` sets), the DNS host name on Windows. Empty when the system gives none.
std::string HostName();

}  // namespace torven::qualify
