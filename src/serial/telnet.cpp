#include "serial/telnet.h"

namespace torven::telnet {
namespace {

constexpr std::uint8_t kSettingCommands[] = {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize,
                                             kPurgeData};

void AppendCommand(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

void AppendSubnegotiation(std::string& out, std::uint8_t command, std::string_view value) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSb));
    out.push_back(static_cast<char>(kOptionComPort));
    out.push_back(static_cast<char>(command));
    AppendEscaped(out, value);
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
}

std::uint8_t ParityCode(Parity parity) {
    switch (parity) {
        case Parity::None:
            return 1;
        case Parity::Odd:
            return 2;
        case Parity::Even:
            return 3;
        case Parity::Mark:
            return 4;
        case Parity::Space:
            return 5;
    }
    return 1;
}

std::uint8_t StopSizeCode(StopBits stop) {
    switch (stop) {
        case StopBits::One:
            return 1;
        case StopBits::Two:
            return 2;
        case StopBits::OnePointFive:
            return 3;
    }
    return 1;
}

// A value of a setting command as a person reads it: "9600 baud", "7 data bits", "even parity",
// "1 stop bit" (`withUnit`), or the bare value ("9600", "even"); a code RFC 2217 does not
// define as its number.
std::string SettingText(std::uint8_t command, std::uint32_t value, bool withUnit) {
    static constexpr const char* kParities[] = {"none", "odd", "even", "mark", "space"};
    static constexpr const char* kStopSizes[] = {"1", "2", "1.5"};
    const auto unit = [withUnit](std::string text, const char* unit) {
        return withUnit ? text + unit : text;
    };
    switch (command) {
        case kSetBaudRate:
            return unit(std::to_string(value), " baud");
        case kSetDataSize:
            return unit(std::to_string(value), " data bits");
        case kSetParity:
            if (value >= 1 && value <= 5)
                return unit(kParities[value - 1], " parity");
            return "parity code " + std::to_string(value);
        case kSetStopSize:
            if (value >= 1 && value <= 3)
                return unit(kStopSizes[value - 1], value == 1 ? " stop bit" : " stop bits");
            return "stop size code " + std::to_string(value);
        default:
            return std::to_string(value);
    }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == kIac)
            out.push_back(c);
    }
}

void Decoder::Feed(std::string_view bytes, std::string& data, DecoderEvents& events) {
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    data.push_back(c);
                break;
            case State::Iac:
                if (b == kIac) {
                    data.push_back(c);
                    state_ = State::Data;
                } else if (b >= kWill) {  // WILL, WONT, DO, DONT
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == kSb) {
                    subLength_ = 0;
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // NOP, DM, BRK, GA, a stray SE, ...
                }
                break;
            case State::Option:
                state_ = State::Data;
                events.OnOption(verb_, b);
                break;
            case State::Sub:
                if (b == kIac) {
                    state_ = State::SubIac;
                } else if (subLength_ < sub_.size()) {
                    sub_[subLength_++] = c;
                }
                break;
            case State::SubIac:
                if (b == kIac) {
                    if (subLength_ < sub_.size())
                        sub_[subLength_++] = c;
                    state_ = State::Sub;
                    break;
                }
                // IAC SE ends the subnegotiation; so does any other command, which is then taken
                // as the command it is.
                state_ = State::Data;
                events.OnSubnegotiation(std::string_view(sub_.data(), subLength_));
                if (b != kSe) {
                    state_ = State::Iac;
                    const char again[] = {static_cast<char>(b)};
                    Feed(std::string_view(again, 1), data, events);
                }
                break;
        }
    }
}

std::string ComPortSettings(const LineSettings& line) {
    std::string out;
    const char baud[] = {static_cast<char>(line.baud >> 24), static_cast<char>(line.baud >> 16),
                         static_cast<char>(line.baud >> 8), static_cast<char>(line.baud)};
    AppendSubnegotiation(out, kSetBaudRate, std::string_view(baud, sizeof baud));
    const char size[] = {static_cast<char>(line.dataBits)};
    AppendSubnegotiation(out, kSetDataSize, std::string_view(size, 1));
    const char parity[] = {static_cast<char>(ParityCode(line.parity))};
    AppendSubnegotiation(out, kSetParity, std::string_view(parity, 1));
    const char stop[] = {static_cast<char>(StopSizeCode(line.stopBits))};
    AppendSubnegotiation(out, kSetStopSize, std::string_view(stop, 1));
    const char purge[] = {static_cast<char>(kPurgeBoth)};
    AppendSubnegotiation(out, kPurgeData, std::string_view(purge, 1));
    return out;
}

