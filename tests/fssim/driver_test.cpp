// The virtual storage as the register sees it: through the register's own
// FsDriver on a pseudo-terminal, with the register's decoders.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "codec/reg_data.h"
#include "codec/tlv.h"
#include "fs/fs_counters.h"
#include "fs/fs_driver.h"
#include "fs/fs_server.h"
#include "fs_test_util.h"
#include "sandbox/pty_pair.h"
#include "support/temp_dir.h"

using namespace fstest;

namespace {

// Takes the month from 1 to 12 and the full year, as in at(2026, 3, 1, 9, 0), which sets tm_year
// to 126 and tm_mon to 2. timegm reads the fields as UTC whatever TZ says. Seconds stay 0.
std::time_t at(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return timegm(&tm);
}

// A storage served on a pseudo-terminal in this process, and the register's
// driver on the other side.
class Line {
public:
    // The thread starts serving inside the initializer list, so the driver, which comes last,
    // finds a running server on the other end.
    explicit Line(const std::string& dir, fssim::FsStorageOptions o = opts())
        : server_(dir, o), thread_([this] { server_.serve(pty_.master(), stop_); }),
          driver(std::make_unique<FsPort>(pty_.slavePath())) {}
    ~Line() {
        // The flag must be set before the join, or serve() would not be told to return. The join
        // must happen here because the thread uses members that are destroyed after this body.
        stop_ = true;
        thread_.join();
    }
    static fssim::FsStorageOptions opts() {
        fssim::FsStorageOptions o;
        o.signKey = "driver test key";
        o.checkReceipts = false;  // bare receipts: the receipt check has tests of its own
        return o;
    }
    // Hands the server a control file and waits until it has gone, at most 200 * 10 ms = 2 s, so
    // that the commands are in force when the test goes on. Running out of time is not reported.
    void control(const std::string& text) {
        // Written under another name, closed by the inner block and then renamed, so the server
        // cannot pick up a half-written file.
        const std::string path = server_.controlPath();
        { std::ofstream(path + ".new") << text; }
        std::filesystem::rename(path + ".new", path);
        for (int i = 0; i < 200 && std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exchange the register builds itself, with the timeout it uses.
    rc::Code exec(std::uint8_t code, const Bytes& data, FsRep& rep, std::uint32_t ms = fstimeout::Document) {
        return driver.exec(FsReq(code, data), rep, FsTimeouts{ms, 1000});
    }
    // For exchanges where the result code matters and the answer's data does not.
    rc::Code exec(std::uint8_t code, const Bytes& data = {}) {
        FsRep rep;
        return exec(code, data, rep);
    }

private:
    // The order of the members matters: the thread uses the terminal, the server and the stop
    // flag, so these are declared and thus built before it. The driver is public and comes last,
    // hence it is also destroyed first.
    sandbox::PtyPair pty_;
    fssim::FsServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

public:
    FsDriver driver;
};

class FsDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        line = std::make_unique<Line>(dir.str());
    }
    void restart() {
        // The old line has to be gone before the new one opens the same directory. A plain
        // assignment would build the second server while the first was still running.
        line.reset();
        line = std::make_unique<Line>(dir.str());
    }
    FsDriver& drv() { return line->driver; }

    // Registration as the register does it: 0xA2, the host's TLVs, 0xA3.
    Bytes fiscalise(std::time_t when) {
        FsRep rep;
        EXPECT_EQ(drv().beginRegistration(0, rep), rc::Ok);
        TlvList tlvs;
        tlvs.push_back(Tlv().setString(1013, "0000000000001234"));
        tlvs.push_back(Tlv().setString(1048, "OOO Vector"));
        tlvs.push_back(Tlv().setString(1009, "Moscow, Lenina 1"));
        tlvs.push_back(Tlv().setString(1187, "Shop"));
        tlvs.push_back(Tlv().setString(1046, "OFD one"));
        tlvs.push_back(Tlv().setString(1021, "Ivanov"));
        EXPECT_EQ(line->exec(fs::cmd::DocumentData, serialize(tlvs)), rc::Ok);
        // The taxpayer and registration numbers are not among the TLVs above: they travel in this
        // fixed block. The three values are the tax systems, the work mode and the extended mode.
        EXPECT_EQ(line->exec(fs::cmd::MakeRegistration, encodeFsDateTime(when) + regBlock(0x01, 0x00, 0x00), rep),
                  rc::Ok);
        return rep.data;
    }

