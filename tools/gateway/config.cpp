#include "gateway/config.h"

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "config/cashiers.h"

namespace gateway {

namespace {
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;
}

std::optional<Bytes> Config::login(int cashier) const {
    const auto it = passwords.find(cashier);
    if (it == passwords.end()) return std::nullopt;
    Bytes b;
    le::put8(b, static_cast<std::uint8_t>(cashier));
    le::put32(b, it->second);
    return b;
}

Config loadConfig(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw ConfigError(file + ": cannot be read");
    if (!S_ISREG(st.st_mode)) throw ConfigError(file + ": not a regular file");
    if ((st.st_mode & kOthersBits) != 0)
        throw ConfigError(file + ": holds passwords but its mode lets others read it; chmod 600 " + file);
    std::ifstream in(file);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        throw ConfigError(file + ": not JSON: " + e.what());
    }
    if (!j.is_object()) throw ConfigError(file + ": must be a JSON object");
    Config c;
    for (const auto& [k, v] : j.items()) {
        if (k == "cashiers") {
            if (!v.is_object()) throw ConfigError(file + ": cashiers: an object of \"number\": \"password\"");
            for (const auto& [num, pw] : v.items()) {
                int n = 0;
                try {
                    n = std::stoi(num);
                } catch (const std::exception&) {
                    throw ConfigError(file + ": cashiers: \"" + num + "\" is not a cashier number");
                }
                if (!config::isCashierNumber(static_cast<unsigned>(n)) || std::to_string(n) != num)
                    throw ConfigError(file + ": cashiers: \"" + num + "\" is not a cashier number 1..20");
                const std::string p = pw.is_string() ? pw.get<std::string>() : "";
                if (p.empty() || p.size() > 10 || p.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoull(p) > 0xFFFFFFFFull)
                    throw ConfigError(file + ": cashiers." + num + ": the password must be a decimal 32-bit number as text");
                c.passwords[n] = static_cast<std::uint32_t>(std::stoull(p));
            }
        } else if (k == "default_cashier") {
            if (!v.is_number_integer()) throw ConfigError(file + ": default_cashier: a cashier number");
            c.defaultCashier = v.get<int>();
        } else if (k == "token") {
            if (!v.is_string() || v.get<std::string>().size() < 16)
                throw ConfigError(file + ": token: a text of at least 16 characters");
            c.token = v.get<std::string>();
        } else if (k == "print") {
            if (!v.is_boolean()) throw ConfigError(file + ": print: true or false");
            c.print = v.get<bool>();
        } else {
            throw ConfigError(file + ": unknown field " + k);
        }
    }
    if (c.defaultCashier && !c.passwords.count(*c.defaultCashier))
        throw ConfigError(file + ": default_cashier " + std::to_string(*c.defaultCashier) + " has no password in cashiers");
    return c;
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace gateway
