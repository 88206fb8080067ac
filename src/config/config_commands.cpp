#include "config/config_commands.h"

#include "config/auth.h"
#include "config/cashiers.h"
#include "config/settings.h"
#include "platform/platform.h"

namespace config {
namespace {

constexpr std::size_t kTimeSize = 4;

// The first byte of the payload after the prefix names the record kind.
struct KindedPayload {
    bool present = false;
    std::uint8_t kind = 0;
    Bytes rest;
};

KindedPayload splitKind(const Bytes& payload) {
    KindedPayload k;
    if (payload.empty()) return k;
    k.present = true;
    k.kind = le::get8(payload, 0);
    k.rest = payload.substr(1);
    return k;
}

bool kindKnown(const KindedPayload& k) {
    return k.present && k.kind >= kRecordKindCashier && k.kind <= kRecordKindLast;
}

std::uint32_t rightForKind(const KindedPayload& k) {
    return k.present && k.kind == kRecordKindCashier ? rights::CashierRecords : rights::OtherRecords;
}

}  // namespace

Answer readCashierCommand(BytesView data) {
    const AuthResult auth = authenticate(data);
    const KindedPayload k = splitKind(auth.payload);
    // Without authentication there are no rights: this command answers a
    // failed login as a missing right.
    if (!auth.has(rightForKind(k))) return {rc::NoRight, {}};
    if (!kindKnown(k)) return {rc::UnsupportedRecord, {}};
    if (k.rest.empty()) return {rc::AuthTooShort, {}};
    if (k.kind != kRecordKindCashier) return {rc::UnsupportedRecord, {}};
    const unsigned number = le::get8(k.rest, 0);
    auto c = readCashierRecord(number);
    if (!c) return {rc::CashierUnreadable, {}};
    // A password never leaves the register: whoever may read records would
    // otherwise read the administrator's. The fields stay, zeroed.
    c->password = 0;
    c->passwordText.clear();
    return {rc::Ok, encodeCashier(*c)};
}

Answer writeCashierCommand(BytesView data) {
    const AuthResult auth = authenticate(data);
    const KindedPayload k = splitKind(auth.payload);
    // Every answer of this command echoes the payload (after the kind byte).
    const Bytes& echo = k.present ? k.rest : auth.payload;
    if (!auth.ok()) return {auth.code, echo};
    // An unknown kind fails while the kind byte is read, before any right
    // is looked at.
    if (!kindKnown(k)) return {rc::UnsupportedRecord, echo};
    if (!auth.has(rightForKind(k))) return {rc::NoRight, echo};
    if (k.kind != kRecordKindCashier) return {rc::UnsupportedRecord, echo};
    auto rec = decodeCashier(k.rest);
    if (!rec || !isCashierNumber(rec->number)) return {rc::BadData, echo};
    if (rec->number == kAdminCashier) {
        // Only the administrator rewrites the administrator, who always keeps
        // every right; blank name or password mean "keep mine".
        if (auth.cashier.number != kAdminCashier) return {rc::NoRight, echo};
        if (rec->name.empty()) rec->name = auth.cashier.name;
        if (rec->password == 0) {
            rec->password = auth.cashier.password;
            // A text given with the record is kept as it came; without one
            // the record would be incomplete and refused below.
            if (rec->passwordText.empty()) rec->passwordText = auth.cashier.passwordText;
        }
        rec->rights = rights::All;
        // Only cashier 20 can write record 20: an incomplete record would lock
        // the administrator out for good.
        if (!rec->complete()) return {rc::BadData, echo};
    }
    if (!writeCashier(*rec)) return {rc::CashierWriteFailed, echo};
    return {rc::Ok, echo};
}

Answer readClockCommand(BytesView) {
    Bytes b;
    le::put32(b, static_cast<std::uint32_t>(platform::now()));
    return {rc::Ok, b};
}

Answer setClockCommand(BytesView data, const ClockControl& clock) {
    const AuthResult auth = authenticate(data);
    if (!auth.ok()) return {auth.code, {}};
    if (!auth.has(rights::Settings)) return {rc::NoRight, {}};
    if (auth.payload.size() != kTimeSize) return {rc::BadData, {}};
    const auto t = static_cast<std::time_t>(le::get32(auth.payload, 0));
    if (!clock.isValid || !clock.isValid(t)) return {rc::TimeRejected, {}};
    if (!clock.set || !clock.set(t)) return {rc::SettingWriteFailed, {}};
    return {rc::Ok, auth.payload};
}

Answer readFrSettingCommand(BytesView data) {
    const AuthResult auth = authenticate(data);
    if (!auth.ok()) return {auth.code, {}};
    if (auth.payload.empty()) return {rc::BadData, {}};
    auto v = getFrSetting(le::get8(auth.payload, 0));
    if (!v) return {rc::UnsupportedRecord, {}};
    return {rc::Ok, *v};
}

Answer writeFrSettingCommand(BytesView data) {
    const AuthResult auth = authenticate(data);
    if (!auth.ok()) return {auth.code, {}};
    if (!auth.has(rights::Settings)) return {rc::NoRight, {}};
    if (auth.payload.size() < 2) return {rc::BadData, {}};
    return {setFrSetting(le::get8(auth.payload, 0), BytesView(auth.payload).substr(1)), {}};
}

Answer readPrinterSettingCommand(BytesView data) {
    const AuthResult auth = authenticate(data);
    if (!auth.ok()) return {auth.code, {}};
    if (auth.payload.empty()) return {rc::BadData, {}};
    auto v = getPrinterSetting(le::get8(auth.payload, 0));
    if (!v) return {rc::UnsupportedRecord, {}};
    return {rc::Ok, *v};
}

Answer writePrinterSettingCommand(BytesView data) {
    const AuthResult auth = authenticate(data);
    if (!auth.ok()) return {auth.code, {}};
    if (!auth.has(rights::Settings)) return {rc::NoRight, {}};
    if (auth.payload.size() < 2) return {rc::BadData, {}};
    return {setPrinterSetting(le::get8(auth.payload, 0), BytesView(auth.payload).substr(1)), {}};
}

bool runConfigCommand(std::uint16_t code, BytesView data, const ClockControl& clock, Answer& out) {
    switch (code) {
        case cmd::ReadCashier: out = readCashierCommand(data); return true;
        case cmd::WriteCashier: out = writeCashierCommand(data); return true;
        case cmd::ReadClock: out = readClockCommand(data); return true;
        case cmd::SetClock: out = setClockCommand(data, clock); return true;
        case cmd::ReadFrSetting: out = readFrSettingCommand(data); return true;
        case cmd::WriteFrSetting: out = writeFrSettingCommand(data); return true;
        case cmd::ReadPrinterSetting: out = readPrinterSettingCommand(data); return true;
        case cmd::WritePrinterSetting: out = writePrinterSettingCommand(data); return true;
        default: return false;
    }
}

}  // namespace config
