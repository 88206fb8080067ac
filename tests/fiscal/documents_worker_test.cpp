// The document commands in this process: the register's worker and storage
// driver on one side of a pseudo-terminal, the virtual storage on the other,
// so that its faults can be switched per case and time-outs kept short.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "config/build_settings.h"
#include "config/cashiers.h"
#include "app/config_worker.h"
#include "core/shared_state.h"
#include "fiscal/documents_worker.h"
#include "app/fiscal_worker_factory.h"
#include "codec/inn_checks.h"
#include "fiscal/pending_document.h"
#include "codec/tlv_tags.h"
#include "fs/fs_driver.h"
#include "fs/fs_server.h"
#include "platform/platform.h"
#include "sandbox/pty_pair.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kSerial = "0012345678";
constexpr const char* kInn = "7707083893";
constexpr const char* kOfdInn = "7704211201";
// Storage exchanges of a silent storage give up after this long.
constexpr std::uint32_t kShortAnswerMs = 300;

Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<char>(x));
    return b;
}
Bytes pad(const std::string& s, std::size_t n) {
    Bytes b = s.substr(0, n);
    b.resize(n, ' ');
    return b;
}
// The initial password holds because SetUp gives each test its own board directory.
Bytes admin(BytesView payload = {}) {
    Bytes b;
    le::put8(b, config::kAdminCashier);
    le::put32(b, config::initialAdminPassword());
    b.append(payload);
    return b;
}
// There is no printer in this process, so a begin with printing on would end in PrinterNotReady.
const Bytes kBegin = bytes({0, 0, 0, 0, 0, 0});  // no printing

// The registration number is built from the serial number that validModel() stores, so block,
// model and texts agree. The block is 52 bytes, or 56 with change reasons.
Bytes regBlock(std::optional<std::uint32_t> reasons = std::nullopt) {
    Bytes b(5, '\0');
    b += pad(kInn, 12) + pad(makeTestRegNumber(1, kSerial, kInn), 20);
    b += bytes({0x01, 0x00, 0x00});
    b += pad(kOfdInn, 12);
    if (reasons) le::put32(b, *reasons);
    return b;
}
Bytes regTlvs() {
    TlvList l{Tlv().setString(tag::kUserName, "OOO Romashka"), Tlv().setString(tag::kSettlementAddress, "Moscow"),
              Tlv().setString(tag::kSettlementPlace, "Shop"),      Tlv().setString(tag::kOfdName, "OFD"),
              Tlv().setString(tag::kTaxAuthoritySite, "nalog.ru"), Tlv().setString(tag::kSenderEmail, "a@b.ru"),
              Tlv().setString(tag::kSerialNumber, kSerial)};
    return serialize(l);
}

// The virtual storage on the master side of a pseudo-terminal. Faults are
// switched directly; a few commands can be given a fixed answer instead.
class Storage {
public:
    // Answers from a thread of its own, because the driver's calls block the test thread until an
    // answer or a time-out.
    explicit Storage(const std::string& dir) : server_(dir, options()), thread_([this] { serve(); }) {}
    ~Storage() {
        // The loop looks at the flag again after a poll of at most 10 ms. The join has to end
        // before the members go, because the thread uses them, and destroying a joinable
        // std::thread ends the process.
        stop_ = true;
        thread_.join();
    }
    std::string path() const { return pty_.slavePath(); }

