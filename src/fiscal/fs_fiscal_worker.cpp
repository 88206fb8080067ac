/*
 * Answers one fiscal command per call to handle, which routes it by code to a routine of the
 * register's own or to the plain storage exchange. Routines that act for a cashier authenticate
 * the host data first, test the cashier's rights and parse only the payload that authentication
 * returns. Document text is rendered by document or ticket objects and sent through printText,
 * while SharedState supplies the registration and storage status for headings. A failing step
 * usually ends the routine, and its code becomes the answer.
 */
#include "fiscal/fs_fiscal_worker.h"

#include <cstdio>

#include "config/auth.h"
#include "config/cashiers.h"
#include "base/text_utils.h"
#include "core/cash_status.h"
#include "base/cp866.h"
#include "core/shared_state.h"
#include "fiscal/base_doc.h"
#include "fiscal/reg_docs.h"
#include "fiscal/report_docs.h"
#include "fiscal/shift_docs.h"
#include "fs/fs_driver.h"
#include "platform/platform.h"
#include "print/printer.h"

using namespace cp866::literals;

namespace {

constexpr std::size_t kFdNumberSize = 4;
// Offsets count from the start of the authenticated payload. Commands 64 and 65 carry a four-byte
// document number and then an optional print byte, hence 4.
constexpr std::size_t kArchivePrintByteAt = 4;
constexpr std::size_t kRegPrintByteAt = 0;
constexpr std::size_t kRegNumberAt = 1;
// Command 262 has no print byte, so its registration number comes first, where command 67 has it
// at offset 1.
constexpr std::size_t kCopyRegNumberAt = 0;
constexpr std::size_t kAmountSize = 8;
// Either of the two low bits asks for printing: 0x02 prints, 0x04 does not.
constexpr std::uint8_t kPrintBits = 0x3;
constexpr std::uint32_t kNoteFont = 2;
constexpr std::string_view kNoteTimeFormat = "%d.%m.%Y %H:%M";

// One shared bit is enough, so a caller that passes two rights accepts a cashier with either.
bool hasRight(const config::Cashier& c, std::uint32_t anyOf) { return (c.rights & anyOf) != 0; }

Bytes joined(std::string_view label, BytesView value) {
    Bytes b(label);
    b.push_back(' ');
    b.append(value);
    return b;
}

}  // namespace

bool FsFiscalWorker::handles(std::uint16_t code) {
    return code < fiscalcmd::StorageRangeEnd || code == fiscalcmd::ShiftTimes ||
           code == fiscalcmd::CopyDocument || code == fiscalcmd::CopyRegistration ||
           code == fiscalcmd::CashStatus || code == fiscalcmd::CashIn || code == fiscalcmd::CashOut;
}

CoreApiResult FsFiscalWorker::handle(const CoreTransaction& t) {
    switch (t.code) {
    case fiscalcmd::ArchiveDocument:
    case fiscalcmd::OfdTicket:
    case fiscalcmd::RegistrationResult: return archiveRead(t);
    case fiscalcmd::ShiftTimes: return shiftTimes();
    case fiscalcmd::CopyDocument: return copyDocument(t);
    case fiscalcmd::CopyRegistration: return copyRegistration(t);
    case fiscalcmd::CashStatus: return cashStatus();
    case fiscalcmd::CashIn:
    case fiscalcmd::CashOut: return cashInOut(t);
    default: break;
    }
    // Only the storage's own codes reach the storage: the low byte of a
    // register code above them (0x106 would be the storage's cancel) never
    // goes out.
    if (t.code < fiscalcmd::StorageRangeEnd) return passthrough(t);
    return CoreApiResult(rc::NoFiscalWorker);
}

CoreApiResult FsFiscalWorker::passthrough(const CoreTransaction& t, std::uint32_t answerMs) {
    if (!fs) return CoreApiResult(rc::FsNoExchange);
    const FsReq req(static_cast<std::uint8_t>(t.code & 0xFF), t.data);
    FsRep rep;
    const rc::Code code = fs->exec(req, rep, FsTimeouts{answerMs, kPassthroughExtraMs});
    return CoreApiResult(code, t.id, rep.data);
}

CoreApiResult FsFiscalWorker::cashStatus() {
    CashStatusData cash;
    if (const rc::Code r = refreshCashStatus(&cash)) return CoreApiResult(r);
    return CoreApiResult(rc::Ok, 0, cash.toBytes());
}

