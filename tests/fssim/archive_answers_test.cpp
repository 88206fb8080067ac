// The virtual storage's archive answers read by the register's own decoders,
// and its counters read the way the register reads them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "codec/tlv.h"
#include "fs/fs_archive.h"
#include "fs/fs_counters.h"
#include "fs/fs_driver.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

using namespace fstest;
namespace tlv = fssim::tlv;

namespace {

// Drives the storage object directly, without a serial line or a server thread, and feeds its raw
// answers to the register's decoders.
class SimArchive : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        fssim::FsStorageOptions o;
        o.signKey = "archive test key";
        // Bare receipts (payments, no items): these tests are about counters,
        // the archive and signs; the receipt check has tests of its own.
        o.checkReceipts = false;
        fs = std::make_unique<FsStorage>(dir.str(), o);
        ASSERT_TRUE(fs->ok()) << fs->error();
    }
    // Built anew from *fs at each call, so a test that replaces fs talks to the new storage at
    // once.
    Driver d() { return Driver{*fs}; }

    // Asks for one kind of counters and decodes the answer. It uses EXPECT because the ASSERT
    // macros need a void function; after a failure the caller still gets an object, whose sums
    // cannot be relied on.
    FsCountersAnswer counters(std::uint8_t kind) {
        const auto a = d().send(cmd::kCounters, Bytes(1, static_cast<char>(kind)));
        EXPECT_EQ(a.code, ans::kOk);
        FsCountersAnswer out;
        EXPECT_TRUE(decodeCountersAnswer(kind, a.data, out));
        return out;
    }

    // Declared before fs and so destroyed after it: the storage keeps its state in this directory.
    testsupport::TempDir dir;
    std::unique_ptr<FsStorage> fs;
};

