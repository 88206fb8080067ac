// The storage on its line: frames, fault injection and the control file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fs/fs_msg.h"
#include "fs/fs_server.h"
#include "codec/fs_status.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

using namespace fstest;

namespace {

// Runs the server inside the test, without a line: frames go straight to answerFrame(). Members
// are public because the fault checks are lambdas that work on the fixture from outside.
class FsServerTest : public ::testing::Test {
public:
    FsServerTest() : server(dir.str(), opts()) {}
    static fssim::FsStorageOptions opts() {
        fssim::FsStorageOptions o;
        o.signKey = "k";
        o.checkReceipts = false;  // bare receipts: the receipt check has tests of its own
        return o;
    }
    // The answer as the register would receive it.
    FsRep ask(std::uint8_t code, const Bytes& data = {}, int* delay = nullptr) {
        // answerFrame() only reports the delay it wants, so no test waits for it. The raw answer
        // is kept in last, then fed byte by byte to the collector until a frame is complete;
        // silence gives a default FsRep.
        int d = 0;
        const Bytes out = server.answerFrame(fs::buildFrame(code, data), d);
        if (delay) *delay = d;
        last = out;
        fs::FrameCollector c;
        for (char ch : out)
            if (c.push(static_cast<std::uint8_t>(ch))) return FsRep(c.frame());
        return FsRep();
    }
    // The inner block closes the stream, so the text is in the file before pollControl() looks at
    // it.
    void control(const std::string& text) {
        { std::ofstream(server.controlPath()) << text; }
        server.pollControl();
    }

    // Must stay before server, whose constructor takes the folder's name; members are built in the
    // order of declaration.
    testsupport::TempDir dir;
    fssim::FsServer server;
    Bytes last;
};

TEST_F(FsServerTest, AnswersAreFramesTheRegisterDecodes) {
    auto rep = ask(cmd::kStatus);
    ASSERT_EQ(rep.status, 0);
    EXPECT_EQ(rep.coreResult(), 0);
    std::optional<FsStatusBlock> block;
    EXPECT_EQ(decodeStatusBlock(rep.data, block), FsDecode::Ok);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->phase, 1);
    EXPECT_EQ(block->fsNumber, "9999078900000001");

    std::optional<FsShiftStatus> shift;
    EXPECT_EQ(decodeShiftStatus(ask(cmd::kShiftParams).data, shift), FsDecode::Ok);
    std::optional<FsExchangeStatus> exchange;
    EXPECT_EQ(decodeExchangeStatus(ask(cmd::kExchangeStatus).data, exchange), FsDecode::Ok);
    std::optional<FsLabelsExchangeStatus> labels;
    EXPECT_EQ(decodeLabelsExchangeStatus(ask(cmd::kLabelsStatus).data, labels), FsDecode::Ok);
    std::optional<FsMemoryResource> memory;
    EXPECT_EQ(decodeMemoryResource(ask(cmd::kMemory).data, memory), FsDecode::Ok);
    std::optional<FsLifetime> life;
    EXPECT_EQ(decodeLifetime(ask(cmd::kValidity).data, life), FsDecode::Ok);

    // A storage error travels as its code; the register adds 0x500.
    rep = ask(cmd::kBeginShiftOpen, dt(2026, 3, 1, 9, 0));
    // The code for a wrong phase is 2, so the register's result is 0x500 + 2 = 0x502.
    EXPECT_EQ(rep.answerCode(), ans::kWrongPhase);
    EXPECT_EQ(rep.coreResult(), 0x502);
}

// Flips one bit in the last byte of a good request. The refusal itself must come back as a
// well-formed frame, with the error in the place of the answer code.
TEST_F(FsServerTest, DamagedRequestFrameIsRefused) {
    Bytes frame = fs::buildFrame(cmd::kStatus, {});
    frame.back() ^= 0x01;
    int d = 0;
    std::uint8_t code = 0;
    Bytes data;
    ASSERT_EQ(fs::parseFrame(server.answerFrame(frame, d), code, data), fs::ParseStatus::Ok);
    EXPECT_EQ(code, ans::kBadCommand);
}