CoreApiResult FsFiscalWorker::shiftTimes() {
    if (!fs) return CoreApiResult(rc::FsNoExchange);
    // A bad answer does not stop the routine: it goes on to the test of both blocks below, which
    // answers FsNoDataBlock if one is still absent.
    FsFullStatus st;
    if (const rc::Code r = fs->readStatus(st.statusBlock); r != rc::Ok && r != rc::FsBadAnswer)
        return CoreApiResult(r);
    if (const rc::Code r = fs->readShiftStatus(st.shiftStatus); r != rc::Ok && r != rc::FsBadAnswer)
        return CoreApiResult(r);
    if (!st.statusBlock || !st.shiftStatus) return CoreApiResult(rc::FsNoDataBlock);
    // Both start at 0, so a time left unset goes out as 0 and the answer keeps its eight bytes.
    std::time_t open = 0, close = 0;
    fs->readShiftDocumentTimes(&st, open, close);
    Bytes out;
    le::put32(out, static_cast<std::uint32_t>(open));
    le::put32(out, static_cast<std::uint32_t>(close));
    return CoreApiResult(rc::Ok, 0, out);
}

// ---- printing ----

rc::Code FsFiscalWorker::printText(BytesView text) {
    // Empty text counts as printed even without a printer, so an absent piece of a document is no
    // error.
    if (text.empty()) return rc::Ok;
    if (!printer || !printer->isOpen()) return rc::PrinterNotReady;
    return printer->printText(text);
}

// Calls finish even when the text failed, but reports the text's code in preference to that of
// finish. The printer is tested again because printText returns Ok for empty text without looking
// at it.
rc::Code FsFiscalWorker::printAndFinish(BytesView text) {
    const rc::Code r = printText(text);
    if (!printer || !printer->isOpen()) return rc::PrinterNotReady;
    const rc::Code f = printer->finish();
    return r != rc::Ok ? r : f;
}

std::vector<Bytes> FsFiscalWorker::archiveHeaderLines() {
    const auto reg = SharedState::regData();
    const auto status = SharedState::fsStatus();
    if (!reg || !status) return {};
    std::vector<Bytes> lines{reg->userName, reg->settlementAddress};
    if (!reg->settlementPlace.empty()) lines.push_back(joined("МЕСТО РАСЧЕТОВ"_cp866, reg->settlementPlace));
    lines.push_back(joined("ЗН ККТ"_cp866, reg->serialNumber));
    lines.push_back(joined("РН ККТ"_cp866, reg->regNumber));
    lines.push_back(joined("ФН"_cp866, status->fsNumberText()));
    lines.push_back(joined("ИНН"_cp866, reg->userInn));
    return lines;
}

// ---- archive reads: 64, 65, 67 ----

CoreApiResult FsFiscalWorker::archiveRead(const CoreTransaction& t) {
    const config::AuthResult auth = config::authenticate(t.data);
    if (auth.code != rc::Ok) return CoreApiResult(auth.code);
    if (!hasRight(auth.cashier, config::rights::Reports)) return CoreApiResult(rc::NoRight);
    const BytesView payload(auth.payload);
    if (!fs) return CoreApiResult(rc::FsNoExchange);
    const FsTimeouts limits{kArchiveAnswerMs, kArchiveExtraMs};
    const std::uint8_t command = static_cast<std::uint8_t>(t.code);

    // What to forward, and whether to print instead.
    Bytes request;
    bool print = false;
    // For command 67 the print byte leads and everything after it is the request: payload 01 03
    // prints and asks for 03. The print byte alone gives an empty request.
    if (t.code == fiscalcmd::RegistrationResult) {
        if (payload.empty()) return CoreApiResult(rc::BadPayload);
        request.assign(payload.substr(kRegNumberAt));
        print = (le::get8(payload, kRegPrintByteAt) & kPrintBits) != 0;
    } else {
        if (payload.size() < kFdNumberSize) return CoreApiResult(rc::BadPayload);
        // Only the number is forwarded; the print byte is for the register. Payload 2A 00 00 00 01
        // means document 42, printed. With four bytes the size test below fails first, so nothing
        // is read at offset 4.
        request.assign(payload.substr(0, kFdNumberSize));
        print = payload.size() > kFdNumberSize && (le::get8(payload, kArchivePrintByteAt) & kPrintBits) != 0;
    }
    if (!print) {
        FsRep rep;
        const rc::Code r = fs->exec(FsReq(command, request), rep, limits);
        return CoreApiResult(r, t.id, rep.data);
    }

    rc::Code printerCode = rc::Ok;
    if (!checkPrinter(printerCode)) return CoreApiResult(printerCode);
    if (t.code != fiscalcmd::RegistrationResult && le::get32(request, 0) == 0)
        return CoreApiResult(rc::BadDocumentNumber);
    // The storage's own read of the latest registration carries no number.
    if (t.code == fiscalcmd::RegistrationResult && !request.empty() && le::get8(request, 0) == 0) request.clear();

    FsRep rep;
    if (const rc::Code r = fs->exec(FsReq(command, request), rep, limits)) return CoreApiResult(r, t.id, rep.data);
    Bytes text;
    if (t.code == fiscalcmd::OfdTicket) {
        FsArchiveOfdTicket ticket;
        if (!FsArchiveOfdTicket::decode(rep.data, ticket)) return CoreApiResult(rc::FsUnknownAnswer, t.id, rep.data);
        text = renderTicket(ticket, archiveHeaderLines());
    } else {
        const FsArchiveDocument doc = t.code == fiscalcmd::ArchiveDocument
                                          ? makeArchiveDocument(rep.data, archiveHeaderLines())
                                          : makeRegistrationDocument(rep.data, archiveHeaderLines());
        if (!doc) return CoreApiResult(rc::FsUnknownAnswer, t.id, rep.data);
        if (doc->ticketReceived) {
            // A ticket the storage cannot give leaves the copy without it.
            FsArchiveOfdTicket ticket;
            if (fs->readOfdTicket(doc->documentNumber, ticket) == rc::Ok) doc->attachTicket(ticket);
        }
        text = doc->render();
    }
    // The host gets the storage's data whatever the print result, so a printer fault does not cost
    // it the answer.
    return CoreApiResult(printAndFinish(text), t.id, rep.data);
}