// Reads a document as the protocol hands it out: one command selects it and gives its type, then
// repeated reads deliver the records until one is not answered with kOk. Each part is parsed by
// itself, so a record must not be split between two answers. A failed selection sets the type to
// 0.
TlvList readTlvs(Driver drv, std::uint32_t n, std::uint16_t& type) {
    auto a = drv.send(cmd::kBeginDocRead, le32(n));
    type = a.code ? 0 : le::get16(a.data, 0);
    TlvList all;
    while ((a = drv.send(cmd::kDocRead)).code == ans::kOk) {
        TlvList part = parseList(a.data);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

// Walks through a storage's life in eight documents, then reads each back both as an archive entry
// and as TLV records and compares the two.
TEST_F(SimArchive, EveryDocumentDecodesWithTheRegistersDecoders) {
    ASSERT_EQ(d().registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d().openShift(dt(2026, 3, 2, 8, 0)).code, ans::kOk);
    ASSERT_EQ(d().receipt(dt(2026, 3, 2, 9, 0), 1, 13550, tlv::vln(1031, 13550)).code, ans::kOk);
    // The last argument makes this receipt a correction, which the archive lists as type 31 and
    // not 3.
    ASSERT_EQ(d().receipt(dt(2026, 3, 2, 9, 5), 2, 500, tlv::vln(1031, 500), true).code, ans::kOk);
    ASSERT_EQ(d().closeShift(dt(2026, 3, 2, 20, 0)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kBeginCalcReport, dt(2026, 3, 3, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kCalcReport).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kBeginRegistration, Bytes{2, 4}).code, ans::kOk);
    // Tax systems 0x03, work mode 0x08, extended mode 0x01 and reasons 0x0B. The four values
    // differ, so a decoder that swaps two fields fails the checks further down.
    ASSERT_EQ(d().send(cmd::kRegistration, dt(2026, 3, 3, 10, 0) + regBlock(0x03, 0x08, 0x01, 0x0B, true)).code,
              ans::kOk);
    ASSERT_EQ(d().send(cmd::kBeginClose).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kClose, dt(2026, 3, 4, 10, 0) + pad(kRegNumber, 20)).code, ans::kOk);
    // Acknowledges document 2 alone, so the ticket flag must be set there and nowhere else.
    ASSERT_EQ(fs->acknowledge(2), 1);

    // In the order made above: registration, shift opening, receipt, correction, shift close,
    // calculation report, re-registration, close of fiscal mode.
    const std::uint8_t types[] = {1, 2, 3, 31, 5, 21, 11, 6};
    for (std::uint32_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE("document " + std::to_string(n));
        const auto a = d().send(cmd::kFindDocument, le32(n));
        ASSERT_EQ(a.code, ans::kOk);
        const FsArchiveDocument doc = makeArchiveDocument(a.data, {});
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->docType, types[n - 1]);
        EXPECT_EQ(doc->ticketReceived, n == 2);

        std::uint16_t type = 0;
        // A second way to the same document: its number, sign and time must agree with the short
        // archive entry.
        const TlvList tlvs = readTlvs(d(), n, type);
        EXPECT_EQ(type, doc->docType);
        ASSERT_NE(findTlv(tlvs, 1040), nullptr);
        EXPECT_EQ(findTlv(tlvs, 1040)->asUint32(), doc->documentNumber);
        EXPECT_EQ(findTlv(tlvs, 1077)->asUint32(), doc->fiscalSign);
        EXPECT_EQ(findTlv(tlvs, 1012)->asUnixTime(), static_cast<std::uint32_t>(doc->dateTime));
        // Other documents may carry tag 1038 too; the archive entry's shift number is compared
        // just for the opening and closing reports.
        if (const Tlv* shift = findTlv(tlvs, 1038); shift && (type == 2 || type == 5)) {
            EXPECT_EQ(static_cast<std::uint32_t>(doc->shiftNumber()), shift->asUint32());
        }
        if (const Tlv* total = findTlv(tlvs, 1020)) {
            EXPECT_EQ(doc->total(), total->asMoney());
        }
        if (type == 1 || type == 11 || type == 6) {
            // A cast to a reference throws when the decoder built another class, so a wrong type
            // fails the test here and is not read as something else.
            const auto& reg = dynamic_cast<const FsArchiveRegReport&>(*doc);
            EXPECT_EQ(reg.inn, kInn);
            EXPECT_EQ(reg.regNumber, kRegNumber);
        }
    }

    // The ticket of the acknowledged document; none for the others.
    const auto t = d().send(cmd::kDocumentTicket, le32(2));
    ASSERT_EQ(t.code, ans::kOk);
    FsArchiveOfdTicket ticket;
    ASSERT_TRUE(FsArchiveOfdTicket::decode(t.data, ticket));
    EXPECT_EQ(ticket.number, 2u);
    EXPECT_EQ(ticket.ofdSign.size(), 18u);
    // Document 3 exists but was not acknowledged, which must give kNoData and not an empty ticket.
    EXPECT_EQ(d().send(cmd::kDocumentTicket, le32(3)).code, ans::kNoData);

    // Both registration results, as registration and re-registration.
    const auto first = makeRegistrationDocument(d().send(cmd::kRegistrationResult, Bytes(1, '\1')).data, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->docType, 1);
    EXPECT_EQ(first->documentNumber, 1u);
    EXPECT_EQ(first->formatVersion, 4);
    const auto latest = makeRegistrationDocument(d().send(cmd::kRegistrationResult).data, {});
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->docType, 11);
    EXPECT_EQ(latest->documentNumber, 7u);
    const auto& rereg = dynamic_cast<const FsArchiveReRegReport&>(*latest);
    EXPECT_EQ(rereg.reasons, 0x0Bu);
    EXPECT_EQ(rereg.taxSystems, 0x03);
    EXPECT_EQ(rereg.workMode, 0x08);
    EXPECT_EQ(rereg.extendedMode, 0x01);
    EXPECT_EQ(rereg.ofdInn, kOfdInn);
    const auto archived = makeArchiveDocument(d().send(cmd::kFindDocument, le32(7)).data, {});
    ASSERT_TRUE(archived);
    // The same document obtained through two commands has to carry one sign and one time.
    EXPECT_EQ(latest->fiscalSign, archived->fiscalSign);
    EXPECT_EQ(latest->dateTime, archived->dateTime);

    // Registration parameters come back as single TLV records.
    for (const std::uint16_t tag : FsDriver::kRegParameterTags) {
        // Asks for the parameters of registration 2, the tag low byte first.
        const auto a = d().send(cmd::kRegistrationParam, Bytes(1, '\2') + Bytes{static_cast<char>(tag & 0xFF),
                                                                                   static_cast<char>(tag >> 8)});
        // A tag this registration does not hold is a valid outcome and is skipped; any other error
        // still fails the test.
        if (a.code == ans::kNoData) continue;
        ASSERT_EQ(a.code, ans::kOk) << tag;
        Tlv one;
        EXPECT_TRUE(one.parseExact(a.data)) << tag;
        EXPECT_EQ(one.tag, tag);
    }
}