    testsupport::TempDir dir;
    std::unique_ptr<Line> line;
};

// One receipt in kopecks. The operation runs from 1 to 4: income, income return, expense, expense
// return.
struct Sale {
    std::uint8_t op;
    std::int64_t cash, electronic, prepayment, credit, other;
    // The fields vat0 and noVat hold the turnover at that rate, since no tax arises there; the
    // other four hold the tax itself.
    std::int64_t vat20, vat10, vat0, noVat, vat120, vat110;
    bool correction;
    // The payment forms alone make up the total. Tax is contained in it and not added.
    std::int64_t total() const { return cash + electronic + prepayment + credit + other; }
};

// Takes one storage from fresh to closed and compares, at each stage, what the register reads with
// sums kept by the test. Later steps rely on the document numbers of earlier ones: registration 1,
// shift opening 2, receipts 3 to 9, shift close 10, calculation report 11, re-registration 12,
// close of fiscal mode 13.
TEST_F(FsDriverTest, WholeFiscalLifeThroughTheRegistersDriver) {
    // A fresh storage reads completely.
    auto status = std::make_shared<FsFullStatus>();
    std::string errors;
    // Must succeed even before registration, when the storage has neither a serial number nor
    // documents to report.
    ASSERT_EQ(drv().readFsInfo(status, 0, 0, errors), rc::Ok) << errors;
    ASSERT_TRUE(status->statusBlock);
    EXPECT_EQ(status->statusBlock->phase, 1);
    EXPECT_FALSE(status->isFiscalMode());
    std::array<std::uint8_t, 2> versions{};
    ASSERT_EQ(drv().readFormatVersions(versions), rc::Ok);
    EXPECT_EQ(versions[1], 4);

    const Bytes reg = fiscalise(at(2026, 3, 1, 9, 0));
    ASSERT_EQ(reg.size(), 8u);

    // After registration: fiscal mode, and the register's start-up read
    // (serial number 1013 included) succeeds.
    status = std::make_shared<FsFullStatus>();
    ASSERT_EQ(drv().readFsInfo(status, 0, 0, errors), rc::Ok) << errors;
    EXPECT_TRUE(status->isFiscalMode());
    EXPECT_EQ(status->registerSerial, "0000000000001234");
    ASSERT_TRUE(status->lifetime);
    EXPECT_EQ(status->lifetime->registrationsDone, 1);
    EXPECT_GT(status->lifetime->daysLeft, 0);
    ASSERT_TRUE(status->exchangeStatus);
    // The registration report itself is the one document waiting to be acknowledged.
    EXPECT_EQ(status->exchangeStatus->pendingCount, 1);

    RegData regData;
    ASSERT_EQ(drv().readRegParameters(0, regData), rc::Ok);
    EXPECT_EQ(regData.userInn, kInn);
    EXPECT_EQ(regData.regNumber, kRegNumber);
    EXPECT_EQ(regData.userName, "OOO Vector");
    EXPECT_EQ(regData.serialNumber, "0000000000001234");
    EXPECT_EQ(regData.docNumber, 1u);
    // The sign read back as a parameter must be the one the storage returned when it made the
    // report.
    EXPECT_EQ(regData.fiscalSign, le::get32(reg, 4));
    EXPECT_EQ(regData.fsFormatVersion, 4);
    EXPECT_EQ(regData.formatVersion, 4);
    EXPECT_EQ(regData.docTime, at(2026, 3, 1, 9, 0));

    // A shift of receipts of the four operation types, several payment
    // forms and VAT rates, and corrections.
    ASSERT_EQ(drv().beginShiftOpen(at(2026, 3, 2, 8, 0)), rc::Ok);
    FsRep rep;
    ASSERT_EQ(line->exec(fs::cmd::OpenShift, {}, rep), rc::Ok);
    ASSERT_EQ(rep.data.size(), 10u);

    // Between them the rows use every payment form and VAT field. The tax fits the total: the
    // first row is 50000 + 70000 = 120000 with 20000 of VAT at 20 percent, the fourth is 42000
    // with 7000.
    const std::vector<Sale> sales = {
        {1, 50000, 70000, 0, 0, 0, 20000, 0, 0, 0, 0, 0, false},
        {1, 1050, 0, 0, 0, 0, 0, 0, 0, 1050, 0, 0, false},
        {2, 0, 11000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, false},
        {3, 0, 0, 30000, 12000, 0, 0, 0, 0, 0, 7000, 0, false},
        {4, 0, 0, 0, 0, 2500, 0, 0, 2500, 0, 0, 0, false},
        {1, 3300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300, true},
        {3, 0, 800, 0, 0, 0, 0, 0, 0, 800, 0, 0, true},
    };
    // The expected sums, indexed by operation minus 1, are added up from the same rows that are
    // sent, independently of the storage's own counting.
    FsOperationCounters expect[4];
    std::uint32_t corrections = 0;
    std::int64_t corrTotals[4] = {};
    for (const auto& s : sales) {
        ASSERT_EQ(drv().beginReceipt(at(2026, 3, 2, 12, 0)), rc::Ok);
        TlvList t;
        t.push_back(Tlv().setString(1021, "Ivanov"));
        const std::pair<std::uint16_t, std::int64_t> amounts[] = {
            {1031, s.cash},  {1081, s.electronic}, {1215, s.prepayment}, {1216, s.credit},
            {1217, s.other}, {1102, s.vat20},      {1103, s.vat10},      {1104, s.vat0},
            {1105, s.noVat}, {1106, s.vat120},     {1107, s.vat110}};
        // Zero amounts are left out of the document, so the storage has to treat a missing tag as
        // 0.
        for (const auto& [tag, v] : amounts)
            if (v) t.push_back(Tlv().setMoney(tag, Amount::money(v)));
        // Tag 1173 is what turns the receipt into a correction. Its value is 0, so its mere
        // presence counts.
        if (s.correction) t.push_back(Tlv().setByte(1173, 0));
        ASSERT_EQ(line->exec(fs::cmd::DocumentData, serialize(t)), rc::Ok);
        // The closing command repeats the operation and the total in five bytes, beside the
        // amounts already sent as TLVs.
        const Bytes finish = encodeFsDateTime(at(2026, 3, 2, 12, 0)) + Bytes(1, static_cast<char>(s.op)) +
                             leN(static_cast<std::uint64_t>(s.total()), 5);
        ASSERT_EQ(line->exec(fs::cmd::MakeReceipt, finish, rep), rc::Ok);
        ASSERT_EQ(rep.data.size(), 10u);
        auto& e = expect[s.op - 1];
        ++e.count;
        e.total.setValue(e.total.value() + s.total());
        e.cash.setValue(e.cash.value() + s.cash);
        e.electronic.setValue(e.electronic.value() + s.electronic);
        e.prepayment.setValue(e.prepayment.value() + s.prepayment);
        e.credit.setValue(e.credit.value() + s.credit);
        e.otherPayment.setValue(e.otherPayment.value() + s.other);
        e.vat20.setValue(e.vat20.value() + s.vat20);
        e.vat10.setValue(e.vat10.value() + s.vat10);
        e.turnoverVat0.setValue(e.turnoverVat0.value() + s.vat0);
        e.turnoverNoVat.setValue(e.turnoverNoVat.value() + s.noVat);
        e.vat20of120.setValue(e.vat20of120.value() + s.vat120);
        e.vat10of110.setValue(e.vat10of110.value() + s.vat110);
        // A correction counts twice over: in the sums of its operation, added above, and in the
        // separate correction counters.
        if (s.correction) {
            ++corrections;
            corrTotals[s.op - 1] += s.total();
        }
    }
    // Compares one operation field by field. Both the counters command and the totals in the
    // closing report decode to this type, so the same expected values serve for both.
    auto expectOps = [&](const FsOperationCounters& got, const FsOperationCounters& want, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.total.value(), want.total.value());
        EXPECT_EQ(got.cash.value(), want.cash.value());
        EXPECT_EQ(got.electronic.value(), want.electronic.value());
        EXPECT_EQ(got.prepayment.value(), want.prepayment.value());
        EXPECT_EQ(got.credit.value(), want.credit.value());
        EXPECT_EQ(got.otherPayment.value(), want.otherPayment.value());
        EXPECT_EQ(got.vat20.value(), want.vat20.value());
        EXPECT_EQ(got.vat10.value(), want.vat10.value());
        EXPECT_EQ(got.turnoverVat0.value(), want.turnoverVat0.value());
        EXPECT_EQ(got.turnoverNoVat.value(), want.turnoverNoVat.value());
        EXPECT_EQ(got.vat20of120.value(), want.vat20of120.value());
        EXPECT_EQ(got.vat10of110.value(), want.vat10of110.value());
    };
    auto expectCounters = [&](std::uint8_t kind) {
        SCOPED_TRACE(kind == FsCountersAnswer::kShiftKind ? "shift counters" : "storage counters");
        FsCountersAnswer c;
        // An ASSERT in here leaves just the lambda; the test itself carries on with the next step.
        ASSERT_EQ(drv().readCounters(kind, c), rc::Ok);
        EXPECT_EQ(c.receiptsCount, sales.size());
        expectOps(c.income, expect[0], "income");
        expectOps(c.incomeReturn, expect[1], "income return");
        expectOps(c.expense, expect[2], "expense");
        expectOps(c.expenseReturn, expect[3], "expense return");
        EXPECT_EQ(c.corrections.count, corrections);
        // Corrections occur in the rows for operations 1 and 3, with 3300 and 800, so these two
        // totals are compared.
        EXPECT_EQ(c.corrections.income.total.value(), corrTotals[0]);
        EXPECT_EQ(c.corrections.expense.total.value(), corrTotals[2]);
        // Cash appears in the income rows alone, so nothing is subtracted: 50000 + 1050 + 3300 =
        // 54350.
        EXPECT_EQ(cashBalance(c), 50000 + 1050 + 3300);
    };
    expectCounters(FsCountersAnswer::kShiftKind);
    // The storage's totals take the shift in when it closes.
    FsCountersAnswer storageDuringShift;
    ASSERT_EQ(drv().readCounters(FsCountersAnswer::kStorageKind, storageDuringShift), rc::Ok);
    // The receipts of the open shift must not show up here yet. The register adds both kinds of
    // counters and would otherwise count them twice.
    EXPECT_EQ(storageDuringShift.receiptsCount, 0u);
    EXPECT_EQ(cashBalance(storageDuringShift), 0);
    std::optional<FsShiftStatus> shift;
    ASSERT_EQ(drv().readShiftStatus(shift), rc::Ok);
    EXPECT_TRUE(shift->shiftOpen);
    EXPECT_EQ(shift->receiptNumber, static_cast<int>(sales.size()));

