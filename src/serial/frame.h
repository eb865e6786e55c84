// Framing of the reader protocol: request frames (SOH, command text, two checksum digits, CR)
// and response frames (STX, payload, two checksum digits, CR). Pure functions, shared by the
// serial link, the simulated reader, the benchmark and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torven {

inline constexpr std::uint8_t kRequestStart = 0x01;   // SOH
inline constexpr std::uint8_t kResponseStart = 0x02;  // STX
inline constexpr std::uint8_t kFrameEnd = 0x0D;       // CR
inline constexpr std::size_t kMaxCommandLength = 255;

// Checksum of a request: 1 XOR every command byte (the XOR of the start byte and the payload).
std::uint8_t RequestChecksum(const std::uint8_t* bytes, std::size_t count);

// Checksum of a response: the XOR of its start byte and its payload, i.e. 0x02 XOR every payload
// byte.
std::uint8_t ResponseChecksum(std::string_view payload);

// Two uppercase hex digits, high four bits first.
void ByteToHexPair(std::uint8_t value, char out[2]);

// The command text up to its first zero byte, cut to (length modulo 256) bytes as the length byte
// of the link carries it.
std::string_view FramedCommand(std::string_view command);

// The request frame that carries `command` (see FramedCommand for how the text is cut).
std::string EncodeRequestFrame(std::string_view command);

// The same frame in a fixed buffer (no allocation); returns its length.
using RequestFrameBuffer = std::array<std::uint8_t, kMaxCommandLength + 4>;
std::size_t EncodeRequestFrame(std::string_view command, RequestFrameBuffer& out);

// The response frame that carries `payload`.
std::string EncodeResponseFrame(std::string_view payload);

// Checks a complete received response frame held in bytes[0..length): at least 4 bytes, and the two
// checksum digits before the final byte equal the uppercase hex digits of the XOR of bytes
// [0, length - 3).
bool ResponseFrameChecksumValid(const std::uint8_t* bytes, std::size_t length);

// Checks a complete request frame (SOH ... CR) and extracts its command text. Returns false for a
// frame that is too short, does not start with SOH or end with CR, or whose checksum digits are
// not the uppercase hex digits of the request checksum.
bool DecodeRequestFrame(std::string_view frame, std::string& command);

}  // namespace torven
