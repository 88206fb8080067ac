/*
 * Converts the cash record to and from a fixed 48-byte form, updates it in memory and moves it to
 * and from the EEPROM. cashIn, cashOut and newShift change only the object; storing it takes a
 * separate writeCashStatus. A small file names the shift the per-shift figures belong to, and
 * alignCashShift compares it with the storage's shift at start.
 */
#include "core/cash_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/durable_file.h"
#include "platform/platform.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The EEPROM's place and layout are the board's: the record is written in
// place and synced, every step checked.
bool writeRecord(BytesView bytes) {
    return platform::durable::writeInPlace(platform::paths().eeprom, CashStatusData::kEepromOffset, bytes);
}

}  // namespace

// The order here is the stored layout, which fromBytes reads by fixed offsets, so the two must
// change together. Each count and sum take 2 + 8 = 10 bytes: the pairs start at 0, 10, 20 and 30,
// the drawer at 40, and the end is 48.
Bytes CashStatusData::toBytes() const {
    Bytes b;
    b.reserve(kSize);
    le::put16(b, shiftCashInCount);
    le::put64(b, static_cast<std::uint64_t>(shiftCashInSum));
    le::put16(b, shiftCashOutCount);
    le::put64(b, static_cast<std::uint64_t>(shiftCashOutSum));
    le::put16(b, totalCashInCount);
    le::put64(b, static_cast<std::uint64_t>(totalCashInSum));
    le::put16(b, totalCashOutCount);
    le::put64(b, static_cast<std::uint64_t>(totalCashOutSum));
    le::put64(b, static_cast<std::uint64_t>(cashInDrawer));
    return b;
}

std::optional<CashStatusData> CashStatusData::fromBytes(BytesView b) {
    if (b.size() != kSize) return std::nullopt;
    CashStatusData c;
    // Without this test, erased bytes would decode to counts of 65535 and sums of -1.
    if (b.find_first_not_of('\xFF') == BytesView::npos) return c;
    c.shiftCashInCount = le::get16(b, 0);
    c.shiftCashInSum = static_cast<std::int64_t>(le::get64(b, 2));
    c.shiftCashOutCount = le::get16(b, 10);
    c.shiftCashOutSum = static_cast<std::int64_t>(le::get64(b, 12));
    c.totalCashInCount = le::get16(b, 20);
    c.totalCashInSum = static_cast<std::int64_t>(le::get64(b, 22));
    c.totalCashOutCount = le::get16(b, 30);
    c.totalCashOutSum = static_cast<std::int64_t>(le::get64(b, 32));
    c.cashInDrawer = static_cast<std::int64_t>(le::get64(b, 40));
    return c;
}

rc::Code CashStatusData::cashIn(std::int64_t amount) {
    std::int64_t shift = 0, total = 0, drawer = 0;
    // All three results go to locals first, so a refusal by the last check leaves every field
    // unchanged.
    if (!cash::add(shiftCashInSum, amount, shift) || !cash::add(totalCashInSum, amount, total) ||
        !cash::add(cashInDrawer, amount, drawer))
        return rc::BadData;
    ++shiftCashInCount;
    ++totalCashInCount;
    shiftCashInSum = shift;
    totalCashInSum = total;
    cashInDrawer = drawer;
    return rc::Ok;
}

rc::Code CashStatusData::cashOut(std::int64_t amount) {
    std::int64_t shift = 0, total = 0, drawer = 0;
    // The sums grow while the drawer falls: paying out 300 from a drawer of 1000 adds 300 to both
    // sums and leaves 700.
    if (!cash::add(shiftCashOutSum, amount, shift) || !cash::add(totalCashOutSum, amount, total) ||
        !cash::sub(cashInDrawer, amount, drawer))
        return rc::BadData;
    ++shiftCashOutCount;
    ++totalCashOutCount;
    shiftCashOutSum = shift;
    totalCashOutSum = total;
    cashInDrawer = drawer;
    return rc::Ok;
}

void CashStatusData::newShift() {
    shiftCashInCount = 0;
    shiftCashInSum = 0;
    shiftCashOutCount = 0;
    shiftCashOutSum = 0;
}

std::optional<CashStatusData> readCashStatus() {
    // A positioned read on a plain descriptor: this runs after every receipt,
    // and a stdio stream costs its buffer and two more system calls. Opened
    // for reading and writing, so that an EEPROM the register cannot write
    // is refused here as before.
    const int fd = ::open(platform::paths().eeprom.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Bytes b(CashStatusData::kSize, '\0');
    std::size_t got = 0;
    // pread may deliver less than asked, so each pass continues where the last one stopped: after
    // 30 bytes it asks for 18 more at offset 100. An interrupted call is repeated; end of file or
    // another error ends the loop, and the size check below refuses a partial record.
    while (got < b.size()) {
        const ssize_t n = ::pread(fd, b.data() + got, b.size() - got,
                                  static_cast<off_t>(CashStatusData::kEepromOffset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != b.size()) return std::nullopt;
    return CashStatusData::fromBytes(b);
}

bool writeCashStatus(const CashStatusData& c) { return writeRecord(c.toBytes()); }

// Zeros decode to the same empty record as erased 0xFF bytes.
bool clearCashStatus() { return writeRecord(Bytes(CashStatusData::kSize, '\0')); }

namespace {
constexpr std::string_view kCashShiftFile = "CASH_SHIFT";
constexpr std::size_t kCashShiftSize = 4;
std::string cashShiftPath() { return platform::paths().nvFile(kCashShiftFile); }
}  // namespace

std::optional<std::uint32_t> readCashShift() {
    File f(std::fopen(cashShiftPath().c_str(), "rb"));
    if (!f) return std::nullopt;
    Bytes b(kCashShiftSize, '\0');
    // A file shorter than four bytes counts as no stored shift, just like a missing one.
    if (std::fread(b.data(), 1, b.size(), f.get()) != b.size()) return std::nullopt;
    return le::get32(b, 0);
}

bool writeCashShift(std::uint32_t shift) {
    Bytes b;
    le::put32(b, shift);
    return platform::durable::replaceFile(cashShiftPath(), b);
}

bool alignCashShift(std::uint32_t storageShift) {
    const auto owner = readCashShift();
    if (owner && *owner == storageShift) return false;
    if (!owner) {
        (void)writeCashShift(storageShift);
        return false;
    }
    // Reached when the numbers differ, say 11 in the file and 12 in the storage. If the process
    // stops after the record is written but before 12 is, the next start finds 11 again and
    // repeats the reset, with the same zeros as the result.
    auto cash = readCashStatus();
    if (!cash) return false;
    cash->newShift();
    // The shift is tied only once the reset is stored: a failed write is
    // tried again at the next start.
    if (!writeCashStatus(*cash)) return false;
    (void)writeCashShift(storageShift);
    return true;
}