    // Close the shift: the report's counters are the same sums.
    ASSERT_EQ(drv().beginShiftClose(at(2026, 3, 2, 21, 0)), rc::Ok);
    ASSERT_EQ(line->exec(fs::cmd::CloseShift, {}, rep), rc::Ok);
    ASSERT_EQ(rep.data.size(), 11u);
    // The close answer carries the document number at offset 2; it is 10 in this run.
    const std::uint32_t closeNumber = le::get32(rep.data, 2);
    std::uint16_t type = 0;
    TlvList doc;
    ASSERT_EQ(drv().readDocumentTlv(closeNumber, type, doc), rc::Ok);
    EXPECT_EQ(type, doctype::ShiftClose);
    FsTotalsCounters shiftTotals, fsTotals;
    // Tag 1194 holds the totals of the shift and 1157 those of the storage. The decoder must tell
    // them apart and set the kind accordingly.
    ASSERT_TRUE(shiftTotals.fromTlv(*findTlv(doc, 1194)));
    ASSERT_TRUE(fsTotals.fromTlv(*findTlv(doc, 1157)));
    EXPECT_EQ(shiftTotals.kind, FsTotalsCounters::Shift);
    EXPECT_EQ(fsTotals.kind, FsTotalsCounters::Storage);
    EXPECT_EQ(shiftTotals.receiptsCount, sales.size());
    expectOps(shiftTotals.income, expect[0], "1194 income");
    expectOps(shiftTotals.incomeReturn, expect[1], "1194 income return");
    expectOps(shiftTotals.expense, expect[2], "1194 expense");
    expectOps(shiftTotals.expenseReturn, expect[3], "1194 expense return");
    expectOps(fsTotals.expenseReturn, expect[3], "1157 expense return");
    EXPECT_EQ(shiftTotals.corrections.kind, FsCorrectionCounters::Corrections);
    EXPECT_EQ(shiftTotals.corrections.count, corrections);
    // The shift's documents include its opening and closing reports: 7 receipts + 2 = 9. Tag 1118
    // counts the receipts alone.
    EXPECT_EQ(findTlv(doc, 1111)->asUint32(), sales.size() + 2);
    EXPECT_EQ(findTlv(doc, 1118)->asUint32(), sales.size());
    EXPECT_EQ(findTlv(doc, 1038)->asUint32(), 1u);
    // This was the first shift, so after the close the storage's counters equal the shift's.
    expectCounters(FsCountersAnswer::kStorageKind);

