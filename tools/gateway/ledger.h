#pragma once
// The gateway's ledger: one row per client id, written (WAL, synchronous
// FULL) before the first byte of its document goes to the register and
// again when its outcome is known. The states:
//
//   sending   recorded, the register may have the document or not
//   unknown   an answer was lost and the register cannot tell yet
//   not_made  settled: the register has no such document; the same id may be sent again
//   refused   the register refused it; nothing was made
//   done      made; `outcome` holds its numbers
//
// sending and unknown are unfinished: the gateway settles them before it
// takes new work.

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gateway {

namespace state {
inline constexpr const char* kSending = "sending";
inline constexpr const char* kUnknown = "unknown";
inline constexpr const char* kNotMade = "not_made";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kDone = "done";
}  // namespace state

class LedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Record {
    std::string id;
    std::string kind;      // receipt, shift_open, shift_close, report, cash_in, cash_out
    std::string body;      // the request as canonical JSON
    std::string state;
    std::int64_t fdBefore = -1;     // the storage's last FD before the begin
    std::int64_t countBefore = -1;  // cash in or out: the shift's count before
    std::optional<std::int64_t> fd;
    nlohmann::json outcome = nlohmann::json::object();  // numbers or the error
    std::string created;   // UTC, ISO 8601
    std::string updated;

    bool unfinished() const { return state == state::kSending || state == state::kUnknown; }
    nlohmann::json toJson() const;
};

class Ledger {
public:
    explicit Ledger(const std::string& path);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    std::optional<Record> find(const std::string& id);
    // Writes the record (inserting or updating by id) and syncs it to disk.
    void put(Record& r);
    std::vector<Record> unfinished();
    // The latest records first.
    std::vector<Record> recent(int limit);
    std::optional<Record> byFd(std::int64_t fd);

private:
    std::vector<Record> query(const std::string& where, const std::string& arg, const std::string& tail = "");
    sqlite3* db_ = nullptr;
    std::mutex mu_;
};

std::string utcNow();

}  // namespace gateway