// ---- copies: 261, 262 ----

std::shared_ptr<BaseDoc> FsFiscalWorker::makeCopyDocument(std::uint16_t docType) {
    // A type without a case gives null, which printCopy turns into FsUnknownAnswer. printCopy
    // calls this virtually, so an override can add types.
    switch (docType) {
    case doctype::Registration: return std::make_shared<RegDoc>();
    case doctype::ReRegistration: return std::make_shared<ReRegDoc>();
    case doctype::ShiftOpen: return std::make_shared<CycleOpenDoc>();
    case doctype::ShiftClose: return std::make_shared<CycleCloseDoc>();
    case doctype::FsClose: return std::make_shared<FsCloseDoc>();
    case doctype::CalcReport: return std::make_shared<CalcReportDoc>();
    default: return nullptr;
    }
}

// Rebuilds the document from its stored tags and prints it piece by piece. It uses fs without a
// test, so callers check it first, as copyDocument and copyRegistration do.
rc::Code FsFiscalWorker::printCopy(std::uint32_t fdNumber) {
    std::uint16_t type = 0;
    TlvList tlvs;
    if (const rc::Code r = fs->readDocumentTlv(fdNumber, type, tlvs)) return r;
    const std::shared_ptr<BaseDoc> doc = makeCopyDocument(type);
    if (!doc) return rc::FsUnknownAnswer;
    doc->fillFromTlvs(tlvs, false);
    doc->markCopy();
    doc->setProgressive(false);
    doc->setPrint(true);
    if (textutil::trim(doc->fsNumber).empty())
        if (const auto status = SharedState::fsStatus()) doc->fsNumber = status->fsNumberText();
    const auto reg = SharedState::regData();
    if (dynamic_cast<BaseWorkDoc*>(doc.get())) doc->setRegData(reg.get(), false);
    const bool strictForms = reg && (reg->usageFlags & usage::StrictForms) != 0;

    rc::Code r = printText(doc->header());
    if (r == rc::Ok && doc->isReceipt()) r = printText(doc->linesText());
    if (r == rc::Ok) r = printText(doc->body());
    if (r == rc::Ok) r = printText(doctext::render(doc->counterBlocks(strictForms)));
    if (r == rc::Ok) r = printText(doc->footer());
    if (r != rc::Ok) return r;
    // If every piece was empty, no call above has tested the printer, hence this test before
    // finish.
    if (!printer || !printer->isOpen()) return rc::PrinterNotReady;
    return printer->finish();
}

CoreApiResult FsFiscalWorker::copyDocument(const CoreTransaction& t) {
    const config::AuthResult auth = config::authenticate(t.data);
    if (auth.code != rc::Ok) return CoreApiResult(auth.code);
    if (!hasRight(auth.cashier, config::rights::Reports)) return CoreApiResult(rc::NoRight);
    if (auth.payload.size() < kFdNumberSize) return CoreApiResult(rc::BadPayload);
    // Checked before the storage is read, so a copy that cannot be printed costs no exchange.
    rc::Code printerCode = rc::Ok;
    if (!checkPrinter(printerCode)) return CoreApiResult(printerCode);
    const std::uint32_t fd = le::get32(auth.payload, 0);
    if (fd == 0) return CoreApiResult(rc::BadDocumentNumber);
    if (!fs) return CoreApiResult(rc::FsNoExchange);
    return CoreApiResult(printCopy(fd));
}

