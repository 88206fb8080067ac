#pragma once
// The gateway's work: documents with exactly-once ids over the register's
// host line, their settlement after a lost answer, and the reads. The HTTP
// side (main.cpp) hands every request to one Gateway, which serves one at a
// time: it is the only user of its host line.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "gateway/config.h"
#include "gateway/ledger.h"
#include "hostclient/host_client.h"

namespace gateway {

// The gateway's own error codes: stable names clients can act on.
namespace err {
inline constexpr const char* kBadRequest = "bad_request";          // 400: malformed body, unknown or invalid field
inline constexpr const char* kUnknownCashier = "unknown_cashier";  // 400: no password for that cashier in the config
inline constexpr const char* kUnauthorized = "unauthorized";       // 401: bearer token missing or wrong
inline constexpr const char* kNotFound = "not_found";              // 404: no such id or path
inline constexpr const char* kIdConflict = "id_conflict";          // 409: the id was used with another body
inline constexpr const char* kRefused = "register_refused";        // 422: the register refused; nothing was made
inline constexpr const char* kNotMade = "not_made";                // 503: answer lost, settled as not made; send again
inline constexpr const char* kUnknown = "unknown";                 // 503: answer lost, not settled yet; retry the same id
inline constexpr const char* kUnsettled = "unsettled";             // 503: an earlier request is unknown; no new work
inline constexpr const char* kUnreachable = "register_unreachable";  // 503: nothing sent; the register does not answer
inline constexpr const char* kLedger = "ledger_failure";           // 500: the ledger cannot be written; nothing sent
inline constexpr const char* kInternal = "internal_error";         // 500: a fault of the gateway; ask for the id's state
}  // namespace err

struct Reply {
    int status = 200;
    nlohmann::json body;
};

struct Options {
    std::string port;
    int timeoutMs = hostclient::HostClient::kDefaultTimeoutMs;
    int settleWaitMs = 15000;  // how long a settlement waits for the register to come back
};

class Gateway {
public:
    Gateway(Options o, Config c, Ledger& ledger);

    // Settles what the ledger left unfinished; true when nothing is left.
    bool settleAll();

    // POST bodies; `kind` is one of receipt, shift_open, shift_close,
    // report, cash_in, cash_out.
    Reply document(const std::string& kind, const std::string& body);
    Reply request(const std::string& id);
    Reply state();
    Reply archive(std::int64_t from, int limit);
    Reply today();

private:
    struct Outcome;
    class LinkLost;

    hostclient::Answer exec(std::uint16_t code, const Bytes& data = {});
    bool reconnect(int budgetMs);
    // The storage's status (0x30) as the first read of an exchange; nothing
    // when the register cannot be reached within `budgetMs`.
    std::optional<hostclient::Answer> firstStatus(int budgetMs);
    Reply run(Record& r, const nlohmann::json& body);
    Reply settle(Record& r);
    Reply recorded(const Record& r) const;
    Reply fail(Record& r, const hostclient::Answer& a);
    std::optional<Bytes> loginFor(const nlohmann::json& body, int* cashier) const;

    Options opts_;
    Config cfg_;
    Ledger& ledger_;
    hostclient::HostClient link_;
    std::mutex mu_;
};

Reply errorReply(int status, const char* code, const std::string& message, const nlohmann::json& extra = {});

}  // namespace gateway
