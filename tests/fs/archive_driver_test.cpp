// The driver's archive reads on a scripted storage: the cancel query, the
// registration-copy read and the decoded ticket.

#include <gtest/gtest.h>

#include "fs/fs_driver.h"
#include "fs/storage_fixture.h"

using fstest::PtyDevice;

namespace {

Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
Bytes padded(std::string_view s, std::size_t n) {
    Bytes b(s);
    b.resize(n, ' ');
    return b;
}

class ArchiveDriver : public fstest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        driver = std::make_unique<FsDriver>();
    }
    std::unique_ptr<FsDriver> driver;
};

// A registration result of the newer layout: date-time, owner, modes, OFD
// INN, then document number and fiscal sign.
Bytes registrationResult(std::uint32_t number) {
    return Bytes("\x1a\x03\x0c\x0e\x05", 5) + padded("7701234567", 12) + padded("0000000001012345", 20) +
           Bytes("\x01\x00\x00", 3) + padded("7704211201", 12) + le32(number) + le32(99);
}

}  // namespace

TEST_F(ArchiveDriver, CancelQueryIsSentWithoutData) {
    answer(0xA7, Bytes(8, '\0'));
    EXPECT_EQ(driver->queryBeforeCancel(), rc::Ok);
    ASSERT_EQ(dev.requests().size(), 1u);
    EXPECT_EQ(dev.requests()[0].code, 0xA7);
    EXPECT_TRUE(dev.requests()[0].data.empty());
}

TEST_F(ArchiveDriver, RegistrationCopyReadsTheResultThenTheTags) {
    // An error of the result read ends the read before any tag.
    answer(0x43, {}, 0x08);
    FsArchiveDocument doc;
    TlvList tlvs;
    EXPECT_EQ(driver->readRegParameters(2, doc, tlvs), rc::FsAnswerBase + 0x08);
    EXPECT_EQ(codesSent(), std::vector<std::uint8_t>{0x43});

    // An answer that holds no registration.
    answer(0x43, Bytes(20, '\x01'));
    EXPECT_EQ(driver->readRegParameters(2, doc, tlvs), rc::FsUnknownAnswer);
    EXPECT_FALSE(doc);

    // The result, then every tag of the list; tags the storage lacks are skipped.
    answer(0x43, registrationResult(7));
    on(0x44, [](const FsReq& r) {
        const std::uint16_t tag = le::get16(r.data, r.data.size() - 2);
        if (tag == 1018) return PtyDevice::reply(0, Tlv(1018, "7701234567  ").serialize());
        if (tag == 1037) return PtyDevice::reply(0, Tlv(1037, "0000000001012345").serialize());
        return PtyDevice::reply(0x08);
    });
    const std::size_t before = dev.requests().size();
    ASSERT_EQ(driver->readRegParameters(2, doc, tlvs), rc::Ok);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->docType, 1);
    EXPECT_EQ(doc->documentNumber, 7u);
    EXPECT_TRUE(doc->fromRegistrationRead);
    ASSERT_EQ(tlvs.size(), 2u);
    EXPECT_EQ(tlvs[0].tag, 1018);
    EXPECT_EQ(tlvs[1].tag, 1037);
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size() - before, 1 + FsDriver::kRegParameterTags.size());
    EXPECT_EQ(reqs[before].data, Bytes(1, '\x02'));
    for (std::size_t i = 0; i < FsDriver::kRegParameterTags.size(); ++i) {
        EXPECT_EQ(reqs[before + 1 + i].code, 0x44);
        EXPECT_EQ(reqs[before + 1 + i].data[0], '\x02');
    }

    // A failing tag read is the answer.
    on(0x44, [](const FsReq&) { return PtyDevice::reply(0x03); });
    EXPECT_EQ(driver->readRegParameters(2, doc, tlvs), rc::FsAnswerBase + 0x03);
    EXPECT_TRUE(tlvs.empty());
}

TEST_F(ArchiveDriver, TicketAndDocumentWithHeaderLines) {
    answer(0x41, Bytes("\x1a\x03\x0c\x0e\x05", 5) + Bytes(18, '\xAB') + le32(5));
    FsArchiveOfdTicket t;
    ASSERT_EQ(driver->readOfdTicket(5, t), rc::Ok);
    EXPECT_EQ(t.number, 5u);
    EXPECT_EQ(t.ofdSign, Bytes(18, '\xAB'));
    answer(0x41, Bytes(26, '\0'));
    EXPECT_EQ(driver->readOfdTicket(5, t), rc::FsBadAnswer);

    answer(0x40, Bytes("\x02\x01\x1a\x03\x0c\x0e\x05", 7) + le32(5) + le32(6) + Bytes("\x03\x00", 2));
    FsArchiveDocument doc;
    ASSERT_EQ(driver->findDocument(5, doc, {"header"}), rc::Ok);
    EXPECT_EQ(doc->shiftNumber(), 3);
    EXPECT_EQ(doc->headerLines, std::vector<Bytes>{"header"});
}
