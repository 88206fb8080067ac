#pragma once
// The three records that travel through the transaction queue between the
// host-link thread and the core loop.

#include <cstdint>

#include "base/bytes.h"
#include "base/result_codes.h"

// One host request.
struct CoreTransaction {
    std::uint16_t code = 0;
    std::uint32_t id = 0;  // 0 until ensureId gives one
    Bytes data;

    CoreTransaction() = default;
    CoreTransaction(std::uint16_t c, std::uint32_t i, Bytes d) : code(c), id(i), data(std::move(d)) {}

    // Fills id and data from the frame payload bytes after the command code:
    // with fewer than 4 bytes id and data stay as they are; otherwise id is
    // the first 4 bytes (little-endian) and data the rest.
    void parsePayload(BytesView afterCode);

    // Codes that go to the fiscal worker factory: everything below 0x100 and
    // the fiscal codes above it.
    bool isFiscal() const;

    // Gives a transaction with id 0 a generated id (CRC-32 over a marker, the
    // current time, the data and two rand() bytes); a non-zero id is kept.
    void ensureId();
};

// The answer to one transaction. A default result has code 511 (no result).
struct CoreApiResult {
    rc::Code code = rc::NoResult;
    std::uint32_t id = 0;
    Bytes data;

    CoreApiResult() = default;
    explicit CoreApiResult(rc::Code c) : code(c) {}
    CoreApiResult(rc::Code c, std::uint32_t i, Bytes d = {}) : code(c), id(i), data(std::move(d)) {}

    bool ok() const { return code == rc::Ok; }
};

// An intermediate message for a running transaction.
struct CoreApiNotification {
    std::uint32_t code = 0;
    std::uint32_t id = 0;
    Bytes data;
};
