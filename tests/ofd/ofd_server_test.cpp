// The virtual OFD's own checks, without a network: what it answers to each
// message, what it keeps, and that it answers a repeated document with the
// same ticket, across a restart too.

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/fs_sign.h"
#include "fs/fs_tlv.h"
#include "ofd/ofd_server.h"
#include "ofd/ofd_wire.h"
#include "support/temp_dir.h"

namespace {

namespace R = ofdwire::result;
namespace tlv = fssim::tlv;

const Bytes kFsKey(32, '\x33');
const Bytes kNumber = "9999078900000001";

// A document as the virtual storage signs it.
Bytes message(std::uint32_t doc, std::uint64_t total, const Bytes& key = kFsKey, const Bytes& number = kNumber) {
    // The fiscal sign is computed over these five TLVs and then appended as 1077, so changing the
    // key or a byte of the content makes the check fail. The storage number goes in twice: as 1041
    // inside the signed content and in front of the TLVs as the message's own number.
    const Bytes content = tlv::u32(1012, 1767225600 + doc) + tlv::u32(1040, doc) + tlv::text(1041, number) +
                          tlv::vln(1020, total) + tlv::byte(1054, 1);
    ofdwire::Message m{number, doc, content + tlv::make(1077, fssim::fiscalSignTlvValue(key, content))};
    return ofdwire::makeMessage(m);
}

class OfdServerTest : public ::testing::Test {
protected:
    ofdsim::OfdOptions options() {
        ofdsim::OfdOptions o;
        o.dir = dir.str();
        // Only this storage has a key here, so a message from 9999078900000002 is refused as
        // unknown even though its sign is made with the same key bytes.
        o.fsKeys[kNumber] = kFsKey;
        return o;
    }
    // Counts the .json files in this storage's own folder; index.html lies one level up. With the
    // error code a folder that does not exist yet gives an end iterator, so the count is 0 and
    // nothing is thrown.
    std::size_t keptFiles() {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(dir.str() + "/" + kNumber, ec))
            n += f.path().extension() == ".json" ? 1 : 0;
        return n;
    }
    testsupport::TempDir dir;
};

// One server takes all the cases in order, so each answer depends on those before it. After 2 and
// 3 are accepted, 1 is below the last number, and 3 with total 999 is not the document kept with
// total 200. Reordering the table changes the expected results.
TEST_F(OfdServerTest, ChecksEachMessageAsAnOperatorWould) {
    ofdsim::OfdServer ofd(options());
    bool kept = false;
    Bytes tampered = message(3, 500);
    // The 1077 TLV is the last 10 bytes, 4 of tag and length and 6 of sign, so the eleventh byte
    // from the end is the last one of the content. It goes from 1 to 0 while all lengths stay
    // right, which leaves the sign as the only thing to fail.
    tampered[tampered.size() - 11] ^= 0x01;  // the value of 1054: the sign no longer matches
    struct Case {
        const char* name;
        Bytes raw;
        std::uint8_t result;
        bool kept;
    };
    // The "no sign" message is built by hand: the number, the document number 4 as four bytes with
    // the low one first, then a lone 1040 without a 1077.
    const Case cases[] = {
        {"first document", message(2, 100), R::kAccepted, true},
        {"the next one", message(3, 200), R::kAccepted, true},
        {"another fiscal key", message(4, 300, Bytes(32, '\x44')), R::kBadFiscalSign, false},
        {"content changed after signing", tampered, R::kBadFiscalSign, false},
        {"a storage it has no key of", message(4, 300, kFsKey, "9999078900000002"), R::kUnknownStorage, false},
        {"no sign", kNumber + Bytes("\x04\0\0\0", 4) + tlv::u32(1040, 4), R::kMalformed, false},
        {"too short", Bytes("99990789", 8), R::kMalformed, false},
        {"below the last one, never seen", message(1, 50), R::kOutOfSequence, false},
        {"number 3 again with other content", message(3, 999), R::kOutOfSequence, false},
        {"a gap is taken", message(7, 700), R::kAccepted, true},
    };
    for (const auto& c : cases) {
        const auto t = ofd.receive(c.raw, kept);
        EXPECT_EQ(t.result, c.result) << c.name;
        EXPECT_EQ(kept, c.kept) << c.name;
    }
    // Documents 2, 3 and 7; the refused ones must leave no file behind.
    EXPECT_EQ(keptFiles(), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir.str() + "/index.html"));
}

