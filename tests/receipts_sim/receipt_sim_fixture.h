#pragma once
// Receipts through the virtual register: real frames on DIR/host, the virtual
// storage behind the register and the printed roll in DIR/paper.txt. Printed
// lines are compared with runs of blanks and tabs made one space, since the
// paper width decides the padding between two columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "base/command_codes.h"
#include "base/cp866.h"
#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "receipts/receipt_operation.h"
#include "support/paper_roll.h"
#include "support/sim_runner.h"

namespace receiptsim {

inline constexpr std::uint16_t kWriteIdentity = 0x13F;
inline constexpr const char* kSerial = "0012345678";
inline constexpr const char* kInn = "7707083893";
inline constexpr const char* kOfdInn = "7704211201";

// Bits of the registration block's modes and extended-flags bytes.
inline constexpr std::uint8_t kModesStrictForms = 0x10;
inline constexpr std::uint8_t kExtMarkedGoods = 0x10;

inline Bytes cp(const std::string& utf8) { return cp866::fromUtf8(utf8); }

inline Bytes login(std::uint8_t cashier, std::uint32_t password, BytesView payload = {}) {
    Bytes b;
    le::put8(b, cashier);
    le::put32(b, password);
    b.append(payload);
    return b;
}
inline Bytes admin(BytesView payload = {}) {
    return login(config::kAdminCashier, config::initialAdminPassword(), payload);
}
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// fiscalctl as the administrator on the register of DIR; ARGS go through the
// shell, and its standard output and error come back as one text.
inline testsupport::ProgramRun fiscalctl(const std::string& dir, const std::string& args) {
    const std::string cmd = testsupport::builtProgram("fiscalctl") + " --port " + dir + "/host --cashier " +
                            std::to_string(config::kAdminCashier) + " --password " +
                            std::to_string(config::initialAdminPassword()) + " " + args + " 2>&1";
    return testsupport::runProgram("/bin/sh", {"-c", cmd});
}
inline Bytes pad(const std::string& s, std::size_t n) {
    Bytes b = s.substr(0, n);
    b.resize(n, ' ');
    return b;
}
// Five bytes the register replaces, then the print byte.
inline Bytes beginPayload(int printByte) {
    Bytes b(5, '\0');
    b.push_back(static_cast<char>(printByte));
    return b;
}
// Five unused bytes, operation type, total (5 bytes LE).
inline Bytes finishData(std::uint8_t op, std::int64_t totalKopecks) {
    Bytes b(5, '\0');
    b.push_back(static_cast<char>(op));
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<char>((totalKopecks >> (8 * i)) & 0xFF));
    return b;
}

inline std::string regNumber() { return makeTestRegNumber(1, kSerial, kInn); }

inline Bytes regBlock(std::uint8_t modes, std::uint8_t ext) {
    Bytes b(5, '\0');
    b += pad(kInn, 12) + pad(regNumber(), 20);
    b.push_back(0x01);  // tax systems: general
    b.push_back(static_cast<char>(modes));
    b.push_back(static_cast<char>(ext));
    b += pad(kOfdInn, 12);
    return b;
}

// A registration's texts; `extra` goes before the serial number, which a
// host may leave out (nothing) for the register to supply.
inline Bytes regTlvs(std::optional<std::string> serial = std::string(kSerial), const TlvList& extra = {}) {
    TlvList l;
    l.push_back(Tlv().setString(tag::kUserName, cp("ООО Ромашка")));
    l.push_back(Tlv().setString(tag::kSettlementAddress, cp("Москва, ул. Ленина, 1")));
    l.push_back(Tlv().setString(tag::kSettlementPlace, cp("Магазин")));
    l.push_back(Tlv().setString(tag::kOfdName, cp("ООО ОФД")));
    l.push_back(Tlv().setString(tag::kTaxAuthoritySite, "www.nalog.gov.ru"));
    l.push_back(Tlv().setString(tag::kSenderEmail, "kkt@example.ru"));
    for (const Tlv& t : extra) l.push_back(t);
    if (serial) l.push_back(Tlv().setString(tag::kSerialNumber, *serial));
    return serialize(l);
}

