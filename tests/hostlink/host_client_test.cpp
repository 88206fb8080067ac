#include <gtest/gtest.h>

#include "hostclient/host_client.h"
#include "sandbox/pty_pair.h"

namespace {

using hostclient::ProtocolError;

Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

TEST(HostClientFrames, RequestFrameMatchesTheReference) {
    EXPECT_EQ(toHex(hostclient::requestFrame(0x133, 1), true), "04 06 00 33 01 01 00 00 00 7C 8C");
}

TEST(HostClientFrames, ParsesWholeAndCodeOnlyAnswers) {
    auto a = hostclient::parseAnswerFrame(hex("04 09 00 00 00 01 00 00 00 01 01 09 81 83"));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(a.data, Bytes({1, 1, 9}));
    EXPECT_FALSE(a.codeOnly);

    a = hostclient::parseAnswerFrame(hostclient::buildFrame(hex("0B 00")));
    EXPECT_TRUE(a.codeOnly);
    EXPECT_EQ(a.code, 11);
    EXPECT_EQ(a.id, 0u);
}

TEST(HostClientFrames, BrokenAnswersAreNamed) {
    Bytes badCrc = hex("04 09 00 00 00 01 00 00 00 01 01 09 81 84");
    struct Case {
        Bytes frame;
        const char* mentions;
    } cases[] = {
        {hex("04 06"), "short"},
        {hex("05 02 00 00 00 00 00"), "04"},
        {hex("04 09 00 00 00 01 00 00 00 01 01 09 81"), "LEN"},
        {badCrc, "CRC"},
        {hostclient::buildFrame(hex("00 00 01")), "length"},  // LEN 3: neither code-only nor full
    };
    for (const auto& c : cases) {
        try {
            hostclient::parseAnswerFrame(c.frame);
            ADD_FAILURE() << toHex(c.frame) << " accepted";
        } catch (const ProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(HostClientPort, TimesOutWhenNobodyAnswersAndRejectsMissingPorts) {
    sandbox::PtyPair pty;
    hostclient::HostClient c(pty.slavePath(), 100);
    EXPECT_THROW(c.exec(0x133), hostclient::TimeoutError);
    EXPECT_THROW(hostclient::HostClient("/nonexistent/host-port"), ProtocolError);
    hostclient::HostClient closed;
    EXPECT_THROW(closed.readAnswer(), ProtocolError);
}

}  // namespace