    // Shift times found backwards through the archive.
    status = std::make_shared<FsFullStatus>();
    ASSERT_EQ(drv().readFsInfo(status, 0, 0, errors), rc::Ok) << errors;
    std::time_t opened = 0, closed = 0;
    // Works from the status just read, which is why a new one is fetched after the close. Both
    // reports have to be found, documents 2 and 10.
    ASSERT_EQ(drv().readShiftDocumentTimes(status.get(), opened, closed), rc::Ok);
    EXPECT_EQ(opened, at(2026, 3, 2, 8, 0));
    EXPECT_EQ(closed, at(2026, 3, 2, 21, 0));

    // Calculation report.
    ASSERT_EQ(drv().beginCalcReport(at(2026, 3, 3, 9, 0)), rc::Ok);
    ASSERT_EQ(line->exec(fs::cmd::MakeCalcReport, {}, rep), rc::Ok);
    ASSERT_EQ(rep.data.size(), 15u);
    // No document has been acknowledged yet. The value at offset 8 equals the close's number, 10,
    // and the three date bytes after it give the day of the registration.
    EXPECT_EQ(le::get32(rep.data, 8), closeNumber);
    EXPECT_EQ(decodeFsDate(rep.data.substr(12, 3)), at(2026, 3, 1, 0, 0));

