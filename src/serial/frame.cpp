/*
 * Builds and checks the frames of both directions. The encoders place a start byte, the text, two
 * hex checksum digits and CR, while the checkers recompute the digits and compare them as
 * characters, so lowercase digits fail. Requests pass through FramedCommand before the checksum is
 * taken, so the digits cover only the bytes sent; response payloads go out uncut.
 */
#include "serial/frame.h"

#include <algorithm>

namespace torven {

std::uint8_t RequestChecksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 1;
    for (std::size_t i = 0; i < count; ++i) sum ^= bytes[i];
    return sum;
}

std::uint8_t ResponseChecksum(std::string_view payload) {
    std::uint8_t sum = kResponseStart;
    for (char c : payload) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

void ByteToHexPair(std::uint8_t value, char out[2]) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out[0] = kDigits[value >> 4];
    out[1] = kDigits[value & 0x0F];
}

std::string_view FramedCommand(std::string_view command) {
    const auto zero = command.find('\0');
    if (zero != std::string_view::npos)
        command = command.substr(0, zero);
    // 255 bytes stay whole, 256 become none and 300 become 44, so the result plus four framing
    // bytes always fits RequestFrameBuffer.
    return command.substr(0, command.size() % 256);
}

std::size_t EncodeRequestFrame(std::string_view command, RequestFrameBuffer& out) {
    command = FramedCommand(command);
    const auto* text = reinterpret_cast<const std::uint8_t*>(command.data());
    out[0] = kRequestStart;
    std::copy(text, text + command.size(), out.begin() + 1);
    char digits[2];
    ByteToHexPair(RequestChecksum(text, command.size()), digits);
    // Offsets allow for the start byte: "AB" has checksum 01 ^ 41 ^ 42 = 02 (hex), giving '0' at
    // 3, '2' at 4, CR at 5 and length 6.
    out[command.size() + 1] = static_cast<std::uint8_t>(digits[0]);
    out[command.size() + 2] = static_cast<std::uint8_t>(digits[1]);
    out[command.size() + 3] = kFrameEnd;
    return command.size() + 4;
}

std::string EncodeRequestFrame(std::string_view command) {
    RequestFrameBuffer buffer;
    // The buffer starts uninitialised; only the first `length` bytes are set and copied.
    const std::size_t length = EncodeRequestFrame(command, buffer);
    return std::string(reinterpret_cast<const char*>(buffer.data()), length);
}

std::string EncodeResponseFrame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(static_cast<char>(kResponseStart));
    frame.append(payload);
    char digits[2];
    ByteToHexPair(ResponseChecksum(payload), digits);
    frame.append(digits, 2);
    frame.push_back(static_cast<char>(kFrameEnd));
    return frame;
}

bool ResponseFrameChecksumValid(const std::uint8_t* bytes, std::size_t length) {
    if (length < 4)
        return false;
    // Starts at 0, not at kResponseStart, because bytes[0] is itself part of the loop.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 3 < length; ++i) sum ^= bytes[i];
    char expected[2];
    ByteToHexPair(sum, expected);
    return static_cast<char>(bytes[length - 3]) == expected[0] &&
           static_cast<char>(bytes[length - 2]) == expected[1];
}

bool DecodeRequestFrame(std::string_view frame, std::string& command) {
    if (frame.size() < 4 || static_cast<std::uint8_t>(frame.front()) != kRequestStart ||
        static_cast<std::uint8_t>(frame.back()) != kFrameEnd) {
        return false;
    }
    // A frame of four bytes has empty text, whose digits are "01".
    const std::string_view text = frame.substr(1, frame.size() - 4);
    char expected[2];
    ByteToHexPair(RequestChecksum(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  expected);
    if (frame[frame.size() - 3] != expected[0] || frame[frame.size() - 2] != expected[1])
        return false;
    // Written only after every check has passed, so a rejected frame leaves `command` as it was.
    command.assign(text);
    return true;
}

}  // namespace torven
