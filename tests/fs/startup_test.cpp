/*
 * Runs a CoreWorker against a scripted storage and checks what its start-up, refresh and dispatch
 * calls return and leave in SharedState. A test first scripts the answers, with storage() for a
 * complete set and later answer() or on() calls to replace single commands, then builds the worker
 * and usually calls startUp(). Requests travel over a pseudo-terminal to the script, and the
 * results are read back from SharedState, from the EEPROM record or from the list of requests the
 * device saw. SharedState outlives a test, so it has to be reset around each one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/build_time.h"
#include "core/cash_status.h"
#include "app/core_worker.h"
#include "core/shared_state.h"
#include "app/fiscal_worker_factory.h"
#include "codec/inn_checks.h"
#include "codec/reg_data.h"
#include "fs/fs_driver.h"
#include "fs/storage_fixture.h"

using namespace std::string_literals;
using fstest::PtyDevice;

namespace {

// Twenty characters including the leading zeros, which must survive the trip: registration() sends
// this value and the start-up test expects it back unchanged.
const std::string kSerial = "00000000381001234567";

// Appends the low 48 bits, least significant byte first. For 100000 kopecks (0x0186A0) the bytes
// are A0 86 01 00 00 00.
void putAmount(Bytes& b, std::uint64_t kopecks) {
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<char>((kopecks >> (8 * i)) & 0xFF));
}

// A 0x36 answer whose only non-zero sums are the cash of the four operations.
Bytes counters(std::uint64_t income, std::uint64_t incomeReturn, std::uint64_t expense,
               std::uint64_t expenseReturn) {
    Bytes b(6, '\0');
    for (std::uint64_t cash : {income, incomeReturn, expense, expenseReturn}) {
        // The operation count is 1 even where the cash is 0, so a test with all sums at zero still
        // sends non-zero counts.
        le::put32(b, 1);
        putAmount(b, cash);  // total
        putAmount(b, cash);  // cash
        for (int i = 0; i < 10; ++i) putAmount(b, 0);
    }
    // The blocks end at 6 + 4 * (4 + 12 * 6) = 310 bytes. The remaining 44 are zeros and bring the
    // answer to the 354 bytes that the fixture's default 0x36 answer has too.
    b.resize(354, '\0');
    return b;
}

class StartUp : public fstest::StorageFixture {
protected:
    // The base SetUp must run first: it installs the sandbox platform, and freshEeprom() asks that
    // platform for the path it writes to.
    void SetUp() override {
        StorageFixture::SetUp();
        SharedState::reset();
        freshEeprom();
    }
    void TearDown() override { SharedState::reset(); }

    // Registration parameters of a registered register.
    void registration() {
        // Replaces the fixture's 0x44 handler, which answers with the serial number whatever tag
        // is asked for. Call it after storage(), which would otherwise put that handler back.
        on(0x44, [](const FsReq& r) {
            // The wanted tag is the last two bytes of the request, low byte first; the byte at the
            // front is the registration number.
            const std::uint16_t t = le::get16(r.data, r.data.size() - 2);
            switch (t) {
            case tag::kUserName: return PtyDevice::reply(0, Tlv(t, "LLC Roga").serialize());
            // Padded with two spaces to twelve characters. The reader has to trim them, as the
            // test expects the ten digits alone; the registration number below has four such
            // spaces.
            case tag::kUserInn: return PtyDevice::reply(0, Tlv(t, "7707083893  ").serialize());
            case tag::kSerialNumber: return PtyDevice::reply(0, Tlv(t, kSerial).serialize());
            case tag::kRegNumber: return PtyDevice::reply(0, Tlv(t, "0000000001012345    ").serialize());
            // Tags without a scripted value get an error answer, and the four known ones must
            // still reach the shared registration data.
            default: return PtyDevice::reply(0x08);
            }
        });
    }
};

}  // namespace

// A storage not yet fiscalised: start-up must read its status without error, skip the registration
// and leave the default registration and cash data.
TEST_F(StartUp, StorageInPhaseOne) {
    storage(1, 0, 0);
    answer(0x36, counters(0, 0, 0, 0));
    CoreWorker w;
    w.startUp();
    const auto st = SharedState::fsStatus();
    ASSERT_TRUE(st && st->statusBlock);
    EXPECT_EQ(st->statusBlock->phase, 1);
    EXPECT_EQ(st->lastReadError, 0);
    EXPECT_FALSE(st->isFiscalMode());
    // No registration read without fiscal mode.
    for (std::uint8_t c : codesSent()) EXPECT_NE(c, 0x44);
    EXPECT_EQ(SharedState::regData()->regNumber, "");
    ASSERT_TRUE(SharedState::cashStatus());
    EXPECT_EQ(*SharedState::cashStatus(), CashStatusData{});
}

TEST_F(StartUp, FiscalStorageGivesRegistrationAndCash) {
    storage(3, 12, fstest::localTime(2026, 3, 1, 10, 0));
    registration();
    // The fixture has no entry for 0xBA and would refuse it, so labelsExchangeStatus needs this
    // answer to be filled.
    answer(0xBA, std::string(13, '\x02'));
    // Storage totals: 1000.00 in, 100.00 back, 200.00 out, 50.00 back; the
    // drawer had 30.00 put in and 10.00 taken out by hand.
    answer(0x36, counters(100000, 10000, 20000, 5000));

    CoreWorker w;
    w.startUp();
    const auto st = SharedState::fsStatus();
    ASSERT_TRUE(st->isFiscalMode());
    EXPECT_TRUE(st->labelsExchangeStatus);
    EXPECT_EQ(st->registerSerial, kSerial);
    const auto reg = SharedState::regData();
    EXPECT_EQ(reg->userName, "LLC Roga");
    EXPECT_EQ(reg->userInn, "7707083893");
    EXPECT_EQ(reg->regNumber, "0000000001012345");
    // Registration number 1: the count of registrations done.
    for (const FsReq& r : dev.requests())
        if (r.code == 0x44) {
            // Matches the scripted 0x32 answer, which ends in 1 for a phase above 2.
            EXPECT_EQ(r.data[0], '\x01');
        }
    ASSERT_TRUE(SharedState::cashStatus());
    // Income less its returns, less expense, plus expense returns: 100000 - 10000 - 20000 + 5000 =
    // 75000.
    EXPECT_EQ(SharedState::cashStatus()->cashInDrawer, 75000);

    // The start-up check of the identity wipes an EEPROM without one, so the
    // hand-kept record is written afterwards.
    CashStatusData manual;
    manual.cashIn(3000);
    manual.cashOut(1000);
    ASSERT_TRUE(writeCashStatus(manual));
    ASSERT_EQ(w.refreshCashStatus(), rc::Ok);
    EXPECT_EQ(SharedState::cashStatus()->cashInDrawer, 75000 + 3000 - 1000);
    // The shared status carries the hand-kept sums beside the computed drawer, while the record in
    // the EEPROM holds the hand-kept part alone.
    EXPECT_EQ(SharedState::cashStatus()->totalCashInSum, 3000);
    // The EEPROM record itself is not rewritten.
    EXPECT_EQ(readCashStatus(), manual);
}

TEST_F(StartUp, OpenShiftAddsTheShiftCounters) {
    storage(3);
    fstest::StatusAnswer open;
    open.shiftOpen = 1;
    open.lastDocumentTime = fstest::localTime(2026, 3, 1, 10, 0);
    open.lastDocumentNumber = 12;
    // Must follow storage(), which scripts a 0x30 answer of its own; the later handler for a code
    // wins.
    answer(0x30, open.bytes());
    on(0x36, [](const FsReq& r) {
        // The request is one byte naming the kind of counters. The two kinds get different sums,
        // so 12000 proves that both were read: using one of them twice would give 20000 or 4000.
        return PtyDevice::reply(0, r.data == "\x01"s ? counters(10000, 0, 0, 0) : counters(2000, 0, 0, 0));
    });
    CoreWorker w;
    w.startUp();
    EXPECT_EQ(SharedState::cashStatus()->cashInDrawer, 12000);
}

// 1000 in the storage less 5000 taken out by hand would be -4000. The refresh stops at 0 and still
// reports success.
TEST_F(StartUp, DrawerNeverGoesNegative) {
    storage(3);
    answer(0x36, counters(1000, 0, 0, 0));
    CoreWorker w;
    w.startUp();
    CashStatusData manual;
    manual.cashOut(5000);
    ASSERT_TRUE(writeCashStatus(manual));
    ASSERT_EQ(w.refreshCashStatus(), rc::Ok);
    EXPECT_EQ(SharedState::cashStatus()->cashInDrawer, 0);
}

TEST_F(StartUp, FailedRegistrationReadKeepsTheDefault) {
    storage(3);
    // Refuses every 0x44, so both the registration data and the serial number in the full status
    // are hit. Answer 0x03 shows up as 0x503, the storage's answer added to a base of 0x500.
    on(0x44, [](const FsReq&) { return PtyDevice::reply(0x03); });
    CoreWorker w;
    w.startUp();
    EXPECT_EQ(SharedState::regData()->userName, "");
    // The serial-number step failed too, so the next read refreshes everything.
    EXPECT_TRUE(SharedState::fsStatus()->isFiscalMode());
    EXPECT_EQ(SharedState::fsStatus()->lastReadError, 0x503);
}

TEST_F(StartUp, ClockEarlierThanTheLastDocumentIsSetToIt) {
    // A month after the build, so that setting the clock merely to the build time would not pass
    // the lower bound below.
    const std::time_t lastDoc = buildTime() + 86400 * 30;
    storage(3, 12, lastDoc);
    platform::current().setClock(fstest::localTime(2024, 1, 1));
    CoreWorker w;
    w.startUp();
    EXPECT_GE(platform::now(), lastDoc - 60);  // minutes only; a minute of slack for the encoding
    // The upper bound allows an hour for a slow run while still ruling out a clock set to some
    // much later time.
    EXPECT_LT(platform::now(), lastDoc + 3600);
}

TEST_F(StartUp, ClockBeforeTheBuildIsSetToTheBuildWithoutFiscalMode) {
    // Phase 1 with document number 0 and time 0 gives no usable document date, which leaves the
    // build time as the lower limit for the clock.
    storage(1, 0, 0);
    platform::current().setClock(fstest::localTime(2024, 1, 1));
    CoreWorker w;
    w.startUp();
    EXPECT_GE(platform::now(), buildTime());
    EXPECT_LT(platform::now(), buildTime() + 3600);
    EXPECT_TRUE(w.clockIsValid(platform::now()));
    // The build time is the edge of the valid range: one second earlier is refused.
    EXPECT_FALSE(w.clockIsValid(buildTime() - 1));
}

// Uses no fixture, so it installs its own sandbox, in which no storage port has been linked.
// Everything shared must then hold its defaults, with the read error telling why.
TEST(StartUpNoStorage, DefaultsEverywhereAndTheClockUntouched) {
    testsupport::TempDir tmp;
    platform::install(platform::makeSandboxPlatform(tmp.str()));
    SharedState::reset();
    // A day before the build would be corrected if a storage answered, as in the test above.
    // Without one the clock has to stay where it is.
    const std::time_t early = buildTime() - 86400;
    platform::current().setClock(early);
    CoreWorker w;
    w.startUp();
    const auto st = SharedState::fsStatus();
    EXPECT_FALSE(st->statusBlock);
    EXPECT_EQ(st->lastReadError, rc::FsNoExchange);
    EXPECT_EQ(SharedState::regData()->regNumber, "");
    EXPECT_EQ(*SharedState::cashStatus(), CashStatusData{});
    EXPECT_LT(platform::now(), buildTime());
    EXPECT_FALSE(w.fs->isPortOpen());
    // There is no TearDown here to do this for the next test.
    SharedState::reset();
}

// Adds nothing to StartUp; it gives these tests a suite name of their own.
class WorkerStatus : public StartUp {};

TEST_F(WorkerStatus, RefreshesStoreIntoTheSharedStatus) {
    storage(3);
    CoreWorker w;
    w.startUp();
    std::optional<FsStatusBlock> block;
    fstest::StatusAnswer s;
    s.lastDocumentNumber = 13;
    s.lastDocumentTime = fstest::localTime(2026, 3, 2, 9, 0);
    s.shiftOpen = 1;
    answer(0x30, s.bytes());
    ASSERT_EQ(w.refreshFsStatus(block), rc::Ok);
    EXPECT_EQ(block->lastDocumentNumber, 13u);
    EXPECT_EQ(SharedState::fsStatus()->statusBlock->lastDocumentNumber, 13u);

    // An undecodable answer changes nothing.
    answer(0x30, s.bytes().substr(1));
    EXPECT_EQ(w.refreshFsStatus(block), rc::FsBadAnswer);
    EXPECT_FALSE(block);
    EXPECT_EQ(SharedState::fsStatus()->statusBlock->lastDocumentNumber, 13u);

    std::optional<FsShiftStatus> shift;
    // Open flag 1, then shift number 4 and receipt count 2, both low byte first.
    answer(0x10, "\x01\x04\x00\x02\x00"s);
    // Shift 4 is open with 2 receipts: the opening report is found at 13 - 2.
    on(0x40, [](const FsReq& r) {
        const std::uint32_t n = le::get32(r.data, 0);
        Bytes b;
        // Document 11 is the opening report (type 2) and every other number a receipt (type 3), so
        // a search that stops at the wrong document is noticed.
        le::put8(b, n == 11 ? 2 : 3);
        le::put8(b, 0);
        // The document number becomes the minute, which lets the expected 8:11 identify document
        // 11 as the source of the time.
        b += encodeFsDateTime(fstest::localTime(2026, 3, 2, 8, static_cast<int>(n)));
        le::put32(b, n);
        le::put32(b, 1);
        b.resize(2 + (n == 11 ? 15 : 19), '\0');
        return PtyDevice::reply(0, b);
    });
    FsFullStatus cleared = *SharedState::fsStatus();
    // Forgets the opening time, so that the value checked below must come from this refresh and
    // not from start-up.
    cleared.shiftOpenTime = 0;
    SharedState::setFsStatus(cleared);
    ASSERT_EQ(w.refreshShiftStatus(true, shift), rc::Ok);
    EXPECT_EQ(shift->shiftNumber, 4);
    const auto st = SharedState::fsStatus();
    EXPECT_EQ(st->shiftStatus->shiftNumber, 4);
    EXPECT_EQ(st->shiftOpenTime, fstest::localTime(2026, 3, 2, 8, 11));
    EXPECT_EQ(st->shiftCloseTime, 0);
}

TEST_F(WorkerStatus, RefreshesReplaceTheSharedStatusAndNeverChangeAReadersCopy) {
    storage(3);
    CoreWorker w;
    w.startUp();
    // Keeps hold of the status from start-up. The refreshes below must publish a new object and
    // leave this one as it was.
    const auto reader = SharedState::fsStatus();  // held as the host-link thread would
    ASSERT_TRUE(reader->statusBlock);
    const std::uint32_t lastBefore = reader->statusBlock->lastDocumentNumber;
    const auto shiftBefore = reader->shiftStatus;

    fstest::StatusAnswer s;
    // Start-up saw document 12, so the new answer carries 17 and the two states cannot be
    // confused.
    s.lastDocumentNumber = lastBefore + 5;
    s.lastDocumentTime = fstest::localTime(2026, 3, 2, 9, 0);
    answer(0x30, s.bytes());
    std::optional<FsStatusBlock> block;
    ASSERT_EQ(w.refreshFsStatus(block), rc::Ok);
    // A closed shift 9 without receipts, where start-up was told of shift 3.
    answer(0x10, "\x00\x09\x00\x00\x00"s);
    std::optional<FsShiftStatus> shift;
    ASSERT_EQ(w.refreshShiftStatus(false, shift), rc::Ok);

    EXPECT_EQ(reader->statusBlock->lastDocumentNumber, lastBefore);
    EXPECT_EQ(reader->shiftStatus.has_value(), shiftBefore.has_value());
    if (shiftBefore) {
        EXPECT_EQ(reader->shiftStatus->shiftNumber, shiftBefore->shiftNumber);
    }
    const auto now = SharedState::fsStatus();
    EXPECT_NE(now, reader);
    EXPECT_EQ(now->statusBlock->lastDocumentNumber, lastBefore + 5);
    EXPECT_EQ(now->shiftStatus->shiftNumber, 9);
}

// Sums whose combination with the storage's 75000 leaves the 64-bit range must give an error, not
// a wrapped total.
TEST_F(WorkerStatus, DamagedCashRecordIsRefusedNotWrapped) {
    storage(3);
    answer(0x36, counters(75000, 0, 0, 0));
    CoreWorker w;
    w.startUp();
    const auto before = SharedState::cashStatus();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* what;
        std::int64_t in, out;
    } cases[] = {
        {"cash in near the top", kMax - 10, 0},
        {"cash out near the bottom", 0, kMin + 10},
        {"cash out at the bottom", 0, kMin},
    };
    for (const auto& c : cases) {
        CashStatusData damaged;
        // Set directly, since these values stand for a damaged record. For cash in, kMax - 10 +
        // 75000 overflows; for cash out, subtracting a number near kMin does, and kMin itself has
        // no positive counterpart.
        damaged.totalCashInSum = c.in;
        damaged.totalCashOutSum = c.out;
        ASSERT_TRUE(writeCashStatus(damaged));
        EXPECT_EQ(w.refreshCashStatus(), rc::EepromUnavailable) << c.what;
        EXPECT_EQ(SharedState::cashStatus(), before) << c.what;
    }
}

TEST_F(WorkerStatus, NothingWithoutAnOpenPortOrEeprom) {
    testsupport::TempDir other;
    // Replaces the fixture's platform, so the worker looks for its port in an empty sandbox
    // although the scripted device is still running.
    platform::install(platform::makeSandboxPlatform(other.str()));
    CoreWorker w;  // its storage port does not exist
    std::optional<FsStatusBlock> block;
    std::optional<FsShiftStatus> shift;
    EXPECT_EQ(w.refreshFsStatus(block), rc::FsNoExchange);
    EXPECT_EQ(w.refreshShiftStatus(false, shift), rc::FsNoExchange);
    EXPECT_EQ(w.refreshCashStatus(), rc::FsNoExchange);
    // Starts at 0 so that the check below proves checkPrinter() wrote the code.
    rc::Code code = 0;
    EXPECT_FALSE(w.checkPrinter(code));
    EXPECT_EQ(code, rc::PrinterNotReady);
}

TEST_F(WorkerStatus, CashStatusNeedsTheEeprom) {
    storage(3);
    CoreWorker w;
    w.startUp();
    const auto before = SharedState::cashStatus();
    std::filesystem::remove(platform::paths().eeprom);
    EXPECT_EQ(w.refreshCashStatus(), rc::EepromUnavailable);
    EXPECT_EQ(SharedState::cashStatus(), before);
    // With the EEPROM back, the next failure can come from the storage alone: answer 0x02 becomes
    // 0x502.
    freshEeprom();
    answer(0x36, "", 0x02);
    EXPECT_EQ(w.refreshCashStatus(), 0x502);
    EXPECT_EQ(SharedState::cashStatus(), before);
}

class Passthrough : public StartUp {};

TEST_F(Passthrough, StorageCodesGoThroughUnchanged) {
    storage(3);
    answer(0x31, fstest::kFsNumber);
    CoreWorker w;
    // startUp() has not run, so the single request counted below is the dispatched one, with its
    // code and data untouched.
    const CoreApiResult r = w.dispatch(CoreTransaction(0x31, 77, "host data"));
    EXPECT_EQ(r.code, rc::Ok);
    EXPECT_EQ(r.data, fstest::kFsNumber);
    ASSERT_EQ(dev.requestCount(), 1u);
    EXPECT_EQ(dev.requests()[0].code, 0x31);
    EXPECT_EQ(dev.requests()[0].data, "host data");

    // The high bit is not part of the error number: 0x82 becomes 0x502, just as 0x02 does. The
    // data sent with an error still reaches the host.
    answer(0x31, "why", 0x82);
    const CoreApiResult e = w.dispatch(CoreTransaction(0x31, 78, ""));
    EXPECT_EQ(e.code, 0x502);
    EXPECT_EQ(e.data, "why");

    // A request the storage would never take is refused without sending.
    const CoreApiResult bad = w.dispatch(CoreTransaction(0x3B, 79, "1234"));
    EXPECT_EQ(bad.code, rc::FsNoExchange);
    EXPECT_EQ(dev.requestCount(), 2u);
    EXPECT_EQ(w.dispatch(CoreTransaction(0x02, 80, "")).code, rc::FsNoExchange);
}

TEST_F(Passthrough, OwnCodesOfTheRegister) {
    storage(3);
    answer(0x36, counters(5000, 0, 0, 0));
    CoreWorker w;
    // Before start-up the port is still closed.
    EXPECT_EQ(w.dispatch(CoreTransaction(0x1A2, 1, "")).code, rc::FsNoExchange);
    w.startUp();
    const CoreApiResult cash = w.dispatch(CoreTransaction(0x1A2, 1, ""));
    ASSERT_EQ(cash.code, rc::Ok);
    ASSERT_EQ(cash.data.size(), 48u);
    // The drawer sum is the last eight of the 48 bytes, low byte first.
    EXPECT_EQ(le::get64(cash.data, 40), 5000u);
    EXPECT_EQ(SharedState::cashStatus()->cashInDrawer, 5000);

    // Shift times: shift 3 closed, no documents found to date it.
    on(0x40, [](const FsReq&) { return PtyDevice::reply(0x08); });
    const CoreApiResult times = w.dispatch(CoreTransaction(0x100, 2, ""));
    EXPECT_EQ(times.code, rc::Ok);
    EXPECT_EQ(times.data, Bytes(8, '\0'));
    // A single byte is too short for a shift status, so the request fails instead of returning
    // zero times.
    answer(0x10, "\x00"s);
    EXPECT_EQ(w.dispatch(CoreTransaction(0x100, 3, "")).code, rc::FsNoDataBlock);

    // Copies and cash in name a cashier: without the prefix they go no further.
    const std::size_t sent = dev.requestCount();
    EXPECT_EQ(w.dispatch(CoreTransaction(0x105, 4, "")).code, rc::AuthTooShort);
    EXPECT_EQ(w.dispatch(CoreTransaction(0x1A3, 5, "")).code, rc::AuthTooShort);
    EXPECT_EQ(dev.requestCount(), sent);
}
