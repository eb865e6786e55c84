#include "cli/ports.h"
#include "serial/port.h"

namespace torven::cli {

// A COM port refuses an open only when another program holds it; the port's own message says so.
std::string AccessHint(const std::string&) {
    return {};
}

std::string MappingRefusal(int number) {
    return "on Windows COM" + std::to_string(number) + " is always " + DefaultDevicePath(number);
}

std::string DeviceArgument(const std::string& text) {
    if (text.size() > 3 && text.size() <= 6 && (text[0] == 'C' || text[0] == 'c') &&
        (text[1] == 'O' || text[1] == 'o') && (text[2] == 'M' || text[2] == 'm') &&
        text.find_first_not_of("0123456789", 3) == std::string::npos) {
        return DefaultDevicePath(std::stoi(text.substr(3)));
    }
    return text;
}

}  // namespace torven::cli
