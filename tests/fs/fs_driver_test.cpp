/*
 * Runs the storage driver against a scripted device and checks both the bytes it sends and what it
 * makes of the answers. A test sets the answer for a command code, calls the driver and then looks
 * at the result code, the decoded values and the recorded requests. Most cases centre on three
 * things: how answer codes and damaged frames become driver codes, when output values are cleared,
 * and which reads a compound operation performs and in what order. The compound ones are the
 * backward document search, the shift times and the full storage information.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>

#include "core/shared_state.h"
#include "codec/reg_data.h"
#include "codec/tlv_tags.h"
#include "fs/fs_answers.h"
#include "fs/fs_driver.h"
#include "base/hex_dump.h"
#include "fs/pty_device.h"
#include "fs/storage_fixture.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using namespace std::string_literals;
using fstest::PtyDevice;
using fstest::StatusAnswer;

namespace {

Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}

class DriverOnPty : public fstest::StorageFixture {
protected:
    // The base fixture is set up first, so the driver is created on the environment that it
    // prepares.
    void SetUp() override {
        StorageFixture::SetUp();
        driver = std::make_unique<FsDriver>();
    }
    void fiscalStorage() { storage(); }

    std::unique_ptr<FsDriver> driver;
};

}  // namespace

// With the port closed, every listed operation gives the same code and leaves a trace in
// lastError, whichever output it was meant to fill.
TEST(FsDriverNoDevice, EveryOperationAnswers1534) {
    testsupport::TempDir tmp;
    // The sandbox platform goes in before the driver is created, and no scripted device is set up
    // in this test.
    platform::install(platform::makeSandboxPlatform(tmp.str()));
    FsDriver d;
    std::optional<FsStatusBlock> st;
    std::optional<FsShiftStatus> sh;
    std::string text;
    bool flag = true;
    FsCountersAnswer counters;
    RegData reg;
    std::uint16_t type = 0;
    TlvList list;
    const std::function<rc::Code()> ops[] = {
        [&] { return d.readStatus(st); },
        [&] { return d.readShiftStatus(sh); },
        [&] { return d.readFsNumber(text); },
        [&] { return d.readVersion(text, flag); },
        [&] { return d.readCounters(1, counters); },
        [&] { return d.readRegParameters(1, reg); },
        [&] { return d.readDocumentTlv(5, type, list); },
        [&] { return d.beginReceipt(platform::now()); },
        [&] { return d.cancelDocument(); },
    };
    for (const auto& op : ops) {
        EXPECT_EQ(op(), rc::FsNoExchange);
        const std::string tail = "PORT IS NOT OPEN in exec";
        // Without this check the subtraction below could wrap round and substr would throw instead
        // of giving a readable failure.
        ASSERT_GE(d.lastError().size(), tail.size());
        EXPECT_EQ(d.lastError().substr(d.lastError().size() - tail.size()), tail);
        EXPECT_EQ(d.lastError().substr(0, 3), "IN:");
    }
    EXPECT_FALSE(d.isPortOpen());

    // The pointer is empty on purpose: readFsInfo has to create the status itself and record the
    // error in it even though its first read fails.
    auto status = std::shared_ptr<FsFullStatus>();
    std::string err;
    EXPECT_EQ(d.readFsInfo(status, 0, 0, err), rc::FsNoExchange);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastReadError, rc::FsNoExchange);
    EXPECT_EQ(err, "fs number reading error 1534\n");
}

// An answer code becomes 0x500 plus the code, a damaged frame becomes FsBadAnswer and silence
// becomes FsNoExchange. Of the cases here, only silence leaves text in lastError.
TEST_F(DriverOnPty, ExecMapsTransportAndAnswerErrors) {
    FsRep rep;
    answer(0x31, "x", 0x0F);
    EXPECT_EQ(driver->exec(FsReq(0x31), rep, {500}), rc::FsUnknownAnswer);
    answer(0x31, "x", 0x85);
    // The result for 0x85 is the same as it would be for 5: 0x500 + 0x05.
    EXPECT_EQ(driver->exec(FsReq(0x31), rep, {500}), 0x505);
    EXPECT_EQ(driver->lastError(), "");
    on(0x31, [](const FsReq&) {
        Bytes f = PtyDevice::reply(0, "abc");
        // The byte is changed after the frame has been built, so the driver receives a complete
        // but damaged frame.
        f[4] = 'X';
        return f;
    });
    EXPECT_EQ(driver->exec(FsReq(0x31), rep, {500}), rc::FsBadAnswer);
    // An empty reply stands for a device that stays silent.
    on(0x31, [](const FsReq&) { return Bytes(); });
    EXPECT_EQ(driver->exec(FsReq(0x31), rep, {100}), rc::FsNoExchange);
    EXPECT_EQ(driver->lastError(),
              "IN:\n" + hexDump(FsReq(0x31).toFrame()) + "\nAPI EXEC ERROR\nPORT IS OPENEDNOT DONE\nOUT\n");
    // A request that carries data also has its size written to the error text.
    EXPECT_EQ(driver->exec(FsReq(0x11, "1234"), rep, {100}), rc::FsNoExchange);
    EXPECT_NE(driver->lastError().find("REQ DATA SIZE = 4"), std::string::npos);
    // A failed exchange does not close the port, so the next call can use it.
    EXPECT_TRUE(driver->isPortOpen());
}

// Each case pairs a raw answer with the read that decodes it. The wrong sizes differ from the
// right ones by a byte or so, because these reads check exact lengths.
TEST_F(DriverOnPty, SmallReadsDecodeAndRejectWrongSizes) {
    std::string text;
    bool flag = false;
    std::array<std::uint8_t, 2> versions{9, 9};
    int days = 5;
    struct Case {
        const char* name;
        std::uint8_t code;
        Bytes reply;
        std::function<rc::Code()> op;
        rc::Code expected;
    } cases[] = {
        {"number", 0x31, fstest::kFsNumber, [&] { return driver->readFsNumber(text); }, rc::Ok},
        {"number 15", 0x31, "999907890000123", [&] { return driver->readFsNumber(text); }, rc::FsBadAnswer},
        {"version", 0x33, "v\0w"s + std::string(13, ' ') + "\x02", [&] { return driver->readVersion(text, flag); }, rc::Ok},
        {"version 16", 0x33, std::string(16, 'v'), [&] { return driver->readVersion(text, flag); }, rc::FsBadAnswer},
        {"versions", 0x3A, "\x02\x04"s, [&] { return driver->readFormatVersions(versions); }, rc::Ok},
        {"versions 3", 0x3A, "\x02\x04\x04"s, [&] { return driver->readFormatVersions(versions); }, rc::FsBadAnswer},
        {"days", 0x3B, "\x2C\x01"s, [&] { return driver->readRemainingDays(platform::now(), days); }, rc::Ok},
        {"days 1", 0x3B, "\x2C"s, [&] { return driver->readRemainingDays(platform::now(), days); }, rc::FsBadAnswer},
        {"release 47", 0x3F, std::string(47, 'r'), [&] { return driver->readReleaseText(text); }, rc::FsBadAnswer},
    };
    // Only the result codes are compared here. The outputs are shared by all the cases, so their
    // values are checked below, after fresh reads.
    for (const auto& c : cases) {
        answer(c.code, c.reply);
        EXPECT_EQ(c.op(), c.expected) << c.name;
    }
    // The last good answer of each kind.
    answer(0x31, fstest::kFsNumber);
    ASSERT_EQ(driver->readFsNumber(text), rc::Ok);
    EXPECT_EQ(text, fstest::kFsNumber);
    // The version answer is 17 bytes: 16 of text and one flag byte. Four characters and twelve
    // blanks make up the text here.
    answer(0x33, "v\0w\0"s + std::string(12, ' ') + "\x02");
    ASSERT_EQ(driver->readVersion(text, flag), rc::Ok);
    EXPECT_EQ(text, "v w\0"s + std::string(12, ' '));  // first NUL made a blank
    EXPECT_TRUE(flag);
    answer(0x3A, "\x02\x04"s);
    ASSERT_EQ(driver->readFormatVersions(versions), rc::Ok);
    // The two bytes are not both passed through: the first, 2, is reported as 0, while the second
    // stays 4.
    EXPECT_EQ(versions, (std::array<std::uint8_t, 2>{0, 4}));
    answer(0x3B, "\x2C\x01"s);
    ASSERT_EQ(driver->readRemainingDays(platform::now(), days), rc::Ok);
    // The count is two bytes, lowest first: 2C 01 is 0x012C = 300.
    EXPECT_EQ(days, 300);
    answer(0x3B, "\x2C"s);
    driver->readRemainingDays(platform::now(), days);
    // A failed read gives -1 and does not keep the 300 of the read before.
    EXPECT_EQ(days, -1);
    // Remaining days are asked for the given moment.
    const std::time_t t = fstest::localTime(2026, 4, 5, 6, 7);
    // The scripted answer is still the short one; only the request matters here.
    driver->readRemainingDays(t, days);
    EXPECT_EQ(dev.requests().back().data, encodeFsDateTime(t));
}

// Checks for each read which sizes and contents are refused, and that a failed status read leaves
// no old block behind.
TEST_F(DriverOnPty, StatusReadsUseTheRecordDecoders) {
    std::optional<FsStatusBlock> st;
    // A full status answer is 5 + 5 + 16 + 4 = 30 bytes, so this one is a single byte short.
    answer(0x30, StatusAnswer{}.bytes().substr(0, 29));
    EXPECT_EQ(driver->readStatus(st), rc::FsBadAnswer);
    StatusAnswer phase2;
    // The length is right here; the phase value alone makes the block unacceptable.
    phase2.phase = 2;
    answer(0x30, phase2.bytes());
    EXPECT_EQ(driver->readStatus(st), rc::FsBadAnswer);
    EXPECT_FALSE(st);
    answer(0x30, StatusAnswer{}.bytes());
    EXPECT_EQ(driver->readStatus(st), rc::Ok);
    EXPECT_TRUE(st);
    answer(0x30, "", 0x02);
    EXPECT_EQ(driver->readStatus(st), 0x502);
    // The block was filled by the good read just above, so this shows that an error clears it.
    EXPECT_FALSE(st);

    std::optional<FsLabelsExchangeStatus> labels;
    answer(0xBA, std::string(12, '\0'));
    // A wrong length of this answer is reported as FsUnknownAnswer, unlike the status and the
    // counters, which give FsBadAnswer.
    EXPECT_EQ(driver->readLabelsExchangeStatus(labels), rc::FsUnknownAnswer);
    answer(0xBA, std::string(13, '\0'));
    EXPECT_EQ(driver->readLabelsExchangeStatus(labels), rc::Ok);

    FsCountersAnswer counters;
    answer(0x36, std::string(353, '\0'));
    EXPECT_EQ(driver->readCounters(1, counters), rc::FsBadAnswer);
    answer(0x36, std::string(354, '\0'));
    EXPECT_EQ(driver->readCounters(0, counters), rc::Ok);
    // The argument is sent as one data byte even when it is 0.
    EXPECT_EQ(dev.requests().back().data, "\x00"s);
}

TEST_F(DriverOnPty, DocumentBeginsCarryTheDateTime) {
    const std::time_t t = fstest::localTime(2026, 5, 6, 7, 8);
    answer(0x11, "");
    answer(0x15, "");
    EXPECT_EQ(driver->beginShiftOpen(t), rc::Ok);
    EXPECT_EQ(driver->beginReceipt(t), rc::Ok);
    // No answer is set for this command in the test, and the call comes back as 0x501. The request
    // is recorded all the same.
    EXPECT_EQ(driver->beginShiftClose(t), 0x501);
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].data, encodeFsDateTime(t));
    EXPECT_EQ(reqs[2].code, 0x13);

    FsRep rep;
    answer(0xA2, "");
    EXPECT_EQ(driver->beginRegistration(2, rep), rc::Ok);
    // The first byte is the argument; the driver adds the second one itself.
    EXPECT_EQ(dev.requests().back().data, "\x02\x04"s);
    on(0xA2, [](const FsReq&) {
        Bytes f = PtyDevice::reply(0);
        // Flipping one bit of the last byte is enough to have the frame refused.
        f.back() = static_cast<char>(f.back() ^ 1);
        return f;
    });
    EXPECT_EQ(driver->beginRegistration(0, rep), rc::FsBadAnswer);
    // The reply gets a code of its own for a bad frame: 0x500 + 0xFD = 1533, the value of
    // FsBadAnswer.
    EXPECT_EQ(rep.code, 0xFD);

    std::uint16_t check = 7;
    // The answer carries an error code and data together. The check result, 34 12 read as 0x1234,
    // must be delivered although the call returns the error.
    answer(0xB7, "\x34\x12\x00"s, 0x0B);
    EXPECT_EQ(driver->sendMarkingCode(1, "tlv", check), 0x50B);
    EXPECT_EQ(check, 0x1234);
    EXPECT_EQ(dev.requests().back().data, "\x01tlv"s);
    answer(0xB7, "\x34"s, 0x0B);
    EXPECT_EQ(driver->sendMarkingCode(1, "tlv", check), 0x50B);
    // One byte is too short for the 16-bit value, so the output becomes 0 and does not keep
    // 0x1234.
    EXPECT_EQ(check, 0);
}

// Code 0x08 for a tag means that the storage has no such value, and the read carries on with the
// next tag. Any other error ends it.
TEST_F(DriverOnPty, RegParametersSkipMissingTags) {
    on(0x44, [](const FsReq& r) {
        // The tag is the last two bytes of the request, so this works both with and without the
        // registration number in front.
        const std::uint16_t t = le::get16(r.data, r.data.size() - 2);
        if (t == tag::kUserName) return PtyDevice::reply(0, Tlv(t, " LLC Roga ").serialize());
        if (t == tag::kRegNumber) return PtyDevice::reply(0, Tlv(t, "0000000001012345    ").serialize());
        return PtyDevice::reply(0x08);
    });
    RegData reg;
    // A leftover value: the storage has no record for it, so the read has to empty the field.
    reg.ofdName = "stale";
    ASSERT_EQ(driver->readRegParameters(2, reg), rc::Ok);
    // The blanks around the stored values are removed on the way into RegData.
    EXPECT_EQ(reg.userName, "LLC Roga");
    EXPECT_EQ(reg.regNumber, "0000000001012345");
    EXPECT_EQ(reg.ofdName, "");
    const auto reqs = dev.requests();
    // Each tag in the list is asked for exactly once, including those that the storage lacks.
    ASSERT_EQ(reqs.size(), FsDriver::kRegParameterTags.size());
    EXPECT_EQ(reqs[0].data, "\x02\xE9\x03"s);  // registration 2, tag 1001
    EXPECT_EQ(le::get16(reqs.back().data, 1), 1157);

    // Registration 0 is the latest: no number byte.
    Tlv one;
    driver->readRegParameter(0, tag::kUserName, one);
    // 18 04 is tag 1048, and nothing comes before it.
    EXPECT_EQ(dev.requests().back().data, "\x18\x04"s);
    // The single read returns the value as stored; the blanks are cut only when the whole set is
    // read.
    EXPECT_EQ(one.value, " LLC Roga ");

    // Any other error stops the read.
    on(0x44, [](const FsReq&) { return PtyDevice::reply(0x02); });
    EXPECT_EQ(driver->readRegParameters(0, reg), 0x502);
    answer(0x44, "\x58\x04\x05\x00ab");  // truncated record
    EXPECT_EQ(driver->readRegParameter(0, tag::kUserName, one), rc::FsBadAnswer);
}

// The type comes from 0x45, then 0x46 is repeated until it answers 0x08. That last answer may
// still carry a record, which belongs to the document.
TEST_F(DriverOnPty, DocumentTlvReadsBlocksUntilNoData) {
    const Tlv a(tag::kUserName, "LLC");
    const Tlv b(tag::kDocNumber, le32(7));
    answer(0x45, "\x03\x00"s);
    // Counted on the device's thread, reset on this one.
    std::atomic<int> block = 0;
    on(0x46, [&](const FsReq&) {
        const int n = ++block;
        if (n == 1) return PtyDevice::reply(0, a.serialize());
        // The end code arrives together with data: if the loop stopped on the code before looking
        // at the data, the second record would be lost.
        if (n == 2) return PtyDevice::reply(0x08, b.serialize());
        return PtyDevice::reply(0x08);
    });
    std::uint16_t type = 0;
    TlvList list;
    ASSERT_EQ(driver->readDocumentTlv(9, type, list), rc::Ok);
    EXPECT_EQ(type, 3);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], b);
    EXPECT_EQ(dev.requests()[0].data, le32(9));

    block = 0;
    on(0x46, [&](const FsReq&) {
        return ++block == 1 ? PtyDevice::reply(0, a.serialize()) : PtyDevice::reply(0x02);
    });
    EXPECT_EQ(driver->readDocumentTlv(9, type, list), 0x502);
    // The type and the first block had been read, but a failure part way through returns neither.
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(list.empty());

    answer(0x45, "", 0x08);
    EXPECT_EQ(driver->readDocumentTlv(9, type, list), 0x508);
}

namespace {

// Archive answer of 0x40: type, flag, then the fields of the kind.
Bytes archived(std::uint8_t type, std::time_t t, std::uint32_t number, std::size_t size) {
    // The fields after the type and flag take 5 + 4 + 4 = 13 bytes. The size counts from there, so
    // 19 adds six zero bytes and 15 adds two; the tests use 19 for receipts and 15 for shift
    // reports.
    Bytes b;
    le::put8(b, type);
    le::put8(b, 1);
    b += encodeFsDateTime(t);
    le::put32(b, number);
    le::put32(b, 0xABCDEF);
    b.resize(2 + size, '\0');
    return b;
}

}  // namespace

// The search starts at the given number and goes down one document at a time until the type
// matches. A search that finds nothing gives 0x508, the same code as a missing document.
TEST_F(DriverOnPty, FindDocumentBackwards) {
    fiscalStorage();
    FsFullStatus st;
    StatusAnswer s;
    // This is the upper limit for the search: a start above 12 is lowered to it.
    s.lastDocumentNumber = 12;
    s.lastDocumentTime = fstest::localTime(2026, 3, 1, 12, 0);
    std::optional<FsStatusBlock> block;
    decodeStatusBlock(s.bytes(), block);
    st.statusBlock = block;

    const std::time_t t0 = fstest::localTime(2026, 3, 1, 9, 0);
    // Each document is dated its own number of minutes after the base time, so the time found
    // shows which one was read.
    on(0x40, [&](const FsReq& r) {
        const std::uint32_t n = le::get32(r.data, 0);
        return PtyDevice::reply(0, archived(3, t0 + n * 60, n, 19));  // only receipts
    });
    FsArchiveDocument doc;
    EXPECT_EQ(driver->findDocumentBackwards(2, 5, st, doc), 0x508);
    std::vector<std::uint32_t> asked;
    for (const FsReq& r : dev.requests()) asked.push_back(le::get32(r.data, 0));
    // No document of type 2 exists, and the search gives up after number 2 without asking for 1.
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{5, 4, 3, 2}));

    EXPECT_EQ(driver->findDocumentBackwards(3, 100, st, doc), rc::Ok);  // lowered to 12
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->documentNumber, 12u);
    EXPECT_EQ(doc->dateTime, t0 + 12 * 60);
    // This comes from the flag byte, which archived sets to 1.
    EXPECT_TRUE(doc->ticketReceived);
    EXPECT_EQ(doc->fiscalSign, 0xABCDEFu);

    EXPECT_EQ(driver->findDocumentBackwards(7, 5, st, doc), 0x508);  // unknown type
    // In phase 1 the search finds nothing, though the archive would return a receipt for any
    // number.
    st.statusBlock->phase = 1;
    EXPECT_EQ(driver->findDocumentBackwards(3, 5, st, doc), 0x508);

    st.statusBlock->phase = 3;
    on(0x40, [](const FsReq&) { return PtyDevice::reply(0, "\x02\x01"s); });
    // Two bytes hold only the type and flag and give FsUnknownAnswer. A report one byte short or
    // an unknown type gives FsBadAnswer.
    EXPECT_EQ(driver->findDocument(3, doc), rc::FsUnknownAnswer);
    on(0x40, [&](const FsReq&) { return PtyDevice::reply(0, archived(2, t0, 3, 14)); });
    EXPECT_EQ(driver->findDocument(3, doc), rc::FsBadAnswer);
    on(0x40, [&](const FsReq&) { return PtyDevice::reply(0, archived(9, t0, 3, 15)); });
    EXPECT_EQ(driver->findDocument(3, doc), rc::FsBadAnswer);
    on(0x40, [](const FsReq&) { return PtyDevice::reply(0x08); });
    EXPECT_EQ(driver->findDocumentBackwards(3, 5, st, doc), 0x508);
    EXPECT_EQ(dev.requests().back().data, le32(5));  // an error ends the search at once
}

TEST_F(DriverOnPty, ShiftDocumentTimes) {
    // Documents: 1 registration, 2 shift open, 3..5 receipts, 6 shift close, 7 receipt-less.
    const std::time_t t0 = fstest::localTime(2026, 3, 1, 9, 0);
    on(0x40, [&](const FsReq& r) {
        const std::uint32_t n = le::get32(r.data, 0);
        // The report times are chosen by hand, two and ten minutes after the base, so they can be
        // told apart in the checks.
        if (n == 2) return PtyDevice::reply(0, archived(2, t0 + 120, n, 15));
        if (n == 6) return PtyDevice::reply(0, archived(5, t0 + 600, n, 15));
        return PtyDevice::reply(0, archived(3, t0 + n * 60, n, 19));
    });
    FsFullStatus st;
    StatusAnswer s;
    s.lastDocumentNumber = 6;
    s.lastDocumentTime = t0 + 600;
    std::optional<FsStatusBlock> block;
    decodeStatusBlock(s.bytes(), block);
    st.statusBlock = block;
    // The values are the open flag, the shift number and the number of receipts; the last one lets
    // the opening search skip the receipts.
    st.shiftStatus = FsShiftStatus{false, 1, 3};

    // Both start at 1, so a zero seen later was written by the call.
    std::time_t open = 1, close = 1;
    ASSERT_EQ(driver->readShiftDocumentTimes(&st, open, close), rc::Ok);
    EXPECT_EQ(close, t0 + 600);
    EXPECT_EQ(open, t0 + 120);
    // Close found at 6; the opening search starts at 6 - 1 - 3 receipts = 2.
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(le::get32(reqs[1].data, 0), 2u);

    // An open shift has no closing report, so the closing time is 0 and only the opening is
    // searched for.
    st.shiftStatus = FsShiftStatus{true, 1, 3};
    ASSERT_EQ(driver->readShiftDocumentTimes(&st, open, close), rc::Ok);
    EXPECT_EQ(close, 0);
    EXPECT_EQ(open, t0 + 120);

    // Shift number 0 means that there was no shift yet: the call succeeds with a zero time,
    // whereas a missing shift status is an error.
    st.shiftStatus = FsShiftStatus{true, 0, 0};
    EXPECT_EQ(driver->readShiftDocumentTimes(&st, open, close), rc::Ok);
    EXPECT_EQ(open, 0);
    st.shiftStatus.reset();
    EXPECT_EQ(driver->readShiftDocumentTimes(&st, open, close), rc::FsNoDataBlock);
    EXPECT_EQ(driver->readShiftDocumentTimes(nullptr, open, close), rc::FsNoDataBlock);
}

TEST_F(DriverOnPty, ShiftCloseNumberedZeroDoesNotRestartTheSearch) {
    // The closing report's answer says number 0; the opening report cannot
    // lie before it, so nothing more is read (the search must not wrap round
    // to the last document and take an opening report from there).
    const std::time_t t0 = fstest::localTime(2026, 3, 1, 9, 0);
    on(0x40, [&](const FsReq& r) {
        const std::uint32_t n = le::get32(r.data, 0);
        if (n == 6) return PtyDevice::reply(0, archived(5, t0 + 600, 0, 15));
        // Every other document is an opening report, so any further read would find one and give a
        // non-zero opening time.
        return PtyDevice::reply(0, archived(2, t0 + n * 60, n, 15));
    });
    FsFullStatus st;
    StatusAnswer s;
    s.lastDocumentNumber = 6;
    s.lastDocumentTime = t0 + 600;
    std::optional<FsStatusBlock> block;
    decodeStatusBlock(s.bytes(), block);
    st.statusBlock = block;
    st.shiftStatus = FsShiftStatus{false, 1, 0};

    std::time_t open = 1, close = 1;
    driver->readShiftDocumentTimes(&st, open, close);
    EXPECT_EQ(close, t0 + 600);
    EXPECT_EQ(open, 0);
    // The one request is the read of document 6.
    EXPECT_EQ(dev.requests().size(), 1u);
}

// An empty pointer makes the driver create the status and fill all of it. A second call with the
// same status finds every part present and sends nothing.
TEST_F(DriverOnPty, FsInfoFreshReadsEverythingThenOnlyWhatIsMissing) {
    fiscalStorage();
    std::shared_ptr<FsFullStatus> st;
    std::string err;
    ASSERT_EQ(driver->readFsInfo(st, 0, 0, err), rc::Ok) << err;
    EXPECT_EQ(err, "");
    // The order matters: the status block from 0x30 tells the phase, which decides whether 0x3B,
    // 0x20 and 0x44 are sent at all.
    EXPECT_EQ(codesSent(), (std::vector<std::uint8_t>{0x31, 0x3A, 0x30, 0x32, 0x3B, 0x33, 0x3F, 0x3D, 0x10,
                                                      0x20, 0x44}));
    EXPECT_EQ(st->lastReadError, 0);
    EXPECT_EQ(st->fsNumber, fstest::kFsNumber);
    EXPECT_EQ(st->formatVersions, (std::array<std::uint8_t, 2>{4, 4}));
    ASSERT_TRUE(st->lifetime);
    EXPECT_EQ(st->lifetime->daysLeft, 300);
    EXPECT_EQ(st->lifetime->registrationsDone, 1);
    EXPECT_EQ(st->fsVersion, "fn-1.2 ver 3 \0\0\0"s);
    EXPECT_TRUE(st->fsVersionFlag);
    EXPECT_EQ(st->releaseText, std::string(47, 'r') + " ");
    EXPECT_EQ(st->memoryResource->resource3, 3);
    EXPECT_EQ(st->shiftStatus->shiftNumber, 3);
    EXPECT_TRUE(st->exchangeStatus);
    EXPECT_EQ(st->registerSerial, "00000000381001234567");
    EXPECT_EQ(dev.requests().back().data, "\x01\xF5\x03"s);  // registration 1, tag 1013
    // No marked goods were asked for, so this part stays empty without being an error.
    EXPECT_FALSE(st->labelsExchangeStatus);

    const std::size_t before = dev.requestCount();
    ASSERT_EQ(driver->readFsInfo(st, 0, 0, err), rc::Ok);
    EXPECT_EQ(dev.requestCount(), before);  // nothing missing, nothing asked
}

TEST_F(DriverOnPty, FsInfoInPhaseOneSkipsTheFiscalSteps) {
    fiscalStorage();
    // These answers replace two of those set by fiscalStorage, so they have to come after it.
    StatusAnswer s;
    s.phase = 1;
    answer(0x30, s.bytes());
    answer(0x32, "\x1B\x0C\x1F\x0C\x00"s);  // no registration yet
    auto st = std::make_shared<FsFullStatus>();
    std::string err;
    ASSERT_EQ(driver->readFsInfo(st, 0, 0, err), rc::Ok);
    // Compared with the full read, 0x3B, 0x20 and 0x44 are missing: remaining days, exchange
    // status and the register's serial number.
    EXPECT_EQ(codesSent(), (std::vector<std::uint8_t>{0x31, 0x3A, 0x30, 0x32, 0x33, 0x3F, 0x3D, 0x10}));
    ASSERT_TRUE(st->lifetime);
    // The days were never asked for, yet the lifetime itself is kept, with 0 days.
    EXPECT_EQ(st->lifetime->daysLeft, 0);
    EXPECT_FALSE(st->isFiscalMode());
}

// The three runs share one status object, so what one run leaves in lastReadError is visible in
// the next.
TEST_F(DriverOnPty, FsInfoFailuresAndTheirTexts) {
    fiscalStorage();
    answer(0x31, "", 0x03);
    auto st = std::make_shared<FsFullStatus>();
    // The text is there to show that messages are added to the string and do not replace it.
    std::string err = "before\n";
    EXPECT_EQ(driver->readFsInfo(st, 0, 0, err), 0x503);
    // 0x503 is 1283 in decimal, the form used in the text.
    EXPECT_EQ(err, "before\nfs number reading error 1283\n");
    EXPECT_EQ(codesSent(), (std::vector<std::uint8_t>{0x31}));
    EXPECT_EQ(st->lastReadError, 0x503);

    // A version failure leaves the read error as it was.
    fiscalStorage();
    answer(0x33, "short");
    err.clear();
    EXPECT_EQ(driver->readFsInfo(st, 0, 0, err), rc::FsBadAnswer);
    EXPECT_EQ(err, "fs version reading error 1533\n");
    EXPECT_EQ(st->lastReadError, 0x503);

    // Remaining days failing: the read goes on and reports it at the end;
    // a lifetime with no re-registrations left is dropped.
    fiscalStorage();
    answer(0x3B, "x");
    // The fourth byte is the number of registrations left, here 0, and the fifth the number
    // already done, here 12.
    answer(0x32, "\x1B\x0C\x1F\x00\x0C"s);
    err.clear();
    EXPECT_EQ(driver->readFsInfo(st, 0, 0, err), rc::FsBadAnswer);
    // The call returns the error of the days, but neither the text nor lastReadError mentions it.
    EXPECT_EQ(err, "");
    EXPECT_EQ(st->lastReadError, 0);
    EXPECT_FALSE(st->lifetime);
}

// The labels status is read only when the caller's mode is not autonomous, the caller's usage
// includes marked goods and the shared registration data includes them too. The three calls meet
// these conditions one after another.
TEST_F(DriverOnPty, FsInfoLabelsStatusNeedsMarkedGoodsOnBothSides) {
    fiscalStorage();
    answer(0xBA, std::string(13, '\x01'));
    auto st = std::make_shared<FsFullStatus>();
    std::string err;
    ASSERT_EQ(driver->readFsInfo(st, workmode::Autonomous, usage::MarkedGoods, err), rc::Ok);
    EXPECT_FALSE(st->labelsExchangeStatus);
    ASSERT_EQ(driver->readFsInfo(st, 0, usage::MarkedGoods, err), rc::Ok);
    // The current registration of the register does not trade marked goods.
    EXPECT_FALSE(st->labelsExchangeStatus);

    RegData current;
    current.usageFlags = usage::MarkedGoods;
    SharedState::setRegData(current);
    // The same status object is used again: the other parts are there already, but the labels part
    // is still missing and is now read.
    ASSERT_EQ(driver->readFsInfo(st, 0, usage::MarkedGoods, err), rc::Ok);
    EXPECT_TRUE(st->labelsExchangeStatus);
    // The registration data is shared by the whole process, so it is cleared before other tests
    // run.
    SharedState::reset();
}
