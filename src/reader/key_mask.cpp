#include "reader/key_mask.h"

#include <algorithm>

#include "reader/commands.h"
#include "serial/frame.h"

namespace torven {
namespace {

// Frame offsets count from the start byte at 0, one ahead of the command text's.
constexpr std::size_t kFrameKeyA = 1 + kKeyAOffset;
constexpr std::size_t kFrameNewKeyA = 1 + kNewKeyAOffset;
constexpr std::size_t kFrameKeyB = 1 + kKeyBOffset;
// In the answer to a trailer write: key A's place, and key B read back up to the checksum.
constexpr std::size_t kAnswerKeyA = kTrailerKeyAPosition - 1;
constexpr std::size_t kAnswerKeyB = kTrailerKeyBPosition - 1;

// Requests followed for an answer at most.
constexpr std::size_t kMaxAwaited = 16;

bool Within(std::size_t place, std::size_t first) {
    return place >= first && place < first + kKeyDigits;
}

}  // namespace

// A request the tool sends comes whole: its keys are masked at their places, with the checksum
// digits. Only card commands carry keys; the letter decides, so that a request whose "60" is
// malformed on purpose is masked all the same.
std::string KeyMask::Request(std::string_view frame) {
    std::string masked(frame);
    if (masked.size() < 2)
        return masked;
    lastRequest_ = masked[1];
    awaiting_.push_back(lastRequest_);
    // A silent reader leaves every request awaited: the oldest are given up, but never a trailer
    // write while another can go, since a late answer to it carries key B.
    if (awaiting_.size() > kMaxAwaited) {
        const auto other = std::ranges::find_if(
            awaiting_, [](char request) { return request != kTrailerCommand; });
        awaiting_.erase(other != awaiting_.end() ? other : awaiting_.begin());
    }
    if (!IsCardCommandLetter(lastRequest_))
        return masked;
    // The payload lies between the start byte and the checksum digits with the end byte.
    const std::size_t end = masked.size() >= 4 ? masked.size() - 3 : masked.size();
    for (std::size_t i = kFrameKeyA; i < end; ++i) {
        if (Within(i, kFrameKeyA) || (lastRequest_ == kTrailerCommand &&
                                      (Within(i, kFrameNewKeyA) || Within(i, kFrameKeyB))))
            masked[i] = kMaskedByte;
    }
    for (std::size_t i = end; i + 1 < masked.size(); ++i) masked[i] = kMaskedByte;
    return masked;
}

// Whether a received byte is masked; follows the frames.
bool KeyMask::Masked(char byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (b == kRequestStart) {
        in_ = In::Request;
        place_ = 1;
        return false;
    }
    if (b == kResponseStart) {
        in_ = In::Response;
        place_ = 1;
        answeringAwaited_ = !awaiting_.empty();
        // A request whose answer never came stays awaited, so the frame may answer any request
        // still awaited: it is masked as a trailer write's answer when any of them is one.
        answeringTrailer_ = answeringAwaited_
                                ? std::ranges::find(awaiting_, kTrailerCommand) != awaiting_.end()
                                : lastRequest_ == kTrailerCommand;
        commandText_ = true;
        return false;
    }
    if (b == kFrameEnd) {
        if (in_ == In::Response && answeringAwaited_)
            awaiting_.pop_front();
        in_ = In::Outside;
        return false;
    }
    const std::size_t place = place_++;
    switch (in_) {
        case In::Unknown:
            return true;
        case In::Outside:
            return false;
        case In::Request:
            return place >= kFrameKeyA;
        case In::Response:
            // "<letter>60" at places 1-3 makes it a command's text, not an answer.
            if (place == 1)
                commandText_ = IsCardCommandLetter(byte);
            else if (place < kFrameKeyA)
                commandText_ = commandText_ && byte == kAuthKeyA[place - 2];
            else if (commandText_)
                return true;
            return answeringTrailer_ &&
                   (Within(place, kAnswerKeyA) || place >= kAnswerKeyB);
    }
    return false;
}

std::string KeyMask::operator()(LinkTrace kind, std::string_view bytes) {
    if (kind == LinkTrace::Sent)
        return Request(bytes);
    std::string masked(bytes);
    for (char& c : masked) {
        if (Masked(c))
            c = kMaskedByte;
    }
    return masked;
}

}  // namespace torven
