// The storage link end to end: the register inside fiscal-sim talking to the
// virtual fiscal storage, driven by a host through the host port.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/build_settings.h"
#include "base/cp866.h"
#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "fs/fs_msg.h"
#include "codec/fs_status.h"
#include "platform/platform.h"
#include "support/sim_runner.h"

using namespace std::chrono_literals;
using namespace cp866::literals;
using testsupport::SimRunner;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes control lines for the virtual storage and waits until it took them.
void control(const SimRunner& sim, const std::string& lines) {
    const auto ctl = std::filesystem::path(sim.dir()) / "fs.ctl";
    const auto tmp = ctl.string() + ".new";
    { std::ofstream(tmp) << lines; }
    std::filesystem::rename(tmp, ctl);
    for (int i = 0; i < 500 && std::filesystem::exists(ctl); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(std::filesystem::exists(ctl)) << "the storage does not take its control file";
}

Bytes padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// The factory serial number the virtual register gets, and a registration
// number made for it.
constexpr const char* kSerial = "00000000381001234567";
const std::string kRegNumber = makeTestRegNumber(1, kSerial, "7707083893");

// Fiscalises the virtual storage with the register's registration commands
// (begin as the administrator, without printing).
void fiscalise(hostclient::HostClient& c) {
    Bytes begin(1, static_cast<char>(20));
    le::put32(begin, config::initialAdminPassword());
    begin += Bytes("\x00\x04\x00", 3);
    ASSERT_EQ(c.exec(0xA2, begin).code, 0);
    TlvList tlvs;
    tlvs.emplace_back(tag::kUserName, Bytes("ООО Ромашка"_cp866));
    tlvs.emplace_back(tag::kSettlementAddress, Bytes("г. Москва, ул. Льва Толстого, 16"_cp866));
    tlvs.emplace_back(tag::kSettlementPlace, Bytes("Магазин"_cp866));
    tlvs.emplace_back(tag::kOfdName, Bytes("ООО ОФД"_cp866));
    tlvs.emplace_back(tag::kTaxAuthoritySite, Bytes("www.nalog.gov.ru"));
    tlvs.emplace_back(tag::kSenderEmail, Bytes("kkt@example.ru"));
    tlvs.emplace_back(tag::kSerialNumber, Bytes(kSerial));
    tlvs.emplace_back(tag::kCashierName, Bytes("Иванов"_cp866));
    ASSERT_EQ(c.exec(0x07, serialize(tlvs)).code, 0);
    Bytes block = padded("7707083893", 12) + padded(kRegNumber, 20);
    block += std::string("\x01\x00\x00", 3);  // tax systems, modes, extended flags
    block += padded("7704211201", 12);
    const Bytes when = encodeFsDateTime(platform::now());
    const auto made = c.exec(0xA3, when + block);
    ASSERT_EQ(made.code, 0) << made.code;
    ASSERT_EQ(made.data.size(), 8u);
}

}  // namespace

TEST(StorageThroughSim, StartUpPassthroughAndBannerOnceFiscal) {
    SimRunner sim({"--serial", kSerial});
    auto& c = sim.client();

    // A fresh storage: phase 1, read through the passthrough.
    auto a = c.exec(fs::cmd::Status);
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(a.data.size(), 30u);
    EXPECT_EQ(a.data[0], fsphase::Ready);
    // A request the storage never takes is refused by the register itself.
    EXPECT_EQ(c.exec(fs::cmd::BeginDocumentTlv, "12").code, 1534);

    // Not fiscal yet: the start banner has no registration lines.
    const std::string paper = std::filesystem::path(sim.dir()) / "paper.txt";
    EXPECT_EQ(readFile(paper).find("ИНН"), std::string::npos);

    fiscalise(c);
    a = c.exec(fs::cmd::Status);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.data[0], fsphase::Fiscal);

    // After a restart the register reads the fiscal storage at start and
    // prints the registration on its banner.
    sim.restart();
    const std::string afterRestart = readFile(paper);
    const auto banner = afterRestart.rfind("ООО Ромашка");
    ASSERT_NE(banner, std::string::npos) << afterRestart;
    const std::string tail = afterRestart.substr(banner);
    EXPECT_NE(tail.find("Магазин"), std::string::npos);
    EXPECT_NE(tail.find("ИНН"), std::string::npos);
    EXPECT_NE(tail.find("7707083893"), std::string::npos);
    EXPECT_NE(tail.find("РН ККТ"), std::string::npos);
    EXPECT_NE(tail.find(kRegNumber), std::string::npos);

    // Cash status of the register: nothing sold yet.
    a = sim.client().exec(0x1A2);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.data, Bytes(48, '\0'));
}

TEST(StorageThroughSim, SilentStorageAnswers1534AndTheRegisterKeepsServing) {
    SimRunner sim;
    auto& c = sim.client();
    ASSERT_EQ(c.exec(fs::cmd::Status).code, 0);
    const auto ctl = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                             {"--port", sim.hostPort(), "fs", "status"});
    EXPECT_EQ(ctl.exitCode, 0);
    EXPECT_NE(ctl.out.find("phase: 1 (ready for fiscalisation)"), std::string::npos) << ctl.out;

    control(sim, "silence on\n");
    // The register's own storage reads give up after the status read's
    // 2 s; a passed-through command would wait its 10 s.
    EXPECT_EQ(c.exec(0x1A2).code, 1534);
    EXPECT_EQ(c.exec(0x100).code, 1534);
    EXPECT_EQ(c.exec(0x133).code, 0);     // the host link answers
    EXPECT_EQ(c.exec(0x1C9).code, 266);   // and so does the core loop

    control(sim, "silence off\ncrc always\n");
    EXPECT_EQ(c.exec(fs::cmd::Status).code, 1533);
    control(sim, "crc off\nerror 0x30 0x05 once\n");
    EXPECT_EQ(c.exec(fs::cmd::Status).code, 0x505);
    EXPECT_EQ(c.exec(fs::cmd::Status).code, 0);
}