// A plain goods line: price x quantity with its sum and VAT as a POS sends them.
inline SimpleReceiptOperation goods(const std::string& name, std::int64_t priceKopecks, std::int64_t qty,
                                    std::uint8_t rate) {
    SimpleReceiptOperation op;
    op.name = cp(name);
    op.price = Amount::money(priceKopecks);
    op.quantity = Amount::quantity(qty);
    op.vatRate = rate;
    op.paymentObject = 1;
    op.paymentMethod = 4;
    op.measureUnit = 0;
    op.sum = lineTotal(*op.price, op.quantity);
    // 0% and without VAT carry no item VAT: computeVat gives their turnover.
    if (rate != vat::k0 && rate != vat::kWithout) op.vatSum = computeVat(rate, *op.sum);
    return op;
}

class ReceiptSim : public ::testing::Test {
protected:
    hostclient::Answer exec(std::uint16_t code, BytesView data = {}) { return sim.client().exec(code, data); }

    // Identity, registration with the given flags and an open shift; nothing
    // of it on the paper seen by the test.
    void prepare(std::uint8_t modes = 0, std::uint8_t ext = 0) {
        ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
        ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
        ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
        const auto reg = exec(0xA3, regBlock(modes, ext));
        ASSERT_EQ(reg.code, rc::Ok) << rc::describe(reg.code);
        ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x12).code, rc::Ok);
        skipPaper();
    }

    std::string paper() { return roll_.all(); }
    std::vector<std::string> newPaper() { return roll_.fresh(); }
    void skipPaper() { roll_.skip(); }

    // The lines printed since the last look, once the printer has taken all
    // of them. The register answers as soon as it has sent a document; the
    // virtual printer writes its transcript on its own thread, later (much
    // later under a sanitizer). It answers a status request only after
    // everything sent before it, so an answered printer-status command is a
    // barrier.
    std::vector<std::string> printed() {
        rc::Code s = rc::PrinterNotReady;
        for (int i = 0; i < 10 && s != rc::Ok; ++i) s = exec(cmd::PrinterStatus).code;
        EXPECT_EQ(s, rc::Ok) << "the printer does not answer";
        return newPaper();
    }

    // Storage requests since the journal was switched on: "CC DATA" in hex.
    void journalOn() { control("journal on"); }
    std::vector<std::string> journal() {
        std::ifstream in(sim.dir() + "/fs-journal.txt");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    void control(const std::string& line) {
        ASSERT_EQ(testsupport::runProgram(testsupport::builtProgram("fiscalctl"), {"fs-ctl", "--dir", sim.dir(), line})
                      .exitCode,
                  0);
    }

    // Life phase and open-document byte of the storage status.
    int openDocument() {
        const auto a = exec(0x30);
        EXPECT_EQ(a.code, rc::Ok);
        return a.data.size() < 2 ? -1 : static_cast<unsigned char>(a.data[1]);
    }
    std::string fsNumber() {
        const auto n = exec(0x31);
        std::string t(n.data.begin(), n.data.end());
        while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
        return t;
    }

    static void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
        std::size_t at = 0;
        for (const std::string& e : expected) {
            while (at < lines.size() && lines[at] != e) ++at;
            if (at == lines.size()) {
                std::string all;
                for (const auto& l : lines) all += l + "\n";
                ADD_FAILURE() << "missing or out of order: \"" << e << "\" in\n" << all;
                return;
            }
            ++at;
        }
    }
    static const std::string* lineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return &l;
        return nullptr;
    }

    testsupport::SimRunner sim;

private:
    testsupport::PaperRoll roll_{sim.dir()};
};

}  // namespace receiptsim
