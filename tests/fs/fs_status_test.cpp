/*
 * Decodes binary FS answers into records and checks both the fields and the refusals. Each decoder
 * returns an FsDecode code and fills an optional, which holds a record only after Ok; tests reuse
 * one optional across calls, so a failure must also clear the previous record. Input comes from
 * StatusAnswer or hex literals with little-endian numbers. The last tests cover FsFullStatus,
 * which combines stored records, and the filter for format version codes. Local times rely on the
 * fixture's time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fs/fs_answers.h"
#include "codec/fs_status.h"

using fstest::localTime;
using fstest::StatusAnswer;

namespace {

class FsRecords : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
};

Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

}  // namespace

TEST_F(FsRecords, StatusBlockDecodesEveryField) {
    StatusAnswer a;
    a.phase = 3;
    a.currentDocument = 2;
    a.dataReceived = 1;
    a.shiftOpen = 1;
    a.warnings = 0x0A;
    a.lastDocumentTime = localTime(2025, 11, 2, 9, 30);
    // Four different bytes, so a wrong byte order shows up in the decoded number.
    a.lastDocumentNumber = 0x01020304;
    std::optional<FsStatusBlock> b;
    ASSERT_EQ(decodeStatusBlock(a.bytes(), b), FsDecode::Ok);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->phase, 3);
    EXPECT_EQ(b->currentDocument, 2);
    EXPECT_TRUE(b->documentDataReceived);
    EXPECT_TRUE(b->shiftOpen);
    EXPECT_EQ(b->warningFlags, 0x0A);
    EXPECT_EQ(b->lastDocumentTime, a.lastDocumentTime);
    EXPECT_EQ(b->fsNumber, fstest::kFsNumber);
    EXPECT_EQ(b->lastDocumentNumber, 0x01020304u);
    EXPECT_TRUE(b->isFiscal());
}

TEST_F(FsRecords, StatusBlockRules) {
    struct Case {
        const char* name;
        StatusAnswer answer;
        std::size_t cut;  // bytes removed from the end, or 0
        bool extra;       // one byte appended
        FsDecode result;
    };
    // The accepted phases 1, 7 and 15, like 3 in the test above, have their low bits set without a
    // gap; 2 and 4 lack a lower bit and are refused although the length is right.
    StatusAnswer phase2; phase2.phase = 2;
    StatusAnswer phase1; phase1.phase = 1;
    StatusAnswer phase7; phase7.phase = 7;
    StatusAnswer phase15; phase15.phase = 15;
    StatusAnswer phase4; phase4.phase = 4;
    StatusAnswer blankNumber; blankNumber.fsNumber = std::string(16, '\0');
    StatusAnswer numberNoTime; numberNoTime.lastDocumentNumber = 5;
    // Only 1 reads as true in the status block: a flag of 2 is no error, but decodes as false.
    StatusAnswer bool2; bool2.shiftOpen = 2; bool2.dataReceived = 2;
    const Case cases[] = {
        {"phase 1", phase1, 0, false, FsDecode::Ok},
        {"phase 7", phase7, 0, false, FsDecode::Ok},
        {"phase 15", phase15, 0, false, FsDecode::Ok},
        {"phase 2", phase2, 0, false, FsDecode::InvalidBlock},
        {"phase 4", phase4, 0, false, FsDecode::InvalidBlock},
        {"no number", blankNumber, 0, false, FsDecode::InvalidBlock},
        {"document without time", numberNoTime, 0, false, FsDecode::InvalidBlock},
        {"29 bytes", StatusAnswer{}, 1, false, FsDecode::WrongLength},
        {"31 bytes", StatusAnswer{}, 0, true, FsDecode::WrongLength},
        {"booleans only for 1", bool2, 0, false, FsDecode::Ok},
    };
    for (const auto& c : cases) {
        Bytes data = c.answer.bytes();
        data.resize(data.size() - c.cut);
        if (c.extra) data.push_back('\0');
        // Starts with a value, so the has_value check below fails if a refused block leaves the
        // old record in place.
        std::optional<FsStatusBlock> b = FsStatusBlock{};
        EXPECT_EQ(decodeStatusBlock(data, b), c.result) << c.name;
        EXPECT_EQ(b.has_value(), c.result == FsDecode::Ok) << c.name;
        if (b) {
            EXPECT_FALSE(b->shiftOpen) << c.name;
            EXPECT_FALSE(b->documentDataReceived) << c.name;
        }
    }
}

TEST_F(FsRecords, SmallAnswers) {
    std::optional<FsLifetime> l;
    // 1B 0C 1F is 27, 12, 31, so the end date is 2027-12-31; 0B and 01 are the two counters. These
    // five bytes carry no day count, hence daysLeft is -1.
    ASSERT_EQ(decodeLifetime(hex("1B0C1F" "0B01"), l), FsDecode::Ok);
    EXPECT_EQ(l->endDate, localTime(2027, 12, 31));
    EXPECT_EQ(l->remainingReregistrations, 11);
    EXPECT_EQ(l->registrationsDone, 1);
    EXPECT_EQ(l->daysLeft, -1);
    EXPECT_EQ(decodeLifetime(hex("1B0C1F0B"), l), FsDecode::WrongLength);
    EXPECT_FALSE(l);

    std::optional<FsMemoryResource> m;
    ASSERT_EQ(decodeMemoryResource(hex("01000000" "02000000"), m), FsDecode::Ok);
    EXPECT_EQ(*m, (FsMemoryResource{1, 2, -1}));
    ASSERT_EQ(decodeMemoryResource(hex("01000000" "02000000" "07"), m), FsDecode::Ok);
    EXPECT_EQ(m->resource3, 7);
    // The third resource is taken only when exactly one byte follows the two 32-bit numbers; with
    // two extra bytes decoding still succeeds, but the field stays at -1.
    ASSERT_EQ(decodeMemoryResource(hex("01000000" "02000000" "0708"), m), FsDecode::Ok);
    EXPECT_EQ(m->resource3, -1);
    EXPECT_EQ(decodeMemoryResource(hex("01000000" "020000"), m), FsDecode::WrongLength);
    EXPECT_FALSE(m);

    std::optional<FsShiftStatus> s;
    // Here a flag of 2 does read as true, unlike in the status block. 34 12 is 0x1234, and the
    // sixth byte is ignored, while four bytes are too few.
    ASSERT_EQ(decodeShiftStatus(hex("02" "0C00" "3412" "FF"), s), FsDecode::Ok);
    EXPECT_EQ(*s, (FsShiftStatus{true, 12, 0x1234}));
    EXPECT_EQ(decodeShiftStatus(hex("01" "0C00" "34"), s), FsDecode::WrongLength);
    EXPECT_FALSE(s);
}

TEST_F(FsRecords, ExchangeStatusTimeUsesTheWholeTail) {
    const Bytes head = hex("05" "01" "0300" "0A000000");
    const std::time_t t = localTime(2026, 1, 15, 10, 5);
    std::optional<FsExchangeStatus> e;
    ASSERT_EQ(decodeExchangeStatus(head + encodeFsDateTime(t), e), FsDecode::Ok);
    EXPECT_EQ(*e, (FsExchangeStatus{5, true, 3, 10, t}));
    // All bytes after the eight-byte head go to the date decoder. Six are not a valid date and
    // time, so the time becomes 0 while the record is kept; a tail of four fails the whole decode.
    ASSERT_EQ(decodeExchangeStatus(head + encodeFsDateTime(t) + "\x01", e), FsDecode::Ok);
    EXPECT_EQ(e->firstPendingTime, 0);
    EXPECT_EQ(decodeExchangeStatus(head + "\x1A\x01\x0F\x0A", e), FsDecode::WrongLength);
}

TEST_F(FsRecords, LabelsExchangeStatusNeedsExactly13Bytes) {
    const std::time_t t = localTime(2026, 2, 1, 8, 0);
    // 1 + 2 + 4 + 5 + 1 = 13 bytes. An extra byte is refused here, where the exchange status above
    // tolerates it.
    const Bytes data = hex("09" "0200" "07000000") + encodeFsDateTime(t) + "\x42";
    std::optional<FsLabelsExchangeStatus> l;
    ASSERT_EQ(decodeLabelsExchangeStatus(data, l), FsDecode::Ok);
    EXPECT_EQ(*l, (FsLabelsExchangeStatus{9, 2, 7, t, 0x42}));
    EXPECT_EQ(decodeLabelsExchangeStatus(data + "x", l), FsDecode::WrongLength);
    EXPECT_EQ(decodeLabelsExchangeStatus(data.substr(0, 12), l), FsDecode::WrongLength);
    EXPECT_FALSE(l);
}

TEST_F(FsRecords, FullStatusDefaultsAndHelpers) {
    FsFullStatus st;
    EXPECT_EQ(st.lastReadError, 30);
    EXPECT_TRUE(st.fsVersionFlag);
    EXPECT_FALSE(st.isFiscalMode());
    EXPECT_EQ(st.fsNumberText(), "");
    EXPECT_EQ(st.registrationsDone(), 0);

    // The number inside the status block is only a fallback: once st.fsNumber is set, it wins.
    // Phase 1 is not fiscal mode, phase 3 is.
    FsStatusBlock b;
    b.phase = 1;
    b.fsNumber = "from status";
    st.setStatusBlock(b);
    EXPECT_FALSE(st.isFiscalMode());
    EXPECT_EQ(st.fsNumberText(), "from status");
    st.fsNumber = "from 0x31";
    EXPECT_EQ(st.fsNumberText(), "from 0x31");
    b.phase = 3;
    st.setStatusBlock(b);
    EXPECT_TRUE(st.isFiscalMode());
}

TEST_F(FsRecords, LifetimeKeepRule) {
    FsFullStatus st;
    const std::time_t end = localTime(2027, 1, 1);
    st.storeLifetime(FsLifetime{end, 11, 1, 300});
    ASSERT_TRUE(st.lifetime);
    EXPECT_EQ(st.lifetime->daysLeft, 300);
    EXPECT_EQ(st.registrationsDone(), 1);
    // A lifetime with no reregistrations remaining and 12 done is not kept, and the one stored
    // before it is dropped as well.
    st.storeLifetime(FsLifetime{end, 0, 12, 300});
    EXPECT_FALSE(st.lifetime);
    // Stores a good record again, so that the next call has something to clear; otherwise the
    // final check would pass even if an end date of 0 were simply ignored.
    st.storeLifetime(FsLifetime{end, 11, 1, 300});
    st.storeLifetime(FsLifetime{0, 11, 1, 300});
    EXPECT_FALSE(st.lifetime);
}

TEST(FsFormatVersions, OnlyKnownCodesAreKept) {
    // Codes 1, 3 and 4 pass unchanged; 2, 5 and 255 become 0, the same value that 0 itself gives.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 3}, {4, 4}, {5, 0}, {255, 0}};
    for (auto [in, out] : cases) EXPECT_EQ(ffd::keepKnown(static_cast<std::uint8_t>(in)), out) << in;
}
