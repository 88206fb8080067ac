#include "fiscal/fs_fiscal_worker.h"

#include "core/cash_status.h"
#include "core/shared_state.h"
#include "fs/fs_driver.h"

bool FsFiscalWorker::handles(std::uint16_t code) {
    return code < fiscalcmd::StorageRangeEnd || code == fiscalcmd::ShiftTimes ||
           code == fiscalcmd::CashStatus;
}

CoreApiResult FsFiscalWorker::handle(const CoreTransaction& t) {
    switch (t.code) {
    case fiscalcmd::CashStatus: return cashStatus();
    case fiscalcmd::ShiftTimes: return shiftTimes();
    default: break;
    }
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
    FsFullStatus st;
    if (const rc::Code r = fs->readStatus(st.statusBlock); r != rc::Ok && r != rc::FsBadAnswer)
        return CoreApiResult(r);
    if (const rc::Code r = fs->readShiftStatus(st.shiftStatus); r != rc::Ok && r != rc::FsBadAnswer)
        return CoreApiResult(r);
    if (!st.statusBlock || !st.shiftStatus) return CoreApiResult(rc::FsNoDataBlock);
    std::time_t open = 0, close = 0;
    fs->readShiftDocumentTimes(&st, open, close);
    Bytes out;
    le::put32(out, static_cast<std::uint32_t>(open));
    le::put32(out, static_cast<std::uint32_t>(close));
    return CoreApiResult(rc::Ok, 0, out);
}