// Cases share one server and run in order; each sets its fault through the control file and then
// checks both the answer and whether the command took effect.
TEST_F(FsServerTest, EachFault) {
    struct Case {
        const char* name;
        const char* control;
        std::function<void(FsServerTest&)> check;
    };
    const std::vector<Case> cases = {
        {"silence: nothing sent and nothing done", "silence on\n",
         [](FsServerTest& t) {
             t.ask(cmd::kBeginRegistration, Bytes{0, 4});
             EXPECT_TRUE(t.last.empty());
             t.control("silence off\n");
             // Byte 1 of the status is the kind of open document. Zero shows that the registration
             // begun under silence did not start.
             EXPECT_EQ(t.ask(cmd::kStatus).data[1], 0) << "the silent request was not carried out";
         }},
        {"delay before the answer", "delay 1500\n",
         [](FsServerTest& t) {
             int d = 0;
             EXPECT_EQ(t.ask(cmd::kStatus, {}, &d).status, 0);
             EXPECT_EQ(d, 1500);
         }},
        {"noise before the frame", "noise 7\n",
         [](FsServerTest& t) {
             auto rep = t.ask(cmd::kStatus);
             EXPECT_EQ(rep.status, 0);
             // Seven noise bytes take positions 0 to 6, so the frame's first byte, 0x04, is found
             // at 7. This also requires that the noise itself holds no 0x04.
             EXPECT_EQ(t.last.find('\x04'), 7u);
         }},
        {"damaged CRC once", "crc once\n",
         [](FsServerTest& t) {
             EXPECT_EQ(t.ask(cmd::kStatus).status, 4);
             EXPECT_EQ(t.ask(cmd::kStatus).status, 0);
         }},
        {"damaged CRC always", "crc always\n",
         [](FsServerTest& t) {
             EXPECT_EQ(t.ask(cmd::kStatus).status, 4);
             EXPECT_EQ(t.ask(cmd::kNumber).status, 4);
         }},
        {"wrong length once", "length once\n",
         [](FsServerTest& t) {
             std::uint8_t code = 0;
             Bytes data;
             int d = 0;
             // Parsed directly, because the point is the exact parse status and not merely that
             // the answer failed.
             EXPECT_EQ(fs::parseFrame(t.server.answerFrame(fs::buildFrame(cmd::kStatus, {}), d), code, data),
                       fs::ParseStatus::BadLength);
             EXPECT_EQ(t.ask(cmd::kStatus).status, 0);
         }},
        {"error code once", "error 0x30 0x03 once\n",
         [](FsServerTest& t) {
             // 0x30 is the status command and 0x03 the code to answer; the second request shows
             // that "once" wears off.
             auto rep = t.ask(cmd::kStatus);
             EXPECT_EQ(rep.answerCode(), 0x03);
             EXPECT_TRUE(rep.data.empty());
             EXPECT_EQ(t.ask(cmd::kStatus).answerCode(), 0);
         }},
        {"error code always, not carried out", "error 0xA2 0x09 always\n",
         [](FsServerTest& t) {
             EXPECT_EQ(t.ask(cmd::kBeginRegistration, Bytes{0, 4}).answerCode(), 0x09);
             EXPECT_EQ(t.ask(cmd::kBeginRegistration, Bytes{0, 4}).answerCode(), 0x09);
             // The fault is bound to command 0xA2 alone, so the status still answers, and it shows
             // no registration open.
             EXPECT_EQ(t.ask(cmd::kStatus).data[1], 0);
             t.control("error 0xA2 off\n");
             EXPECT_EQ(t.ask(cmd::kBeginRegistration, Bytes{0, 4}).answerCode(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps one case's lasting fault, such as "crc always", out of the next.
        control(std::string("clear\n") + c.control);
        EXPECT_FALSE(std::filesystem::exists(server.controlPath())) << "the control file is taken";
        c.check(*this);
        // The last case leaves a registration begun; cancelling returns the storage to having no
        // open document.
        ask(cmd::kCancel);
    }
}

TEST_F(FsServerTest, ControlLinesAndOptions) {
    fssim::FsFaults f;
    fssim::FsStorageOptions o;
    std::string why;
    struct Case {
        const char* line;
        bool ok;
    };
    // The lines work on the same f and o in turn. The refused ones come last, so the checks below
    // also show that "delay=-1", "error=0x15" and "key=xyz" left the earlier values alone.
    for (const auto& c : std::vector<Case>{{"delay=250", true},
                                            {"error=0x15:0x16:once", true},
                                            {"noise 3", true},
                                            {"key=00112233", true},
                                            {"number=9999000011112222", true},
                                            {"months=15", true},
                                            {"autoack", true},
                                            {"# a comment", true},
                                            {"delay=-1", false},
                                            {"error=0x15", false},
                                            {"error=0x1FF:1", false},
                                            {"crc sometimes", false},
                                            {"ack 3", false},  // no storage yet
                                            {"key=xyz", false},
                                            {"explode", false}})
        EXPECT_EQ(fssim::applyControl(c.line, f, o, nullptr, why), c.ok) << c.line;
    EXPECT_EQ(f.delayMs, 250);
    EXPECT_EQ(f.noiseBytes, 3);
    // Checked before the lookup, since operator[] on a map would insert a missing entry.
    ASSERT_EQ(f.errors.count(0x15), 1u);
    EXPECT_EQ(f.errors[0x15].code, 0x16);
    EXPECT_FALSE(f.errors[0x15].always);
    // The length is given because the key starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(o.signKey, Bytes("\x00\x11\x22\x33", 4));
    EXPECT_EQ(o.fsNumber, "9999000011112222");
    EXPECT_EQ(o.validityMonths, 15);
    EXPECT_TRUE(o.autoAck);
}

// Documents are made directly on the server's storage, while tickets are asked for in frames, so
// both ways must see the same state.
TEST_F(FsServerTest, AcknowledgementThroughTheControlFile) {
    Driver drv{server.storage()};
    ASSERT_EQ(drv.registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk);
    EXPECT_EQ(ask(cmd::kDocumentTicket, le32(1)).answerCode(), ans::kNoData);
    control("ack 1\n");
    auto t = ask(cmd::kDocumentTicket, le32(1));
    EXPECT_EQ(t.answerCode(), 0);
    // 27 bytes: date-time (5), the OFD's sign (18) and the document number (4).
    EXPECT_EQ(t.data.size(), 27u);
    control("autoack on\n");
    ASSERT_EQ(drv.openShift(dt(2026, 3, 1, 10, 0)).code, ans::kOk);
    // Document 2 is the shift opening made after autoack was switched on; it has its ticket with
    // no "ack" line.
    EXPECT_EQ(ask(cmd::kDocumentTicket, le32(2)).answerCode(), 0);
}

// A writer that has created the control file but not yet written it (as a
// shell's `echo ... > fs.ctl` does) must not have its lines swallowed.
TEST_F(FsServerTest, ControlFileStillBeingWrittenIsLeftUntilItIsDone) {
    const std::filesystem::path path = server.controlPath();
    // Moves the file's time back instead of sleeping, so the file looks as if nobody had written
    // to it for that long.
    const auto age = [&](std::chrono::seconds by) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - by);
    };
    { std::ofstream created(path); }
    server.pollControl();
    ASSERT_TRUE(std::filesystem::exists(path)) << "an empty file just created is left alone";
    { std::ofstream(path) << "delay 40\n"; }
    // A file whose last line is finished is taken at once, however new it is.
    server.pollControl();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(server.faults().delayMs, 40);

    { std::ofstream(path) << "delay 70"; }
    server.pollControl();
    EXPECT_TRUE(std::filesystem::exists(path)) << "a last line without its end may still grow";
    EXPECT_EQ(server.faults().delayMs, 40);
    age(std::chrono::seconds(5));
    server.pollControl();
    EXPECT_FALSE(std::filesystem::exists(path)) << "once it stopped changing it is taken as it is";
    EXPECT_EQ(server.faults().delayMs, 70);

    { std::ofstream created(path); }
    // Age decides for an empty file too: the same file that was left alone when new is removed
    // here, and the fault set before stays as it was.
    age(std::chrono::seconds(5));
    server.pollControl();
    EXPECT_FALSE(std::filesystem::exists(path)) << "an empty file left behind is cleared away";
    EXPECT_EQ(server.faults().delayMs, 70);
}

}  // namespace