    // Re-registration with reasons.
    ASSERT_EQ(drv().beginRegistration(2, rep), rc::Ok);
    // Changes the tax systems to 0x03 and the work mode to 0x02, with reasons 0x05. The values
    // differ from the first registration so that the two can be told apart below.
    ASSERT_EQ(line->exec(fs::cmd::MakeRegistration,
                         encodeFsDateTime(at(2026, 3, 3, 10, 0)) + regBlock(0x03, 0x02, 0x00, 0x05, true), rep),
              rc::Ok);
    Bytes result;
    // Asked with 0, the storage gives the latest report; the reasons sit at offset 52 of its 64
    // bytes.
    ASSERT_EQ(drv().readRegistrationReport(0, result), rc::Ok);
    ASSERT_EQ(result.size(), 64u);
    EXPECT_EQ(le::get32(result, 52), 0x05u);
    RegData second;
    ASSERT_EQ(drv().readRegParameters(2, second), rc::Ok);
    EXPECT_EQ(second.changeReasons, 0x05u);
    EXPECT_EQ(second.taxSystems, 0x03);
    EXPECT_EQ(second.workModes & 0x2u, 0x2u);  // autonomous
    // The first registration must still be readable with its old value after the second one.
    ASSERT_EQ(drv().readRegParameters(1, second), rc::Ok);
    EXPECT_EQ(second.taxSystems, 0x01);