    // Changes the faults under the lock that the serving thread takes for an answer. The options
    // are a local copy, so an option changed by the line is gone on return, while faults stay. A
    // line that applyControl rejects fails the test with its reason.
    void control(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        fssim::FsStorageOptions o = options();
        std::string why;
        ASSERT_TRUE(fssim::applyControl(line, server_.faults(), o, &server_.storage(), why)) << why;
    }
    // Prepares a finished frame for one command. While it is set the virtual storage does not see
    // that command, so its state stays as it was.
    void answer(std::uint8_t command, std::uint8_t code, Bytes data) {
        std::lock_guard<std::mutex> lock(mutex_);
        fixed_[command] = FsRep::make(code, std::move(data)).toFrame();
    }
    void clear() {
        // Ends faults and fixed answers but keeps the storage's memory: registration, shift and an
        // open document are untouched.
        std::lock_guard<std::mutex> lock(mutex_);
        fixed_.clear();
        server_.faults() = fssim::FsFaults();
    }

private:
    static fssim::FsStorageOptions options() {
        fssim::FsStorageOptions o;
        o.signKey = "worker test key";
        return o;
    }
    void serve() {
        fs::FrameCollector collector;
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[512];
            // A read may bring part of a frame or more than one. The collector keeps its bytes
            // between reads and tells when a frame is complete; a failed read gives -1 and the
            // loop below does nothing.
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (!collector.push(static_cast<std::uint8_t>(buf[i]))) continue;
                Bytes out;
                {
                    // Held while the answer is chosen and made, then released before the write, so
                    // a control call does not wait for the terminal.
                    std::lock_guard<std::mutex> lock(mutex_);
                    FsReq req;
                    req.fromFrame(collector.frame());
                    if (auto it = fixed_.find(req.code); it != fixed_.end()) {
                        out = it->second;
                    } else {
                        // The delay the server asks for is dropped; the answer goes out at once.
                        int delay = 0;
                        out = server_.answerFrame(collector.frame(), delay);
                    }
                }
                collector.reset();
                // An empty answer stands for a silent storage: nothing is written and the driver
                // runs into its time-out.
                if (!out.empty()) (void)!::write(pty_.master(), out.data(), out.size());
            }
        }
    }

    sandbox::PtyPair pty_;
    std::mutex mutex_;
    fssim::FsServer server_;
    std::map<std::uint8_t, Bytes> fixed_;
    std::atomic<bool> stop_{false};
    // Declared last, so the terminal, lock, server and flag exist before the thread starts to use
    // them.
    std::thread thread_;
};

// A default model counts as no model data, as ValidatorRefusalsOfTheRegistersOwnState shows, so a
// serial number and a check value are filled in. The ten digits are copied without the terminating
// zero.
ModelData validModel() {
    ModelData m = ModelData::makeDefault();
    std::copy_n(kSerial, std::strlen(kSerial), m.serialNumber.begin());
    m.checkValue = 0x12345678;
    return m;
}

// Runs the document worker in the test thread, with the driver talking over a pseudo-terminal to
// Storage. Shared state, pending document and cashier cache belong to the process, so they are
// reset before and after each test.
class DocumentsWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "MSK-3", 1);
        tzset();
        platform::install(platform::makeSandboxPlatform(tmp.str() + "/board"));
        config::clearCashierCache();
        ConfigWorker::prepareAtStart();
        SharedState::reset();
        SharedState::setModelData(validModel());
        setPendingDocument(nullptr);
        // Has to exist before the driver, which opens the terminal path it offers.
        storage = std::make_unique<Storage>(tmp.str());
        openDriver();
        // A cap of 0 means none: exchanges keep their real time-outs.
        DocumentsWorker::capAnswerTimeouts(0);
    }
    void TearDown() override {
        DocumentsWorker::capAnswerTimeouts(0);
        setPendingDocument(nullptr);
        SharedState::reset();
        config::clearCashierCache();
    }

    // The register opens its storage line at start-up.
    void openDriver() {
        // Also replaces a driver that a case has pointed at a missing path. The status read shows
        // that the new line works.
        driver = std::make_unique<FsDriver>(std::make_unique<FsPort>(storage->path()));
        std::optional<FsStatusBlock> b;
        ASSERT_EQ(driver->readStatus(b), rc::Ok);
    }
    CoreApiResult run(std::uint16_t code, BytesView data = {}) {
        CoreTransaction t;
        t.code = code;
        t.data.assign(data);
        // A new worker is made for every command, so what a finish needs from its begin has to
        // live outside it, in the pending document and the shared state.
        return makeFiscalWorker(code, nullptr, driver.get())->handle(t);
    }
    // Status byte 1 of the storage: the open document.
    int openDocument() {
        // Asks the driver directly, past the worker under test. Without a status block the result
        // is -1, which no check expects.
        std::optional<FsStatusBlock> b;
        EXPECT_EQ(driver->readStatus(b), rc::Ok);
        return b ? b->currentDocument : -1;
    }
    void registerFs() {
        ASSERT_EQ(run(0xA2, admin(bytes({0, 4, 0}))).code, rc::Ok);
        ASSERT_EQ(run(0x07, regTlvs()).code, rc::Ok);
        ASSERT_EQ(run(0xA3, regBlock()).code, rc::Ok);
        // The finish has to update the register's own copy as well as the storage.
        ASSERT_TRUE(SharedState::regData()->isRegistered());
    }
    void openShift() {
        ASSERT_EQ(run(0x11, admin(kBegin)).code, rc::Ok);
        ASSERT_EQ(run(0x12).code, rc::Ok);
    }