CoreApiResult FsFiscalWorker::copyRegistration(const CoreTransaction& t) {
    const config::AuthResult auth = config::authenticate(t.data);
    if (auth.code != rc::Ok) return CoreApiResult(auth.code);
    if (!hasRight(auth.cashier, config::rights::Reports)) return CoreApiResult(rc::NoRight);
    if (!fs) return CoreApiResult(rc::FsNoExchange);
    // An empty payload is allowed and reads as number 0.
    const std::uint8_t regNumber = auth.payload.size() > kCopyRegNumberAt ? le::get8(auth.payload, kCopyRegNumberAt) : 0;
    FsArchiveDocument result;
    if (const rc::Code r = fs->readRegistrationReport(regNumber, result)) return CoreApiResult(r);

    // The limit is one second short of 30 days (30 * 86400 = 2592000), so a report exactly 30 days
    // old already takes this branch. The subtraction is signed, so a report dated after the
    // register's clock gives a negative age and counts as recent.
    if (static_cast<std::int64_t>(platform::now()) - static_cast<std::int64_t>(result->dateTime) >
        kRecentRegistrationSeconds) {
        // An old registration: its parameters are read back tag by tag into
        // a registration document, which is not printed.
        FsArchiveDocument again;
        TlvList tlvs;
        if (const rc::Code r = fs->readRegParameters(regNumber, again, tlvs)) return CoreApiResult(r);
        const std::shared_ptr<BaseDoc> doc =
            makeCopyDocument(again->docType == doctype::Registration ? doctype::Registration : doctype::ReRegistration);
        doc->fillFromTlvs(tlvs, false);
        return CoreApiResult(rc::FsUnknownAnswer);
    }
    rc::Code printerCode = rc::Ok;
    if (!checkPrinter(printerCode)) return CoreApiResult(printerCode);
    // printCopy works by document number, so the number comes from the report, not from the host's
    // registration number.
    return CoreApiResult(printCopy(result->documentNumber));
}

// ---- cash in and out: 419, 420 ----

CoreApiResult FsFiscalWorker::cashInOut(const CoreTransaction& t) {
    const bool in = t.code == fiscalcmd::CashIn;
    const config::AuthResult auth = config::authenticate(t.data);
    if (auth.code != rc::Ok) return CoreApiResult(auth.code);
    if (!hasRight(auth.cashier, config::rights::ShiftOpen | config::rights::ShiftClose))
        return CoreApiResult(rc::NoRight);
    if (auth.payload.size() != kAmountSize) return CoreApiResult(rc::BadPayload);
    // An amount with its top bit set turns negative: eight bytes FF become -1 and fail the next
    // test, as zero does.
    const auto amount = static_cast<std::int64_t>(le::get64(auth.payload, 0));
    if (amount <= 0) return CoreApiResult(rc::BadPayload);

    CashStatusData cash;
    if (const rc::Code r = refreshCashStatus(&cash)) return CoreApiResult(r);
    // Paying out the whole drawer is allowed: with 500 in it, 500 passes and 501 is refused.
    if (!in && amount > cash.cashInDrawer) return CoreApiResult(rc::NotEnoughCash);
    std::optional<FsShiftStatus> shift;
    if (const rc::Code r = fs->readShiftStatus(shift)) return CoreApiResult(r);
    if (!shift->shiftOpen) return CoreApiResult(rc::ShiftClosed);

    if (const rc::Code r = in ? cash.cashIn(amount) : cash.cashOut(amount)) return CoreApiResult(r);
    if (!writeCashStatus(cash)) return CoreApiResult(rc::EepromUnavailable);
    // Starts as the record just written and is refreshed for the balance on the note. The
    // refresh's code is not used because the cash operation is already stored.
    CashStatusData after = cash;
    (void)refreshCashStatus(&after);

    // Without registration data or storage status the heading is empty, and the note starts with
    // the name of the operation.
    std::vector<Bytes> lines = archiveHeaderLines();
    lines.emplace_back(in ? "ВНЕСЕНИЕ"_cp866 : "ВЫПЛАТА"_cp866);
    // Sixteen bytes hold any 32-bit number: -2147483648 takes eleven characters and a terminator.
    char shiftText[16];
    std::snprintf(shiftText, sizeof shiftText, "%d", shift->shiftNumber);
    lines.push_back(docstyle::columns(joined("СМЕНА"_cp866, shiftText),
                                      textutil::formatLocalTime(platform::now(), kNoteTimeFormat)));
    lines.push_back(docstyle::columns("СУММА"_cp866, formatAmount(Amount::money(amount))));
    lines.push_back(docstyle::columns("НАЛИЧНОСТЬ В КАССЕ"_cp866, formatAmount(Amount::money(after.cashInDrawer))));
    const PrintBuffer note(std::move(lines), docstyle::make(kNoteFont, docstyle::kCentre));
    (void)printText(note.render(true));
    // Ok even when the note did not print: the record is already stored, and a host that repeated
    // the command would move the amount twice.
    return CoreApiResult(rc::Ok);
}