    // Closing fiscal mode.
    ASSERT_EQ(drv().beginFsClose(), rc::Ok);
    // The registration number goes out padded to 20 bytes. This exchange is given the long timeout
    // in place of the usual one for documents.
    ASSERT_EQ(line->exec(fs::cmd::CloseFiscalMode, encodeFsDateTime(at(2026, 3, 4, 9, 0)) + pad(kRegNumber, 20), rep,
                         fstimeout::Long),
              rc::Ok);
    const std::uint32_t last = le::get32(rep.data, 0);

    // Every document reads back, and its archive entry and its TLVs agree.
    line->control("ack 1\nack 2\n");
    for (std::uint32_t n = 1; n <= last; ++n) {
        SCOPED_TRACE("document " + std::to_string(n));
        FsArchiveDocument found;
        ASSERT_EQ(drv().findDocument(n, found), rc::Ok);
        EXPECT_EQ(found->documentNumber, n);
        EXPECT_EQ(found->ticketReceived, n <= 2);
        TlvList tlvs;
        ASSERT_EQ(drv().readDocumentTlv(n, type, tlvs), rc::Ok);
        EXPECT_EQ(type, found->docType);
        EXPECT_EQ(findTlv(tlvs, 1040)->asUint32(), n);
        EXPECT_EQ(findTlv(tlvs, 1077)->asUint32(), found->fiscalSign);
        EXPECT_EQ(findTlv(tlvs, 1012)->asUnixTime(), static_cast<std::uint32_t>(found->dateTime));
        // Every document names the storage it was made in, in the same text form the register
        // derives from its status.
        EXPECT_EQ(findTlv(tlvs, 1041)->asText(), status->fsNumberText());
        Bytes ticket;
        // A document without a ticket is answered with an error, and the driver passes that on as
        // the base plus the storage's code.
        EXPECT_EQ(drv().readOfdTicket(n, ticket), n <= 2 ? rc::Ok : rc::FsAnswerBase + ans::kNoData);
    }
    FsArchiveDocument found;
    // Searching down from document 13, the first correction met is the last receipt of the shift,
    // document 9, and not the earlier correction in document 8.
    ASSERT_EQ(drv().findDocumentBackwards(doctype::CorrectionReceipt, last, *status, found), rc::Ok);
    EXPECT_EQ(found->documentNumber, closeNumber - 1);

    // The storage remembers all of it across a restart.
    restart();
    // The new server has nothing but the directory to go by, so phase 7 and the last document must
    // have been stored there.
    status = std::make_shared<FsFullStatus>();
    ASSERT_EQ(drv().readFsInfo(status, 0, 0, errors), rc::Ok) << errors;
    EXPECT_EQ(status->statusBlock->phase, 7);
    EXPECT_EQ(status->statusBlock->lastDocumentNumber, last);
    FsArchiveDocument again;
    ASSERT_EQ(drv().findDocument(last, again), rc::Ok);
    EXPECT_EQ(again->docType, doctype::FsClose);
    // Closing is final: after the restart a new shift is still refused.
    EXPECT_EQ(drv().beginShiftOpen(at(2026, 3, 5, 9, 0)), rc::FsAnswerBase + ans::kWrongPhase);
}