public:
    // Public because the case lambdas reach these through a DocumentsWorkerTest reference. Members
    // go in reverse order: the driver first, then the storage it speaks to, and the directory
    // last.
    testsupport::TempDir tmp;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<FsDriver> driver;
};

TEST_F(DocumentsWorkerTest, ExchangeFaultsInTheMiddleOfADocumentCancelIt) {
    registerFs();
    struct Step {
        std::uint16_t code;
        bool withData;
    };
    // A shift open: begin 17, data 7, finish 18. The finish keeps its
    // document pending after a storage error (the storage dropped its own).
    const Bytes cashier = serialize(TlvList{Tlv().setString(tag::kCashierName, "Ivanov")});
    struct Case {
        const char* name;
        const char* fault;          // control line, switched on before `at`
        std::uint16_t at;           // 0x11 begin, 0x07 data, 0x12 finish
        rc::Code expected;
    };
    // Three faults meet three steps. An error sent by the storage comes back as FsAnswerBase plus
    // its own code, so 0x09 at the data step gives the base plus 9. A "once" fault is spent on one
    // exchange; silence lasts until clear().
    const std::vector<Case> cases{
        {"silence at begin", "silence on", 0x11, rc::FsNoExchange},
        {"silence at data", "silence on", 0x07, rc::FsNoExchange},
        {"silence at finish", "silence on", 0x12, rc::FsNoExchange},
        {"error once at begin", "error 0x11 0x03 once", 0x11, rc::FsAnswerBase + 0x03},
        {"error once at data", "error 0x07 0x09 once", 0x07, rc::FsAnswerBase + 0x09},
        {"error once at finish", "error 0x12 0x03 once", 0x12, rc::FsAnswerBase + 0x03},
        {"damaged frame at begin", "crc once", 0x11, rc::FsBadAnswer},
        {"damaged frame at data", "crc once", 0x07, rc::FsBadAnswer},
        {"damaged frame at finish", "crc once", 0x12, rc::FsBadAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is walked up to the faulty step and left there, so after a fault at the data
        // step no finish is sent.
        const std::vector<std::pair<std::uint16_t, Bytes>> steps{{0x11, admin(kBegin)}, {0x07, cashier}, {0x12, {}}};
        for (const auto& [code, data] : steps) {
            if (code == c.at) {
                // Only a silent storage is waited out, and only that long: every
                // other exchange keeps its real time-out, so a loaded machine
                // that answers slowly is not taken for a silent storage.
                const bool silent = std::string(c.fault) == "silence on";
                if (silent) DocumentsWorker::capAnswerTimeouts(kShortAnswerMs);
                // Switched on right before its step: any earlier, the steps before would meet it,
                // and a "once" fault would be used up there.
                storage->control(c.fault);
                EXPECT_EQ(run(code, data).code, c.expected);
                DocumentsWorker::capAnswerTimeouts(0);
                storage->clear();
                break;
            }
            ASSERT_EQ(run(code, data).code, rc::Ok);
        }
        // A failed finish may keep its document until the next begin, so it is left out here.
        if (c.at != 0x12) {
            EXPECT_FALSE(currentPendingDocument());
        }
        // A silent storage never heard the cancel; the host cancels once more.
        if (std::string(c.fault) == "silence on") {
            EXPECT_EQ(run(0x06).code, rc::Ok);
        }
        EXPECT_EQ(openDocument(), 0);
        // The register goes on: the next document works.
        EXPECT_EQ(run(0x18, admin(kBegin)).code, rc::Ok);
        EXPECT_EQ(run(0x19).code, rc::Ok);
        // After a failed finish this also shows that the new begin took the place of the document
        // left behind.
        EXPECT_FALSE(currentPendingDocument());
        // A damaged answer to a finish that the storage carried out leaves
        // the shift open; close it for the next case.
        std::optional<FsStatusBlock> b;
        ASSERT_EQ(driver->readStatus(b), rc::Ok);
        if (b->shiftOpen) {
            ASSERT_EQ(run(0x13, admin(kBegin)).code, rc::Ok);
            ASSERT_EQ(run(0x14).code, rc::Ok);
        }
    }
}

TEST_F(DocumentsWorkerTest, FailedShiftOpenFinishKeepsItsDocumentUntilTheNextBegin) {
    registerFs();
    ASSERT_EQ(run(0x11, admin(kBegin)).code, rc::Ok);
    storage->control("error 0x12 0x02 once");
    EXPECT_EQ(run(0x12).code, rc::FsAnswerBase + 0x02);
    // The two sides differ now: the storage has no document open while the register still holds
    // its own.
    EXPECT_EQ(openDocument(), 0);
    ASSERT_TRUE(currentPendingDocument());
    // 2 is the type of the shift-open document.
    EXPECT_EQ(currentPendingDocument()->docType, 2);
    // The begin is accepted over the leftover and replaces it; no cancel is needed.
    EXPECT_EQ(run(0x11, admin(kBegin)).code, rc::Ok);
    EXPECT_EQ(run(0x12).code, rc::Ok);
    EXPECT_FALSE(currentPendingDocument());
}

TEST_F(DocumentsWorkerTest, FinishWhoseReadBackFailsAnswersTheStoragesNumbers) {
    registerFs();
    openShift();
    ASSERT_EQ(run(0x13, admin(kBegin)).code, rc::Ok);
    // 0x45 reads the finished document back. The storage has closed the shift by then, so this
    // failure must not turn a close that was carried out into an error.
    storage->control("error 0x45 0x03 once");
    const CoreApiResult close = run(0x14);
    EXPECT_EQ(close.code, rc::Ok);
    ASSERT_EQ(close.data.size(), 11u);
    EXPECT_EQ(le::get16(close.data, 0), 1);
    std::optional<FsStatusBlock> b;
    ASSERT_EQ(driver->readStatus(b), rc::Ok);
    // With no document read back, the number has to be the one the storage's status gives.
    EXPECT_EQ(le::get32(close.data, 2), b->lastDocumentNumber);
    EXPECT_FALSE(b->shiftOpen);
    EXPECT_FALSE(currentPendingDocument());

    // A registration whose read-back fails answers the read's error with
    // the storage's numbers, and keeps the current registration.
    const auto before = SharedState::regData();
    ASSERT_EQ(run(0xA2, admin(bytes({2, 4, 0}))).code, rc::Ok);
    ASSERT_EQ(run(0x07, regTlvs()).code, rc::Ok);
    storage->control("error 0x45 0x03 once");
    const CoreApiResult rereg = run(0xA3, regBlock(0x1));
    EXPECT_EQ(rereg.code, rc::FsAnswerBase + 0x03);
    ASSERT_EQ(rereg.data.size(), 8u);
    ASSERT_EQ(driver->readStatus(b), rc::Ok);
    EXPECT_EQ(le::get32(rereg.data, 0), b->lastDocumentNumber);
    // The document number tells the old registration from the new one, as both were sent with the
    // same texts.
    EXPECT_EQ(SharedState::regData()->docNumber, before->docNumber);
    EXPECT_FALSE(currentPendingDocument());
}

TEST_F(DocumentsWorkerTest, RefusalsThatNeedTheRegistersOwnState) {
    struct Case {
        const char* name;
        // Sets up one wrong condition. It takes the fixture because it may replace the driver or
        // give the storage a fixed answer.
        std::function<void(DocumentsWorkerTest&)> arrange;
        std::uint16_t code;
        Bytes data;
        rc::Code expected;
    };
    // The first case answers the version query with 3 and 3, below the 4 being asked for. The last
    // opens the driver on a path that does not exist, so the begin has no line to speak on.
    const std::vector<Case> cases{
        {"storage format older than 1.2",
         [](DocumentsWorkerTest& t) { t.storage->answer(fs::cmd::FormatVersions, 0, bytes({3, 3})); }, 0xA2,
         admin(bytes({0, 4, 0})), rc::FsFormatTooOld},
        {"clock before the last document",
         [](DocumentsWorkerTest&) {
             auto s = std::make_shared<FsFullStatus>();
             FsStatusBlock b;
             b.phase = fsphase::Fiscal;
             // 86400 seconds are one day, so the last document lies a day ahead of the clock. The
             // begin goes by this status in the shared state, so the storage itself needs no
             // fault.
             b.lastDocumentTime = platform::now() + 86400;
             s->setStatusBlock(b);
             SharedState::setFsStatus(s);
         },
         0xA2, admin(bytes({0, 4, 0})), rc::TimeRejected},
        {"storage line not open",
         [](DocumentsWorkerTest& t) { t.driver = std::make_unique<FsDriver>(std::make_unique<FsPort>(t.tmp.str() + "/none")); },
         0xA2, admin(bytes({0, 4, 0})), rc::FsNoExchange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        EXPECT_EQ(run(c.code, c.data).code, c.expected);
        EXPECT_FALSE(currentPendingDocument());
        // This and the next two calls undo whichever condition the case set. The open-document
        // check needs the new driver, since the last case leaves one without a line.
        storage->clear();
        SharedState::setFsStatus(FsFullStatus());
        openDriver();
        EXPECT_EQ(openDocument(), 0);
        // The next begin works.
        EXPECT_EQ(run(0xA2, admin(bytes({0, 4, 0}))).code, rc::Ok);
        // Cancelled rather than finished, so the storage is still unregistered for the next case.
        EXPECT_EQ(run(0x06).code, rc::Ok);
        EXPECT_EQ(openDocument(), 0);
    }
}

TEST_F(DocumentsWorkerTest, ValidatorRefusalsOfTheRegistersOwnState) {
    // Model data gone between begin and finish.
    ASSERT_EQ(run(0xA2, admin(bytes({0, 4, 0}))).code, rc::Ok);
    ASSERT_EQ(run(0x07, regTlvs()).code, rc::Ok);
    // The begin passed with valid data, so it is the finish that has to notice the loss and drop
    // the document on both sides.
    SharedState::setModelData(ModelData::makeDefault());
    EXPECT_EQ(run(0xA3, regBlock()).code, rc::RegNoModelData);
    EXPECT_FALSE(currentPendingDocument());
    EXPECT_EQ(openDocument(), 0);

    SharedState::setModelData(validModel());
    registerFs();
    // A register whose serial number differs from the registered one.
    RegData reg = *SharedState::regData();
    // The register's copy of the registration is changed while model and texts keep 0012345678, so
    // the finish finds two serial numbers.
    reg.serialNumber = "0099999999";
    SharedState::setRegData(reg);
    ASSERT_EQ(run(0xA2, admin(bytes({2, 4, 0}))).code, rc::Ok);
    ASSERT_EQ(run(0x07, regTlvs()).code, rc::Ok);
    EXPECT_EQ(run(0xA3, regBlock(0x1)).code, rc::RegSerialMismatch);
    EXPECT_FALSE(currentPendingDocument());
    EXPECT_EQ(openDocument(), 0);
}

TEST_F(DocumentsWorkerTest, PrintByteAndPayloadOfABegin) {
    registerFs();
    // No printer here: a begin that would print is refused before anything
    // reaches the storage; print byte 0 needs no printer.
    struct Case {
        const char* name;
        // What follows the login: five bytes, then the print byte, which counts as printing on
        // when left out.
        Bytes payload;
        rc::Code expected;
    } cases[] = {
        {"five bytes print by default", bytes({0, 0, 0, 0, 0}), rc::PrinterNotReady},
        {"print byte 1", bytes({0, 0, 0, 0, 0, 1}), rc::PrinterNotReady},
        {"progressive bit alone still tests the printer", bytes({0, 0, 0, 0, 0, 2}), rc::PrinterNotReady},
        {"print byte 0", bytes({0, 0, 0, 0, 0, 0}), rc::Ok},
        {"no payload", {}, rc::BadPayload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(0x18, admin(c.payload)).code, c.expected);
        // 21 is the type the storage reports for an open calculation report. After a refusal it
        // must report 0, which shows that the begin opened nothing there.
        EXPECT_EQ(openDocument(), c.expected == rc::Ok ? 21 : 0);
        if (c.expected == rc::Ok) {
            EXPECT_EQ(run(0x19).code, rc::Ok);
        }
    }
    // A code the document worker does not know is passed to the storage.
    const CoreApiResult number = run(0x31);
    EXPECT_EQ(number.code, rc::Ok);
    // The answer is the storage's number, a field of 16 bytes.
    EXPECT_EQ(number.data.size(), 16u);
    // Registration kinds: 0 a registration report, any other a re-registration.
    ASSERT_EQ(run(0xA2, admin(bytes({2, 4, 0}))).code, rc::Ok);
    ASSERT_TRUE(currentPendingDocument());
    // Kind 2 gives type 11, the re-registration report. The cancel below must clear the register's
    // document as well as the storage's.
    EXPECT_EQ(currentPendingDocument()->docType, 11);
    EXPECT_EQ(run(0x06).code, rc::Ok);
    EXPECT_FALSE(currentPendingDocument());
    EXPECT_EQ(openDocument(), 0);
}

}  // namespace
