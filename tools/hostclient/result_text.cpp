/*
 * Turns numeric result codes into sentences for users of the host tools. resultText takes the
 * sentence from resultMeaning and appends the decimal code. resultMeaning sorts the code first:
 * one in the storage range is reduced to the storage's own byte and looked up with
 * storageAnswerText, two codes get wording of their own, and the rest go to rc::describe. The
 * functions share no state, and a code without a known meaning still yields a text, not an error.
 */
#include "hostclient/result_text.h"

#include <cstdio>

#include "base/result_codes.h"
#include "fs/fs_msg.h"

namespace hostclient {

// The views point at string literals, so they stay valid for the life of the program. An empty
// view marks an unknown code; callers have to test for it, as resultMeaning does.
std::string_view storageAnswerText(std::uint8_t c) {
    namespace a = fs::ans;
    switch (c) {
        case a::Ok: return "success";
        case a::UnknownCommand: return "unknown command or wrong data format";
        case a::WrongState: return "command not allowed in this state";
        case a::StorageFailure: return "storage failure";
        case a::CryptoFailure: return "crypto processor failure";
        case a::LifetimeOver: return "storage lifetime over";
        case a::ArchiveFull: return "storage archive full";
        case a::BadDateTime: return "date and time not accepted";
        case a::NoData: return "requested data not found";
        case a::BadParameters: return "wrong command parameters";
        case a::WrongForFormat: return "command not allowed for this format version";
        case a::UnallowedRequisites: return "requisites not allowed";
        case a::DuplicateData: return "data already sent";
        case a::MissingData: return "required data missing";
        case a::TooManyItems: return "too many items in the document";
        case a::TlvTooLong: return "TLV data too long";
        case a::NoTransport: return "no transport connection";
        case a::KeysExhausted: return "crypto keys exhausted";
        case a::ResourceExhausted: return "storage resource exhausted";
        case a::OfdWaitOver: return "waiting time for the OFD exceeded";
        case a::ShiftOver24h: return "shift longer than 24 hours";
        case a::BadTimeDifference: return "time difference between operations not accepted";
        case a::BadRequisite: return "a requisite does not match the registration data";
        case a::BadRegParameter: return "registration parameter not accepted";
        case a::OfdMessageRejected: return "OFD answer message rejected";
        case a::KeysServiceRequired: return "key update required";
        case a::UnknownOfdReply: return "unknown OFD answer";
        case a::MarkingNotAllowed: return "marking commands not allowed";
        case a::MarkingBadData: return "marking code data wrong";
        case a::MarkingNotChecked: return "marking code not checked";
        case a::MarkingTooMany: return "too many marking codes";
        case a::MarkingBadTlv: return "marking TLV data wrong";
        case a::MarkingNoKeys: return "no marking check keys";
        case a::LabelsStorageFull: return "marking labels storage full";
        case a::InternalError: return "storage internal error";
        default: return "";
    }
}

namespace {

// Register codes that share their number with a storage refusal.
std::string_view registerOwnMeaning(std::uint16_t code) {
    // An empty result means that the number has no second reading, and resultMeaning then gives
    // the storage's meaning alone.
    switch (code) {
        case rc::NoFiscalWorker: return "no fiscal worker for this command";
        case rc::FsNoDataBlock: return "storage answer without its data block";
        case rc::BadPayload: return "command payload missing, short or wrong";
        case rc::LineFieldRule: return "receipt line: a further field rule failed";
        default: return "";
    }
}

}  // namespace

std::string resultMeaning(std::uint16_t code) {
    // The base itself is left out, since it would stand for storage code 0, which is no refusal.
    // Code 0x502 passes and gives storage code 0x02.
    if (code > rc::FsAnswerBase && code <= rc::FsAnswerBase + fs::ans::LastMapped) {
        // The range test above keeps the difference between 1 and LastMapped, so the narrowing to
        // a byte loses nothing.
        const auto storage = static_cast<std::uint8_t>(code - rc::FsAnswerBase);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(storage));
        std::string meaning(storageAnswerText(storage));
        // Without this the text would break off after the comma that follows the hex code.
        if (meaning.empty()) meaning = "a code the register does not know";
        std::string text = "fiscal storage refused: " + std::string(hex) + ", " + meaning;
        // The number alone cannot tell a storage refusal from the register's own error of the same
        // value, so both readings are given, joined by "; or".
        const auto own = registerOwnMeaning(code);
        if (!own.empty()) text += "; or " + std::string(own);
        return text;
    }
    // A wrong password reaches the commands that check rights as this code too.
    if (code == rc::NoRight) return "wrong password, or the cashier lacks the right";
    // The register gives this code also to a request it does not send at all
    // because the request fails its own check of the storage's commands.
    if (code == rc::FsNoExchange)
        return "no exchange with the fiscal storage: no answer in time, its port not open, or a request the "
               "register does not send (not a storage command, or the wrong data length for it)";
    // Reached by codes outside the storage range, by the base itself and by codes above
    // LastMapped.
    const auto d = rc::describe(code);
    return d.empty() ? std::string("unknown result code") : std::string(d);
}

std::string resultText(std::uint16_t code) { return resultMeaning(code) + " (" + std::to_string(code) + ")"; }

}  // namespace hostclient
