// fiscalctl replay: the recorded demo day (tests/data/demo-day.host.trace)
// sent to a fresh register matches byte for byte outside the time-bound
// fields, and a changed answer byte is named. The recording came from
// "fiscal-sim --trace" on a new directory (serial 0000000001, no --ofd) with
// fiscalctl: identity, registration, shift open, two receipts, a settlements
// report, shift close. Record it again when the host line changes on purpose.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "base/bytes.h"
#include "hostclient/host_client.h"
#include "hostclient/replay.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

namespace {

using testsupport::SimRunner;

const std::string kDemoDay = std::string(FR_TEST_DATA_DIR) + "/demo-day.host.trace";
constexpr std::uint16_t kFinishReceipt = 0x16;
constexpr std::uint16_t kArchiveDocument = 0x40;
constexpr std::uint16_t kVersion = 0x133;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

testsupport::ProgramRun replay(const std::string& trace) {
    // The recording's register: the default serial number of a new directory.
    SimRunner sim({"--serial", "0000000001", "--fast"});
    return testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                   {"replay", trace, "--port", sim.hostPort()});
}

TEST(Replay, DemoDayMatchesOnAFreshRegister) {
    const auto run = replay(kDemoDay);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("answers match"), std::string::npos) << run.out;
}

// The first receipt's number (data byte 0 of its finish answer, answer byte
// 9) changed from 1 to 7 in the recording.
TEST(Replay, AChangedAnswerByteIsNamed) {
    std::string text = readFile(kDemoDay);
    std::istringstream in(text);
    const auto exchanges = hostclient::readHostTrace(in);
    std::size_t index = 0;
    while (index < exchanges.size() && exchanges[index].command != kFinishReceipt) ++index;
    ASSERT_LT(index, exchanges.size());
    std::string hex = toHex(exchanges[index].answer);
    for (auto& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));  // as the trace writes it
    const auto at = text.find(" " + hex);
    ASSERT_NE(at, std::string::npos) << "the answer is not on one trace line";
    ASSERT_EQ(text.substr(at + 1 + 18, 2), "01");
    text.replace(at + 1 + 18, 2, "07");
    testsupport::TempDir tmp;
    const std::string changed = (tmp.path() / "changed.trace").string();
    std::ofstream(changed) << text;

    const auto run = replay(changed);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("request " + std::to_string(index) +
                           " (finish receipt): answer byte 9: expected 0x07, received 0x01"),
              std::string::npos)
        << run.out;
}

Bytes answer(std::uint16_t code, std::uint32_t id, const Bytes& data) {
    Bytes payload;
    le::put16(payload, code);
    le::put32(payload, id);
    payload += data;
    return hostclient::buildFrame(payload);
}

// The comparison: ignored ranges by command, everything else to the byte.
TEST(Replay, CompareAnswer) {
    // kind 3, date-time, FD 3, sign, operation, total
    const Bytes doc("\x03\x00\x1A\x0C\x12\x05\x32\x03\x00\x00\x00\x28\xC7\x04\x36\x01", 16);
    Bytes otherTimeAndSign = doc;
    otherTimeAndSign[6] = '\x33';
    otherTimeAndSign[11] = '\x11';
    Bytes otherFd = doc;
    otherFd[7] = '\x04';
    struct Case {
        const char* name;
        std::uint16_t command;
        Bytes recorded, received;
        std::optional<std::size_t> offset;
    };
    const Case cases[] = {
        {"same", kVersion, answer(0, 9, "\x01"), answer(0, 9, "\x01"), std::nullopt},
        {"date-time and sign of a document", kArchiveDocument, answer(0, 9, doc), answer(0, 9, otherTimeAndSign),
         std::nullopt},
        {"FD of a document", kArchiveDocument, answer(0, 9, doc), answer(0, 9, otherFd), 9 + 7},
        {"the same bytes under another command", kVersion, answer(0, 9, doc), answer(0, 9, otherTimeAndSign),
         9 + 6},
        {"result code", kVersion, answer(0, 9, ""), answer(1, 9, ""), 3},
        {"transaction id", kVersion, answer(0, 9, ""), answer(0, 8, ""), 5},
        {"a longer answer: LEN", kVersion, answer(0, 9, "\x01"), answer(0, 9, "\x01\x02"), 1},
    };
    for (const auto& c : cases) {
        const auto d = hostclient::compareAnswer(c.command, c.recorded, c.received);
        EXPECT_EQ(d.has_value(), c.offset.has_value()) << c.name;
        if (d && c.offset) {
            EXPECT_EQ(d->offset, *c.offset) << c.name;
        }
    }
    const auto cut = hostclient::compareAnswer(kVersion, answer(0, 9, "\x01"), answer(0, 9, "\x01").substr(0, 5));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->offset, 5u);
    EXPECT_FALSE(cut->received);
}

// Traces that cannot be replayed: no single answer to a request.
TEST(Replay, TracesWithoutOneAnswerPerRequestAreRefused) {
    const std::string req = toHex(hostclient::requestFrame(kVersion, 1));
    const std::string ans = toHex(answer(0, 1, "\x01\x01\x09"));
    const std::string cases[] = {
        "1.0 > " + req + "\n",                                                    // no answer
        "1.0 > " + req + "\n1.1 < " + ans + "\n1.2 < " + ans + "\n",              // twice
        "1.0 > " + req + req + "\n1.1 < " + ans + "\n",                           // back to back
        "1.0 > " + req + "\n1.1 < " + ans + " # drop\n",                          // a fault note
        "1.0 > 05\n1.1 < " + ans + "\n",                                           // ENQ
        "1.0 > " + req + "\n1.1 < " + ans.substr(0, 10) + "\n",                    // cut
    };
    for (const auto& c : cases) {
        std::istringstream in(c);
        EXPECT_THROW(hostclient::readHostTrace(in), hostclient::ReplayError) << c;
    }
    std::istringstream good("# a comment\n1.0 > " + req + "\n1.1 < " + ans.substr(0, 8) + "\n1.2 < " +
                            ans.substr(8) + "\n");
    const auto ex = hostclient::readHostTrace(good);
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].command, kVersion);
}

}  // namespace