TEST_F(OfdServerTest, RepeatedDocumentGetsTheSameTicketAcrossARestart) {
    Bytes first;
    {
        ofdsim::OfdServer ofd(options());
        bool kept = false;
        // Tickets are compared in encoded form, so a difference in any encoded field would show,
        // not only one in the result.
        first = ofdwire::encodeTicket(ofd.receive(message(1, 100), kept));
        ASSERT_TRUE(kept);
        EXPECT_EQ(ofdwire::encodeTicket(ofd.receive(message(1, 100), kept)), first);
        EXPECT_FALSE(kept);
    }
    // The first server went out of scope above, so this one can know document 1 only from what was
    // left in the folder.
    ofdsim::OfdServer again(options());
    // Starts as true so that the check below proves the server itself sets it to false for a
    // repeat.
    bool kept = true;
    EXPECT_EQ(ofdwire::encodeTicket(again.receive(message(1, 100), kept)), first);
    EXPECT_FALSE(kept);
    EXPECT_EQ(keptFiles(), 1u);

    // The ticket is the OFD's, for that document's content.
    ofdwire::Ticket t;
    ASSERT_TRUE(ofdwire::decodeTicket(first, t));
    Bytes content, sign;
    ofdwire::Message m;
    ASSERT_TRUE(ofdwire::parseMessage(message(1, 100), m));
    ASSERT_TRUE(ofdwire::splitSigned(m.tlvs, content, sign));
    // options() sets no OFD key, so the ticket has to match under the default one. The sign is
    // taken out of a freshly built copy of the message, which works because message() gives the
    // same bytes for the same arguments.
    EXPECT_TRUE(ofdwire::ticketMatches(ofdwire::defaultOfdKey(), t, kNumber, 1, ofdwire::signFromValue(sign)));
    EXPECT_FALSE(ofdwire::ticketMatches(Bytes(32, '\x01'), t, kNumber, 1, ofdwire::signFromValue(sign)));
}

TEST(OfdWire, FramesSurviveSplitsAndRefuseDamage) {
    const Bytes a = ofdwire::makeFrame(ofdwire::kind::kDocument, "first");
    const Bytes b = ofdwire::makeFrame(ofdwire::kind::kTicket, Bytes(300, '\x7E'));
    ofdwire::FrameReader r;
    std::uint8_t kind = 0;
    Bytes payload;
    const Bytes both = a + b;
    // Byte by byte: nothing complete until the last byte of each frame.
    for (std::size_t i = 0; i < both.size(); ++i) {
        r.push(BytesView(both).substr(i, 1));
        const auto st = r.next(kind, payload);
        // next() is called after every byte, so the first frame is taken out before the second one
        // begins. The payload of 300 bytes also needs a length that does not fit in one byte.
        const bool end = i + 1 == a.size() || i + 1 == both.size();
        EXPECT_EQ(st == ofdwire::FrameReader::Status::complete, end) << i;
    }
    EXPECT_EQ(kind, ofdwire::kind::kTicket);
    EXPECT_EQ(payload, Bytes(300, '\x7E'));

    Bytes broken = a;
    // One flipped bit leaves the number of bytes as it was, so the reader has to find the damage
    // in the content and answer broken, not wait for more.
    broken[6] ^= 0x20;
    ofdwire::FrameReader bad;
    bad.push(broken);
    EXPECT_EQ(bad.next(kind, payload), ofdwire::FrameReader::Status::broken);
    ofdwire::FrameReader stray;
    stray.push("GET / HTTP/1.0\r\n");
    EXPECT_EQ(stray.next(kind, payload), ofdwire::FrameReader::Status::broken);
}

}  // namespace