bool ComPortClient::Wanted(std::uint8_t option, bool local) const {
    if (option == kOptionBinary || option == kOptionSuppressGoAhead)
        return true;
    return local && option == kOptionComPort && line_.has_value();
}

void ComPortClient::Send(std::uint8_t verb, std::uint8_t option) {
    AppendCommand(output_, verb, option);
}

void ComPortClient::Ask(std::uint8_t verb, std::uint8_t option) {
    Side& side = verb == kWill ? local_[option] : remote_[option];
    side.asked = true;
    side.saidYes = true;
    Send(verb, option);
}

// Says yes or no for a side of an option, unless that was said before.
void ComPortClient::Answer(Side& side, std::uint8_t verb, std::uint8_t option) {
    bool& said = verb == kWill || verb == kDo ? side.saidYes : side.saidNo;
    if (said)
        return;
    said = true;
    Send(verb, option);
}

std::string ComPortClient::Start() {
    if (line_)
        Ask(kWill, kOptionComPort);
    Ask(kWill, kOptionBinary);
    Ask(kDo, kOptionBinary);
    Ask(kWill, kOptionSuppressGoAhead);
    Ask(kDo, kOptionSuppressGoAhead);
    return TakeOutput();
}

std::string ComPortClient::TakeOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

void ComPortClient::SendSettings() {
    if (settingsSent_ || !line_)
        return;
    settingsSent_ = true;
    output_ += ComPortSettings(*line_);
}

// Each side of an option changes only on a request that changes it; a request that would not
// change it gets no answer, so that the two ends never answer each other's answers for ever. A
// request we made is answered by the other end, and that answer gets none. A request we refused
// once is refused once only, and a side is never answered twice the same way.
void ComPortClient::OnOption(std::uint8_t verb, std::uint8_t option) {
    const bool local = verb == kDo || verb == kDont;
    Side& side = local ? local_[option] : remote_[option];
    const bool wants = verb == kDo || verb == kWill;
    const std::uint8_t yes = local ? kWill : kDo;
    const std::uint8_t no = local ? kWont : kDont;
    const bool wasAsked = side.asked;
    side.asked = false;
    if (wants) {
        if (side.on)
            return;
        if (!Wanted(option, local)) {
            Answer(side, no, option);
            return;
        }
        side.on = true;
        if (!wasAsked)
            Answer(side, yes, option);
        if (local && option == kOptionComPort)
            SendSettings();
        return;
    }
    if (local && option == kOptionComPort)
        declined_ = true;
    if (!side.on)
        return;  // already off, or the refusal of our own request
    side.on = false;
    if (!wasAsked)
        Answer(side, no, option);
}

// A server's reply to a command is the command plus 100 with the value the server uses: four
// bytes of baud rate, one byte for the others. Replies before the settings went out answer
// nothing asked.
void ComPortClient::OnSubnegotiation(std::string_view payload) {
    if (!settingsSent_ || payload.size() < 2 ||
        static_cast<std::uint8_t>(payload[0]) != kOptionComPort) {
        return;
    }
    const auto reply = static_cast<std::uint8_t>(payload[1]);
    const std::string_view value = payload.substr(2);
    for (const std::uint8_t command : kSettingCommands) {
        if (reply != kServerReply + command)
            continue;
        if (value.size() != (command == kSetBaudRate ? 4u : 1u))
            return;
        if (command != kPurgeData) {
            std::uint32_t used = 0;
            for (const char c : value) used = used << 8 | static_cast<std::uint8_t>(c);
            used_[command] = used;
        }
        acknowledged_ |= 1u << command;
    }
}

std::string ComPortClient::OtherSettings() const {
    if (!line_)
        return {};
    const std::uint32_t asked[] = {0, line_->baud, line_->dataBits, ParityCode(line_->parity),
                                   StopSizeCode(line_->stopBits)};
    std::string text;
    for (const std::uint8_t command : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize}) {
        const std::uint32_t used = used_[command];
        if ((acknowledged_ & (1u << command)) == 0 || used == asked[command])
            continue;
        if (!text.empty())
            text += ", ";
        text += SettingText(command, used, true) + " instead of " +
                SettingText(command, asked[command], false);
    }
    return text;
}

bool ComPortClient::Ready() const {
    if (!settingsSent_ || declined_)
        return false;
    for (const std::uint8_t command : kSettingCommands) {
        if ((acknowledged_ & (1u << command)) == 0)
            return false;
    }
    return true;
}

}  // namespace torven::telnet
