// The paper check after a printed block against a printer with a mechanism,
// on a virtual clock: the printer answers a status request when it reaches
// it in its input, once the text before it is on paper, at the time points
// the line and the mechanism give. Nothing here reads the machine's clock.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "fiscal/base_doc.h"
#include "print/escpos.h"
#include "print/paper_estimate.h"
#include "print/print_buffer.h"
#include "print/printer.h"
#include "printer/escpos_interpreter.h"
#include "printer/printer_mechanism.h"
#include "printer/virtual_printer.h"

namespace {

using Ns = std::int64_t;
constexpr Ns kNsPerMs = 1'000'000;
// 8N1 at the printer's baud rate.
constexpr Ns kByteNs = 10 * 1'000'000'000LL / Printer::kBaudRate;

// The far end of the printer's line: bytes cross the line at its baud rate,
// the printer takes them in order, each once the mechanism is done with the
// paper before it, and sends its answers back across the line. Its state
// (paper in, paper end, switched off) changes at given time points.
class MechanismPort final : public PrinterPort {
public:
    explicit MechanismPort(int mmPerSecond)
        : mechanism_(mmPerSecond),
          interp_([](const std::string&) {},
                  [this](char kind, std::uint8_t n) -> std::optional<std::uint8_t> {
                      return vprinter::statusAnswer(mode_, kind, n);
                  }) {}

    void switchAt(Ns ms, vprinter::Mode m) { switches_[ms * kNsPerMs] = m; }
    // An answer on the line before the driver asks (left from an earlier check).
    void leftOverAnswer(std::uint8_t b) { input_.push_back({b, now_}); }
    int requests() const { return requests_; }
    // When the paper the printer has been handed so far is out.
    Ns paperDoneMs() const { return (mechanism_.doneAt().time_since_epoch().count() + kNsPerMs - 1) / kNsPerMs; }

    bool open() override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int write(BytesView data) override {
        if (!open_ || data.empty()) return -1;
        if (data == escpos::kPaperStatus) ++requests_;
        for (char c : data) {
            lineFree_ = std::max(lineFree_, now_) + kByteNs;
            line_.push_back({static_cast<std::uint8_t>(c), lineFree_});
        }
        return static_cast<int>(data.size());
    }
    bool waitForInput(std::int64_t untilMs) override {
        const Ns until = untilMs * kNsPerMs;
        run(until);
        if (!input_.empty() && input_.front().at <= until) {
            now_ = std::max(now_, input_.front().at);
            return true;
        }
        now_ = std::max(now_, until);
        return false;
    }
    int readByte() override {
        if (input_.empty() || input_.front().at > now_) return -1;
        const int b = input_.front().byte;
        input_.pop_front();
        return b;
    }
    void discardInput() override {
        run(now_);
        while (!input_.empty() && input_.front().at <= now_) input_.pop_front();
    }
    std::int64_t nowMs() override { return now_ / kNsPerMs; }
    void sleepMs(std::int64_t ms) override { now_ += ms * kNsPerMs; }

private:
    struct Timed {
        std::uint8_t byte;
        Ns at;
    };
    using TimePoint = vprinter::Mechanism::Clock::time_point;

    vprinter::Mode modeAt(Ns t) const {
        vprinter::Mode m = vprinter::Mode::Ready;
        for (const auto& [at, mode] : switches_)
            if (at <= t) m = mode;
        return m;
    }
    // The printer takes what has arrived up to `until`.
    void run(Ns until) {
        while (!line_.empty()) {
            const Ns take = std::max(line_.front().at, mechanism_.doneAt().time_since_epoch().count());
            if (take > until) return;
            mode_ = modeAt(take);
            const std::uint8_t b = line_.front().byte;
            line_.pop_front();
            if (mode_ == vprinter::Mode::Silent) continue;
            interp_.setPaperPresent(mode_ == vprinter::Mode::Ready);
            const std::uint64_t before = interp_.paperFed();
            interp_.feed(BytesView(reinterpret_cast<const char*>(&b), 1));
            mechanism_.print(interp_.paperFed() - before, TimePoint(std::chrono::nanoseconds(take)));
            Ns answerAt = take;
            for (char a : interp_.takeAnswers()) input_.push_back({static_cast<std::uint8_t>(a), answerAt += kByteNs});
        }
    }