// Each refusal has to arrive as the base plus the storage's answer code, so the register can tell
// the reasons apart.
TEST_F(FsDriverTest, StorageErrorsReachTheRegisterAsTheirCodes) {
    fiscalise(at(2026, 3, 1, 9, 0));
    struct Case {
        const char* name;
        // Run later, in the loop, one after another on the same storage. Every case is refused, so
        // none of them changes the state the next one starts from: registered, shift closed, one
        // document.
        std::function<rc::Code()> run;
        std::uint8_t answer;
    };
    const std::vector<Case> cases = {
        {"receipt with the shift closed", [&] { return drv().beginReceipt(at(2026, 3, 2, 9, 0)); }, ans::kShiftState},
        {"date earlier than the last document", [&] { return drv().beginShiftOpen(at(2026, 2, 1, 9, 0)); },
         ans::kBadDateTime},
        {"finish without a document", [&] { return line->exec(fs::cmd::OpenShift); }, ans::kNoOpenDocument},
        {"no such document", [&] {
             FsArchiveDocument d;
             return drv().findDocument(7, d);
         }, ans::kNoData},
        {"second fiscalisation", [&] {
             FsRep rep;
             return drv().beginRegistration(0, rep);
         }, ans::kWrongPhase},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), rc::FsAnswerBase + c.answer) << c.name;

    // A document begun while another is open.
    ASSERT_EQ(drv().beginCalcReport(at(2026, 3, 1, 10, 0)), rc::Ok);
    std::optional<FsStatusBlock> block;
    ASSERT_EQ(drv().readStatus(block), rc::Ok);
    EXPECT_NE(block->currentDocument, 0) << "the register sees the open document";
    EXPECT_EQ(drv().beginShiftOpen(at(2026, 3, 1, 10, 0)), rc::FsAnswerBase + ans::kDocumentOpen);
    // Cancelling frees the storage again, and the opening refused a moment ago is accepted with
    // the same date.
    EXPECT_EQ(drv().cancelDocument(), rc::Ok);
    EXPECT_EQ(drv().beginShiftOpen(at(2026, 3, 1, 10, 0)), rc::Ok);
}

// Two status reads per fault: the first shows how the driver reports it, the second whether the
// line has recovered. A fault marked once must be gone by the second read.
TEST_F(FsDriverTest, EachFaultAsTheRegisterMeetsIt) {
    struct Case {
        const char* name;
        const char* control;
        // The error faults name command 0x30, the one readStatus() sends. Answer 0x03 is passed on
        // with the base added, while 0x0F is not a code the driver knows and becomes
        // FsUnknownAnswer.
        rc::Code first;
        rc::Code second;  // the next exchange
    };
    for (const auto& c : std::vector<Case>{
             {"silence", "silence on", rc::FsNoExchange, rc::FsNoExchange},
             {"delay within the timeout", "delay 1200", rc::Ok, rc::Ok},
             // The late answer is still on the line and the next request takes it for its own.
             {"delay past the timeout", "delay 2600", rc::FsNoExchange, rc::Ok},
             {"noise before the frame", "noise 9", rc::Ok, rc::Ok},
             {"damaged CRC once", "crc once", rc::FsBadAnswer, rc::Ok},
             {"wrong length once", "length once", rc::FsNoExchange, rc::Ok},
             {"error code once", "error 0x30 0x03 once", rc::FsAnswerBase + 0x03, rc::Ok},
             {"unknown error code always", "error 0x30 0x0F always", rc::FsUnknownAnswer, rc::FsUnknownAnswer},
         }) {
        SCOPED_TRACE(c.name);
        restart();  // drops whatever a late answer left on the line
        // Waits until the server has taken the fault, so that the very next exchange meets it.
        line->control(std::string(c.control) + "\n");
        std::optional<FsStatusBlock> block;
        EXPECT_EQ(drv().readStatus(block), c.first) << drv().lastError();
        EXPECT_EQ(drv().readStatus(block), c.second);
        line->control("clear\n");
    }
}

}  // namespace
