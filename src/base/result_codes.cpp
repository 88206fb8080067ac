/*
 * Turns a result code into a fixed English text through one switch. Named codes are matched first,
 * the default branch then covers the remaining storage answer codes, and whatever is left gives an
 * empty text. The views point at string literals, so they stay valid for the whole run and callers
 * need not copy them.
 */
#include "base/result_codes.h"

namespace rc {

std::string_view describe(Code code) {
    // Some names in the header share a number. Such a number can have only one case, as a second
    // label of equal value does not compile, so its text has to suit each meaning. Unnamed numbers
    // between the cases, such as 36, go to the default branch.
    switch (code) {
        case Ok: return "success";
        case BadDocumentNumber: return "document number 0 or negative";
        case RegSerialMismatch: return "registration: serial number differs from the registered one";
        // 11 is also AnswerTooLongLowByte, hence the remark in brackets.
        case RegFieldRule: return "registration: a field rule failed (or answer too long)";
        case RegBadUserInn: return "registration: user taxpayer number invalid";
        case RegBadRegNumber: return "registration: registration number invalid or changed";
        case NoRight: return "cashier lacks the right for this command";
        case RegNoModelData: return "registration: model data missing or invalid";
        case NotRegistered: return "register not registered, or storage not in fiscal mode";
        case ShiftOpen: return "shift open where it must be closed";
        case ShiftClosed: return "shift closed where it must be open";
        case LinePhonesEmpty: return "receipt line: phone list without any entry";
        case LineNoPrice: return "receipt line: no price";
        case LineBadPrice: return "receipt line: negative price or sum not price x quantity";
        case LineBadQuantity: return "receipt line: bad quantity";
        case LineNotAllowed: return "receipt line: payment object, method or name not allowed";
        case LineAgentMismatch: return "receipt line: agent data against the agent sign";
        case LineBadSupplierInn: return "receipt line: supplier taxpayer number invalid";
        case LineNoSupplierData: return "receipt line: supplier data missing";
        case LineMeasureUnitSet: return "receipt line: measure unit set for a fractional marked good";
        case LineBadVatRate: return "receipt line: VAT rate not 1 to 12";
        case LineBadMarkingCode: return "receipt line: marking code missing or invalid";
        case FsFormatTooOld: return "storage format version too old for registration";
        case FfdVersionNot4: return "requested format version is not 4";
        case NoLastLine: return "item data without a suitable last line";
        case LinkNotOpen: return "host port not open, or the queue refused the transaction";
        case FrameCrc: return "frame check sum mismatch";
        case NoHandler: return "no handler for the command code";
        case FrameLength: return "frame length not accepted, or frame incomplete";
        case NoModelData: return "no valid model data";
        // 273 is also CashierUnreadable, so the text names both meanings.
        case NoAnswerYet: return "no answer sent yet / cashier record cannot be read";
        case BadCashier: return "no such cashier, or wrong password";
        case AuthTooShort: return "cashier authentication data too short";
        case UnsupportedRecord: return "unsupported record kind or setting number";
        // 277 is also SettingWriteFailed.
        case CashierWriteFailed: return "writing the cashier record or setting failed";
        case BadData: return "bad command data";
        case TimeRejected: return "time earlier than the minimum valid time";
        case ModelDataWritten: return "model data already written";
        case EepromUnavailable: return "EEPROM unavailable, no device identifier, or cash save failed";
        case FsDocumentOpen: return "the storage has a document open";
        case NoOpenDocument: return "no open document, or not of the expected kind";
        case NotAReceipt: return "the open document is not a receipt";
        case NotEnoughCash: return "not enough cash in the drawer";
        case LinkLost: return "link lost";
        case NoResult: return "no result was produced";
        case PrinterNotReady: return "printer port not open, or printer does not answer";
        case PaperEnd: return "printer reports paper end";
        case BadBarcodeData: return "barcode or QR data not accepted";
        // 1281 is 0x501, the same number as FsAnswerBase plus storage answer 0x01. The code alone
        // cannot tell the two apart, so the text gives both. The same holds for 1283 (0x503), 1289
        // (0x509) and 1304 (0x518) below.
        case NoFiscalWorker: return "no fiscal worker for this command (or storage answer 0x01)";
        case FsNoDataBlock: return "storage answer without its data block (or storage answer 0x03)";
        case BadPayload: return "command payload missing, short or wrong (or storage answer 0x09)";
        case LineFieldRule: return "receipt line: a further field rule failed (or storage answer 0x18)";
        // This code and the next two are 0x5FD to 0x5FF, above the range tested in the default
        // branch, so without their own cases they would give an empty text.
        case FsBadAnswer: return "damaged or short storage answer";
        case FsNoExchange: return "no exchange with the fiscal storage";
        case FsUnknownAnswer: return "unrecognised storage answer, or no such document";
        default:
            // Covers 0x501 to 0x53D. For example, 0x502 has no case of its own and gets this
            // general text, while 0x500 and 0x53E give the empty one.
            if (code > FsAnswerBase && code <= FsAnswerBase + 0x3D) return "fiscal storage answer code";
            return "";
    }
}

}  // namespace rc
