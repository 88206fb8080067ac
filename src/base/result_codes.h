#pragma once
// The one table of result codes shared by every command answer. Handlers use
// these names, never the numbers.

#include <cstdint>
#include <string_view>

namespace rc {

using Code = std::uint16_t;

inline constexpr Code Ok = 0;
inline constexpr Code BadDocumentNumber = 6;      // document number 0 or negative
inline constexpr Code RegSerialMismatch = 9;      // serial number differs from the registered one
inline constexpr Code RegFieldRule = 11;          // a registration field rule failed
inline constexpr Code AnswerTooLongLowByte = 11;  // low byte of an answer code whose id+data exceed 4096 bytes
inline constexpr Code RegBadUserInn = 12;         // user taxpayer number invalid
inline constexpr Code RegBadRegNumber = 13;       // registration number invalid or changed
inline constexpr Code NoRight = 14;               // cashier lacks the right the command needs
inline constexpr Code RegNoModelData = 18;        // model data missing or invalid (registration)
inline constexpr Code NotRegistered = 23;         // not registered, or storage not in fiscal mode
inline constexpr Code ShiftOpen = 24;             // shift open where it must be closed
inline constexpr Code ShiftClosed = 25;           // shift closed where it must be open
inline constexpr Code LinePhonesEmpty = 33;
inline constexpr Code LineNoPrice = 34;
inline constexpr Code LineBadPrice = 35;
inline constexpr Code LineBadQuantity = 37;
inline constexpr Code LineNotAllowed = 38;
inline constexpr Code LineAgentMismatch = 39;
inline constexpr Code LineBadSupplierInn = 40;
inline constexpr Code LineNoSupplierData = 41;
inline constexpr Code LineMeasureUnitSet = 42;
inline constexpr Code LineBadVatRate = 43;
inline constexpr Code LineBadMarkingCode = 53;
inline constexpr Code FsFormatTooOld = 60;        // storage's format version too old for registration
inline constexpr Code FfdVersionNot4 = 61;        // requested format version is not 4
inline constexpr Code NoLastLine = 259;           // item data without a (suitable) last line
inline constexpr Code LinkNotOpen = 264;          // host port not open, or the queue refused
inline constexpr Code FrameCrc = 265;
inline constexpr Code NoHandler = 266;
inline constexpr Code FrameLength = 267;          // length not accepted or frame incomplete
inline constexpr Code NoModelData = 269;
inline constexpr Code NoAnswerYet = 273;          // initial value of the host link's last answer
inline constexpr Code CashierUnreadable = 273;    // cashier record cannot be read
inline constexpr Code BadCashier = 274;           // no such cashier, or wrong password
inline constexpr Code AuthTooShort = 275;
inline constexpr Code UnsupportedRecord = 276;    // unsupported record kind or setting number
inline constexpr Code CashierWriteFailed = 277;
inline constexpr Code SettingWriteFailed = 277;   // a setting could not be stored; the old value stays
inline constexpr Code BadData = 278;              // bad command data
inline constexpr Code TimeRejected = 279;         // earlier than the minimum valid time
inline constexpr Code ModelDataWritten = 280;
inline constexpr Code EepromUnavailable = 281;    // EEPROM/identity unavailable, no device id, cash save failed
inline constexpr Code FsDocumentOpen = 284;
inline constexpr Code NoOpenDocument = 285;
inline constexpr Code NotAReceipt = 286;
inline constexpr Code NotEnoughCash = 296;
inline constexpr Code LinkLost = 506;             // internal only, never sent
inline constexpr Code NoResult = 511;             // default result
inline constexpr Code PrinterNotReady = 976;
inline constexpr Code PaperEnd = 977;
inline constexpr Code BadBarcodeData = 1003;
inline constexpr Code NoFiscalWorker = 1281;
inline constexpr Code FsAnswerBase = 0x500;       // storage answer code c arrives as FsAnswerBase + c
inline constexpr Code FsNoDataBlock = 1283;
inline constexpr Code BadPayload = 1289;
inline constexpr Code LineFieldRule = 1304;
inline constexpr Code FsBadAnswer = 1533;
inline constexpr Code FsNoExchange = 1534;
inline constexpr Code FsUnknownAnswer = 1535;

// A short English description for tools and diagnostics ("" when unknown).
std::string_view describe(Code code);

}  // namespace rc
