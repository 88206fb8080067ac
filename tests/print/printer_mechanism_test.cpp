// The paced virtual printer's arithmetic: paper time, receive-buffer room,
// the mechanism's clock and the paper each command moves. Time points are
// given, never read from the clock.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "print/escpos.h"
#include "printer/escpos_interpreter.h"
#include "printer/printer_mechanism.h"
#include "printer/virtual_printer.h"

using namespace std::chrono_literals;

TEST(PrinterMechanism, PaperTime) {
    struct Case {
        std::uint64_t dots;
        int mmPerSecond;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {0, 100, 0ns},
        {24, 100, 30ms},            // a font A line at 800 dot rows a second
        {22, 100, 27500us},         // narrow font A
        {24, 80, 37500us},
        {800, 100, 1s},
        {1, 100, 1250us},
        {255, 100, 318750us},       // the finish's feed before the cut
        {8'000'000'000ULL, 100, std::chrono::nanoseconds(10'000'000'000'000'000LL)},  // no overflow
        {24, 0, 0ns},               // no mechanism
        {24, -5, 0ns},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vprinter::paperTime(c.dots, c.mmPerSecond).count(), c.expected.count())
            << c.dots << " dots at " << c.mmPerSecond << " mm/s";
}

TEST(PrinterMechanism, ReceiveRoom) {
    struct Case {
        std::uint64_t delivered, taken;
        std::size_t expected;
    } cases[] = {
        {0, 0, 4096},
        {100, 0, 3996},
        {4096, 0, 0},
        {5000, 1000, 96},
        {9000, 1000, 0},    // more than the buffer: no room, not a wrapped count
        {1000, 1000, 4096},
        {10, 20, 4096},     // taken ahead of delivered (a reader's late look): all free
    };
    for (const auto& c : cases)
        EXPECT_EQ(vprinter::receiveRoom(c.delivered, c.taken), c.expected) << c.delivered << " / " << c.taken;
    EXPECT_EQ(vprinter::receiveRoom(50, 0, 64), 14u);
}

TEST(PrinterMechanism, PrintsWhatItIsHandedOneAfterTheOther) {
    using Clock = vprinter::Mechanism::Clock;
    const Clock::time_point t0{};
    vprinter::Mechanism m(100);  // 1.25 ms a dot row
    struct Step {
        std::chrono::milliseconds handedAt;
        std::uint64_t dots;
        std::chrono::microseconds doneAt;
    } steps[] = {
        {0ms, 24, 30ms},     // starts at once
        {10ms, 24, 60ms},    // handed while busy: after the first
        {10ms, 0, 60ms},     // nothing to print changes nothing
        {100ms, 24, 130ms},  // handed to a standing mechanism: from then
        {129ms, 8, 140ms},
    };
    for (const auto& s : steps) {
        m.print(s.dots, t0 + s.handedAt);
        EXPECT_EQ((m.doneAt() - t0).count(), std::chrono::nanoseconds(s.doneAt).count()) << s.handedAt.count();
    }
    EXPECT_TRUE(m.busy(t0 + 139ms));
    EXPECT_FALSE(m.busy(t0 + 140ms));
}

TEST(PrinterMechanism, PaperEachCommandMovesWithoutPictures) {
    // Text lines by their spacing or character height, feeds by their dots,
    // raster images by their rows; nothing without paper.
    struct Case {
        const char* name;
        Bytes stream;
        bool paper;
        std::uint64_t dots;
    } cases[] = {
        {"line at the default spacing", "text\n", true, 30},
        {"tight spacing: the font's height", Bytes("\x1B\x33\x01", 3) + "a\nb\n", true, 48},
        {"font B", Bytes("\x1B\x33\x01\x1B\x21\x01", 6) + "a\n", true, 17},
        {"double height", Bytes("\x1B\x33\x01\x1B\x21\x10", 6) + "a\n", true, 48},
        {"ESC d: n lines", Bytes("\x1B\x33\x01\x1B\x64\x03", 6), true, 72},
        {"ESC J: n dots", Bytes("\x1B\x4A\x32", 3), true, 50},
        {"finish: the wide feed before the cut", Bytes(escpos::kFinish), true, 255},
        {"raster rows", escpos::rasterHeader(2, 40) + Bytes(80, '\xFF'), true, 40},
        {"text without a line end has not moved", "abc", true, 0},
        {"status requests move nothing", Bytes(escpos::kPaperStatus), true, 0},
        {"no paper", "text\n\n" + Bytes(escpos::kFinish), false, 0},
    };
    for (const auto& c : cases) {
        vprinter::EscPosInterpreter in(nullptr, nullptr);
        in.setPaperPresent(c.paper);
        in.feed(c.stream);
        EXPECT_EQ(in.paperFed(), c.dots) << c.name;
    }
}

TEST(PrinterMechanism, SpeedOption) {
    struct Case {
        const char* option;
        std::optional<int> speed;
    } cases[] = {
        {"speed=100", 100}, {"speed=0", 0},        {"speed=10000", 10000}, {"speed=10001", std::nullopt},
        {"speed=", std::nullopt}, {"speed=-1", std::nullopt}, {"speed=8x", std::nullopt}, {"speed", std::nullopt},
        {"ready", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vprinter::parseSpeed(c.option), c.speed) << c.option;
}
