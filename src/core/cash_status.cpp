#include "core/cash_status.h"

#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openEeprom() { return File(std::fopen(platform::paths().eeprom.c_str(), "r+b")); }

bool writeRecord(BytesView bytes) {
    File f = openEeprom();
    if (!f || std::fseek(f.get(), CashStatusData::kEepromOffset, SEEK_SET) != 0) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
    return std::fflush(f.get()) == 0;
}

}  // namespace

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
    File f = openEeprom();
    if (!f || std::fseek(f.get(), CashStatusData::kEepromOffset, SEEK_SET) != 0) return std::nullopt;
    Bytes b(CashStatusData::kSize, '\0');
    if (std::fread(b.data(), 1, b.size(), f.get()) != b.size()) return std::nullopt;
    return CashStatusData::fromBytes(b);
}

bool writeCashStatus(const CashStatusData& c) { return writeRecord(c.toBytes()); }

bool clearCashStatus() { return writeRecord(Bytes(CashStatusData::kSize, '\0')); }
