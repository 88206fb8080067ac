#include "config/auth.h"

#include "config/build_settings.h"

namespace config {

Cashier makeServiceCashier(std::uint32_t password) {
    Cashier c;
    c.number = kFirstCashier;
    c.rights = rights::CashierRecords | rights::Reports | rights::Settings;
    c.password = password;
    c.name = "SERVICE";
    c.login = "SERVICE";
    c.passwordText = std::to_string(password);
    return c;
}

AuthResult authenticate(BytesView data) {
    AuthResult r;
    if (data.size() >= kAuthPrefixSize) r.payload = Bytes(data.substr(kAuthPrefixSize));
    if (data.size() < kAuthPrefixSize) {
        r.code = rc::AuthTooShort;
        return r;
    }
    const unsigned number = le::get8(data, 0);
    const std::uint32_t password = le::get32(data, 1);
    if (!isCashierNumber(number) && number != kServiceCashierSelector) {
        r.code = rc::AuthTooShort;
        return r;
    }
    if (auto c = findCashier(number, password)) {
        r.code = rc::Ok;
        r.cashier = std::move(*c);
    } else if (number == kServiceCashierSelector && password == servicePassword()) {
        r.code = rc::Ok;
        r.cashier = makeServiceCashier(password);
    } else {
        r.code = rc::BadCashier;
    }
    return r;
}

}  // namespace config