// The register adds the shift's counters to the storage's while a shift is
// open, so the storage's own must leave the open shift out.
TEST_F(SimArchive, StorageTotalsTakeAShiftInWhenItCloses) {
    ASSERT_EQ(d().registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d().openShift(dt(2026, 3, 2, 8, 0)).code, ans::kOk);
    ASSERT_EQ(d().receipt(dt(2026, 3, 2, 9, 0), 1, 13550, tlv::vln(1031, 13550)).code, ans::kOk);
    // Operation 2 gives money back, so the shift's cash is 13550 - 50 = 13500.
    ASSERT_EQ(d().receipt(dt(2026, 3, 2, 9, 1), 2, 50, tlv::vln(1031, 50)).code, ans::kOk);

    FsCountersAnswer shift = counters(FsCountersAnswer::kShiftKind);
    FsCountersAnswer storage = counters(FsCountersAnswer::kStorageKind);
    EXPECT_EQ(shift.receiptsCount, 2u);
    EXPECT_EQ(storage.receiptsCount, 0u);
    // The sum is the same before and after the close: 13500 + 0 now, and 13500 from the storage
    // alone later.
    EXPECT_EQ(cashBalance(shift) + cashBalance(storage), 13500);

    // A calculation report during the shift reports the same storage totals.
    ASSERT_EQ(d().send(cmd::kBeginCalcReport, dt(2026, 3, 2, 10, 0)).code, ans::kOk);
    const auto calc = d().send(cmd::kCalcReport);
    ASSERT_EQ(calc.code, ans::kOk);
    std::uint16_t type = 0;
    // The answer to the report begins with its document number, which is used to read the document
    // back.
    const TlvList calcDoc = readTlvs(d(), le::get32(calc.data, 0), type);
    const Tlv* calcTotals = findTlv(calcDoc, 1157);
    ASSERT_NE(calcTotals, nullptr);
    // Tag 1134 inside the totals is the receipt count. It is 0 although the open shift has two
    // receipts.
    EXPECT_EQ(findTlv(parseStlv(*calcTotals), 1134)->asUint32(), 0u);

    const auto close = d().closeShift(dt(2026, 3, 2, 20, 0));
    ASSERT_EQ(close.code, ans::kOk);
    // The answer to a shift close has the document number at offset 2, not at the start.
    const TlvList closeDoc = readTlvs(d(), le::get32(close.data, 2), type);
    // The closing report already counts its own shift in the storage totals (1157), so both blocks
    // show 2 receipts.
    for (const std::uint16_t t : {1194, 1157}) {
        const Tlv* totals = findTlv(closeDoc, t);
        ASSERT_NE(totals, nullptr) << t;
        EXPECT_EQ(findTlv(parseStlv(*totals), 1134)->asUint32(), 2u) << t;
    }
    storage = counters(FsCountersAnswer::kStorageKind);
    EXPECT_EQ(storage.receiptsCount, 2u);
    EXPECT_EQ(cashBalance(storage), 13500);

    // The next shift starts from the closed ones.
    ASSERT_EQ(d().openShift(dt(2026, 3, 3, 8, 0)).code, ans::kOk);
    ASSERT_EQ(d().receipt(dt(2026, 3, 3, 9, 0), 1, 1000, tlv::vln(1031, 1000)).code, ans::kOk);
    // 1000 from the new shift plus 13500 from the closed one.
    EXPECT_EQ(cashBalance(counters(FsCountersAnswer::kShiftKind)) +
                  cashBalance(counters(FsCountersAnswer::kStorageKind)),
              14500);
    ASSERT_EQ(d().closeShift(dt(2026, 3, 3, 20, 0)).code, ans::kOk);
    EXPECT_EQ(cashBalance(counters(FsCountersAnswer::kStorageKind)), 14500);
    // Two receipts of the first shift and one of the second.
    EXPECT_EQ(counters(FsCountersAnswer::kStorageKind).receiptsCount, 3u);
}

// A storage kept by an older version counted the open shift in its
// storage-wide totals too; loading it takes the shift out again, so that
// closing the shift counts it once.
TEST_F(SimArchive, OlderStateWithAnOpenShiftIsCountedOnce) {
    ASSERT_EQ(d().registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d().openShift(dt(2026, 3, 2, 8, 0)).code, ans::kOk);
    ASSERT_EQ(d().receipt(dt(2026, 3, 2, 9, 0), 1, 13550, tlv::vln(1031, 13550)).code, ans::kOk);
    // Taken now because the storage object is gone after the reset; it must not be running while
    // its state file is edited.
    const std::string path = fs->statePath();
    fs.reset();
    {
        std::ifstream in(path);
        // The whole state is parsed before the same path is opened again with trunc, which empties
        // the file.
        auto j = nlohmann::json::parse(in);
        // Without this key the state looks like that of an older version. The storage totals are
        // then set to the shift's, which is what such a version held with no shift closed before.
        j.erase("fsTotalsTakeShiftAtClose");
        j["fsTotals"] = j["shiftTotals"];
        std::ofstream(path, std::ios::trunc) << j.dump();
    }
    fssim::FsStorageOptions o;
    o.signKey = "archive test key";
    // Bare receipts (payments, no items): these tests are about counters,
    // the archive and signs; the receipt check has tests of its own.
    o.checkReceipts = false;
    // Opens the same directory again, and it is this load that has to take the open shift out.
    fs = std::make_unique<FsStorage>(dir.str(), o);
    ASSERT_TRUE(fs->ok()) << fs->error();
    EXPECT_EQ(counters(FsCountersAnswer::kStorageKind).receiptsCount, 0u);
    ASSERT_EQ(d().closeShift(dt(2026, 3, 2, 20, 0)).code, ans::kOk);
    EXPECT_EQ(counters(FsCountersAnswer::kStorageKind).receiptsCount, 1u);
    // Counting the shift both at the load and at the close would give 27100 and two receipts.
    EXPECT_EQ(cashBalance(counters(FsCountersAnswer::kStorageKind)), 13550);
}