    bool open_ = false;
    Ns now_ = 0;
    Ns lineFree_ = 0;
    std::deque<Timed> line_;
    std::deque<Timed> input_;
    std::map<Ns, vprinter::Mode> switches_;
    vprinter::Mode mode_ = vprinter::Mode::Ready;
    vprinter::Mechanism mechanism_;
    vprinter::EscPosInterpreter interp_;
    int requests_ = 0;
};

// A printer on a MechanismPort, with the port kept for the test to drive.
struct Rig {
    explicit Rig(int mmPerSecond, Printer::Timing timing = {}) {
        auto p = std::make_unique<MechanismPort>(mmPerSecond);
        port = p.get();
        printer = std::make_unique<Printer>(timing, std::move(p));
        printer->open();
    }
    MechanismPort* port;
    std::unique_ptr<Printer> printer;
};

PrintStyle textStyle() { return docstyle::make(docstyle::kTextFont, docstyle::kLeft); }

// A receipt's printed blocks as the register sends them: header, the item
// lines (four per item), totals and footer.
std::vector<Bytes> receiptBlocks(int items) {
    const PrintStyle style = textStyle();
    std::vector<Bytes> header = {"ООО Ромашка", "Москва, ул. Ленина, 1", "КАССОВЫЙ ЧЕК", "Приход"};
    std::vector<Bytes> lines;
    for (int i = 1; i <= items; ++i) {
        lines.push_back("Товар номер " + std::to_string(i));
        lines.push_back(docstyle::columns("1 x " + std::to_string(10 + i) + ".00", "=" + std::to_string(10 + i) + ".00"));
        lines.push_back(docstyle::columns("НДС 20%", "=1.83"));
        lines.push_back(docstyle::columns("Признак способа расчета", "ПОЛНЫЙ РАСЧЕТ"));
    }
    std::vector<Bytes> body = {docstyle::columns("ИТОГ", "=123.45"), docstyle::columns("НАЛИЧНЫМИ", "=123.45"),
                               docstyle::columns("ФН", "9999078900012345"), docstyle::columns("ФД", "17")};
    std::vector<Bytes> footer = {"Спасибо за покупку"};
    std::vector<Bytes> out;
    for (const auto& b : {header, lines, body, footer}) out.push_back(print::renderText(b, style));
    return out;
}

// Prints the blocks as a document does; the codes of the blocks in order.
std::vector<rc::Code> printReceipt(Printer& p, const std::vector<Bytes>& blocks) {
    std::vector<rc::Code> codes;
    for (const auto& b : blocks) {
        codes.push_back(p.printText(b));
        if (codes.back() != rc::Ok) break;
    }
    (void)p.finish();
    return codes;
}

TEST(PaperCheck, HealthyPrintersNeverFailALongReceipt) {
    // The slowest supported mechanism, the common fast one, one that keeps
    // up with its line; 400 items are about 4 m of paper in one block.
    for (int speed : {50, 80, 100, 0}) {
        for (int items : {1, 40, 400}) {
            Rig rig(speed);
            const auto blocks = receiptBlocks(items);
            const auto codes = printReceipt(*rig.printer, blocks);
            EXPECT_EQ(codes, std::vector<rc::Code>(blocks.size(), rc::Ok)) << items << " items at " << speed << " mm/s";
            // One request per check: the printer answered the first.
            EXPECT_EQ(rig.port->requests(), static_cast<int>(blocks.size())) << items << " items at " << speed;
        }
    }
}

TEST(PaperCheck, AnswerIsTakenWhenItComesNotAtTheLimit) {
    Rig rig(100);
    const auto blocks = receiptBlocks(40);
    for (const auto& b : blocks) {
        ASSERT_EQ(rig.printer->printText(b), rc::Ok);
        // The check ends when the printed block's answer crosses the line.
        EXPECT_LE(rig.port->nowMs(), rig.port->paperDoneMs() + 2);
    }
    // With nothing sent since, a check costs one exchange.
    const auto before = rig.port->nowMs();
    EXPECT_EQ(rig.printer->status(), rc::Ok);
    EXPECT_LE(rig.port->nowMs() - before, 2);
}

TEST(PaperCheck, PaperEndWhileALongBlockPrintsIsReportedForThatBlock) {
    // The paper runs out 3 s into the item lines of a 150-item receipt at
    // 50 mm/s; an answer from an earlier check is still waiting on the line.
    Rig rig(50);
    const auto blocks = receiptBlocks(150);
    ASSERT_EQ(rig.printer->printText(blocks[0]), rc::Ok);
    rig.port->leftOverAnswer(0x00);
    rig.port->switchAt(rig.port->nowMs() + 3000, vprinter::Mode::PaperEnd);
    EXPECT_EQ(rig.printer->printText(blocks[1]), rc::PaperEnd);
}

TEST(PaperCheck, SwitchedOffPrinterIsReportedWithinTheDocumentedTime) {
    struct Case {
        const char* what;
        int items;
        vprinter::Mode mode;
        rc::Code code;
    } cases[] = {
        {"nothing printed", 0, vprinter::Mode::Silent, rc::PrinterNotReady},
        {"one item", 1, vprinter::Mode::Silent, rc::PrinterNotReady},
        {"400 items", 400, vprinter::Mode::Silent, rc::PrinterNotReady},
        {"400 items, paper end", 400, vprinter::Mode::PaperEnd, rc::PaperEnd},
    };
    const Printer::Timing timing;
    // After the text's own time at the slowest speed: the first answer wait,
    // then the later attempts.
    const std::int64_t tail = timing.answerWait.count() +
                              (timing.attempts - 1) * (timing.retrySleep + timing.answerWait).count();
    for (const auto& c : cases) {
        Rig rig(50);
        rig.port->switchAt(0, c.mode);
        const Bytes text = c.items ? receiptBlocks(c.items)[1] : Bytes();
        print::PaperEstimate paper;
        paper.add(text);
        const auto textTime =
            c.items ? Printer::printTime(text.size() + escpos::kPaperStatus.size(), paper.dots(), timing.slowestMmPerSecond)
                    : std::chrono::milliseconds(0);
        const rc::Code got = c.items ? [&] {
            rig.printer->writeAll(text);
            return rig.printer->status();
        }()
                                     : rig.printer->status();
        EXPECT_EQ(got, c.code) << c.what;
        if (c.code == rc::PrinterNotReady) {
            EXPECT_EQ(rig.port->nowMs(), textTime.count() + tail) << c.what;
            EXPECT_EQ(rig.port->requests(), timing.attempts) << c.what;
        } else {
            // Answered as soon as the text has crossed the line: without
            // paper nothing is printed.
            const auto line = Printer::printTime(text.size() + escpos::kPaperStatus.size(), 0, timing.slowestMmPerSecond);
            EXPECT_LE(rig.port->nowMs(), line.count() + 2) << c.what;
        }
    }
}

TEST(PaperCheck, TimeForTextCoversTheVirtualPrintersPaper) {
    // The estimate never falls short of the paper the virtual printer moves
    // for the register's own sequences.
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"text", print::renderText({"a", "b", "c"}, textStyle())},
        {"notice", print::renderText({"ЧЕК АННУЛИРОВАН"}, docstyle::make(docstyle::kNoticeFont, docstyle::kNotice))},
        {"finish", Bytes("x") + Bytes(escpos::kFinish)},
        {"raster", escpos::rasterHeader(6, 50) + Bytes(300, '\xAA') + "\n"},
        {"feeds", Bytes("\x1B" "d\x03\x1B" "J\x40", 6)},
        {"size", Bytes("\x1D!\x77" "big\n", 7)},
    };
    for (const auto& c : cases) {
        vprinter::EscPosInterpreter interp([](const std::string&) {}, [](char, std::uint8_t) { return std::nullopt; });
        interp.feed(c.stream);
        print::PaperEstimate est;
        // Split anywhere: the estimate puts sequences together.
        est.add(BytesView(c.stream).substr(0, c.stream.size() / 2));
        est.add(BytesView(c.stream).substr(c.stream.size() / 2));
        EXPECT_GE(est.dots(), interp.paperFed()) << c.what;
        EXPECT_LE(est.dots(), interp.paperFed() * 2 + 64) << c.what;  // and is not wildly long
    }
}

}  // namespace
