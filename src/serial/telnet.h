// Telnet as a serial device server speaks it (RFC 854, RFC 855), with the COM port control option
// (RFC 2217) on the client's side: the byte stream in both directions, the option negotiation and
// the line settings at the open. Free of sockets, so that it can be tested and fuzzed on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/line_settings.h"

namespace torven::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// COM port control commands, client to server; the server answers a command with its number
// plus 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerReply = 100;
inline constexpr std::uint8_t kPurgeBoth = 3;

// The longest subnegotiation kept; longer ones are consumed to their end and cut to this.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// Appends the bytes with every 0xFF doubled, as data must go out.
void AppendEscaped(std::string& out, std::string_view bytes);

// What the stream carries besides data.
class DecoderEvents {
  public:
    virtual ~DecoderEvents() = default;
    // WILL, WONT, DO or DONT with its option.
    virtual void OnOption(std::uint8_t verb, std::uint8_t option) = 0;
    // IAC SB <payload> IAC SE: the payload from the option byte on, doubled 0xFF undoubled.
    virtual void OnSubnegotiation(std::string_view payload) = 0;
};

// The receive side: takes the stream in pieces split anywhere and gives the data bytes in it
// (IAC IAC as one 0xFF). Option commands and subnegotiations go to the events; every other
// command (NOP, GA, DM, BRK, ...) is consumed.
class Decoder {
  public:
    // Appends the data bytes of `bytes` to `data`.
    void Feed(std::string_view bytes, std::string& data, DecoderEvents& events);

  private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::array<char, kMaxSubnegotiation> sub_{};
    std::size_t subLength_ = 0;
};

// The client's side of the negotiation with an RFC 2217 server: binary transmission both ways,
// no go-ahead both ways, no echo, and the COM port control option; once the server accepts that,
// the line settings and a purge of both of the server's buffers. Without line settings the
// option is not asked for.
//
// A request that would not change an option is not answered (RFC 854): neither one for a mode
// already in effect nor one repeating a request already refused. Each side of each option is
// answered at most once each way, so that a server that repeats its requests without end gets a
// few hundred answers at most, never one per request.
class ComPortClient final : public DecoderEvents {
  public:
    explicit ComPortClient(std::optional<LineSettings> line) : line_(line) {}

    // The requests that open the negotiation.
    std::string Start();
    // What to send next (answers, the settings); empties it.
    std::string TakeOutput();

    // The server accepted the option, sent its acknowledgement of each setting and of the purge.
    // An acknowledgement carries the value the server uses; one whose value has not the size of
    // its setting's is not taken.
    bool Ready() const;
    // The server declined the option: the line stays as the server has it.
    bool Declined() const { return declined_; }
    // Ready, or declined, or nothing to set: nothing more is awaited.
    bool Settled() const { return !line_ || Ready() || declined_; }

    // The settings the server acknowledged with other values than those asked for, e.g.
    // "9600 baud instead of 115200, 7 data bits instead of 8"; empty when every acknowledgement
    // that came agrees. Made of numbers and fixed words only, whatever the server sent.
    std::string OtherSettings() const;

    void OnOption(std::uint8_t verb, std::uint8_t option) override;
    void OnSubnegotiation(std::string_view payload) override;

  private:
    // Per option and side: whether it is on, whether we asked and await the answer, and whether
    // we have said yes (asked or answered) and no.
    struct Side {
        bool on = false;
        bool asked = false;
        bool saidYes = false;
        bool saidNo = false;
    };
    void Ask(std::uint8_t verb, std::uint8_t option);
    void Answer(Side& side, std::uint8_t verb, std::uint8_t option);
    void Send(std::uint8_t verb, std::uint8_t option);
    void SendSettings();
    bool Wanted(std::uint8_t option, bool local) const;

    std::optional<LineSettings> line_;
    std::string output_;
    std::array<Side, 256> local_{};   // WILL/WONT: what we do
    std::array<Side, 256> remote_{};  // DO/DONT: what the server does
    bool settingsSent_ = false;
    bool declined_ = false;
    unsigned acknowledged_ = 0;  // bit n: the reply to command n arrived
    // The values the server acknowledged, by command: the baud rate, the data size, the parity
    // and stop size codes.
    std::array<std::uint32_t, kSetStopSize + 1> used_{};
};

// The four setting commands and the purge, each as IAC SB COM-PORT-OPTION ... IAC SE.
std::string ComPortSettings(const LineSettings& line);

}  // namespace torven::telnet
