/*
 * Joins command payloads from text pieces in a fixed order and judges answers in stages, where the
 * first failed test decides the result. Both examiners go through ExamineFrame and then add one
 * test of their own: the value field must convert, or the trailer tail must match. The tail passed
 * to BuildTrailerCommand has to be the one handed to ExamineTrailerResponse, or a good write reads
 * as a mismatch.
 */
#include "reader/commands.h"

#include "reader/convert.h"

namespace torven {

std::string BuildValueCommand(ValueCommand command, std::string_view keyA,
                              std::string_view addressHex, std::string_view valueHex) {
    std::string text(1, static_cast<char>(command));
    text.append(kAuthKeyA);
    text.append(keyA);
    text.append(addressHex);
    // A Read ignores valueHex even when the caller passes one.
    if (command != ValueCommand::Read)
        text.append(valueHex);
    return text;
}

bool IsCardCommandLetter(char letter) {
    switch (letter) {
        case static_cast<char>(ValueCommand::Read):
        case static_cast<char>(ValueCommand::Write):
        case static_cast<char>(ValueCommand::Increment):
        case static_cast<char>(ValueCommand::Decrement):
        case kTrailerCommand:
            return true;
        default:
            return false;
    }
}

std::string MakeTrailerTail(std::string_view keyB) {
    std::string tail(kTrailerAccessAndByte);
    tail.append(keyB);
    return tail;
}

std::string BuildTrailerCommand(std::string_view keyA, std::string_view trailerHex,
                                std::string_view newKeyA, std::string_view trailerTail) {
    std::string text(1, kTrailerCommand);
    text.append(kAuthKeyA);
    text.append(keyA);
    text.append(trailerHex);
    text.append(newKeyA);
    text.append(trailerTail);
    return text;
}

std::string_view ResponseField(std::string_view responseText, int first, int count) {
    const auto start = static_cast<std::size_t>(first - 1);
    // Tested before substr, which throws when the start lies beyond the end; a field starting past
    // the text comes back empty.
    if (first < 1 || start >= responseText.size())
        return {};
    return responseText.substr(start, static_cast<std::size_t>(count));
}

namespace {

// The checks common to both answers: a valid frame, the length, status "00"; with why not.
ResponseCheck ExamineFrame(bool exchanged, std::string_view responseText, int rxLength, int length,
                           std::string& reason) {
    // The reason stays empty here, and the text and length are not looked at.
    if (!exchanged)
        return ResponseCheck::NoFrame;
    if (rxLength != length) {
        reason = LengthReason(rxLength, length);
        return ResponseCheck::WrongLength;
    }
    // A text too short to hold positions 3-4 gives a field other than "00", so it ends as
    // BadStatus.
    if (const std::string_view status = ResponseField(responseText, 3, 2); status != "00") {
        reason = "status " + std::string(status);
        return ResponseCheck::BadStatus;
    }
    return ResponseCheck::Ok;
}

}  // namespace

std::string LengthReason(int rxLength, int expected) {
    return "length " + std::to_string(rxLength) + ", expected " + std::to_string(expected);
}

ValueExamination ExamineValueResponse(bool exchanged, std::string_view responseText, int rxLength) {
    ValueExamination result;
    result.check =
        ExamineFrame(exchanged, responseText, rxLength, kValueResponseLength, result.reason);
    if (result.check != ResponseCheck::Ok)
        return result;
    // The prefix makes StrToInt read the field as hex: "00000010" gives 16 and "FFFFFFFF" gives
    // -1. Without it "00000010" would be taken as decimal 10.
    std::string text = "0x";
    text.append(ResponseField(responseText, 5, 8));
    if (const auto value = StrToInt(text)) {
        result.value = *value;
    } else {
        result.check = ResponseCheck::ValueNotHex;
        result.conversionError = InvalidIntegerMessage(text);
        result.reason = result.conversionError;
    }
    return result;
}

TrailerExamination ExamineTrailerResponse(bool exchanged, std::string_view responseText,
                                          int rxLength, std::string_view trailerTail) {
    TrailerExamination result;
    result.check =
        ExamineFrame(exchanged, responseText, rxLength, kTrailerResponseLength, result.reason);
    // The comparison is case-sensitive, so a key B given in lower case does not match an answer in
    // upper case. Key A's place, positions 5-16, is not compared.
    if (result.check == ResponseCheck::Ok &&
        ResponseField(responseText, kTrailerTailPosition, kTrailerTailDigits) != trailerTail) {
        result.check = ResponseCheck::TailMismatch;
        result.reason = "key not written back";
    }
    return result;
}

}  // namespace torven
