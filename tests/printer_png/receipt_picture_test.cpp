// A real receipt through the virtual register: its picture's QR code scans
// to the same string as the QR line of its transcript.
#include "receipts_sim/receipt_sim_fixture.h"

#include <chrono>
#include <thread>

#include "picture_util.h"
#include "printer/receipt_album.h"

using namespace receiptsim;

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ReceiptSim, ReceiptPictureQrScansToItsTranscriptLine) {
    if (!pngtest::haveZbar()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    prepare();
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    const auto milk = goods("Молоко", 8950, 200000, vat::k20);
    TlvList l{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1), milk.toTlv(),
              Tlv().setMoney(tag::kCashSum, Amount::money(17900)), Tlv().setMoney(tag::kVat20Sum, Amount::money(2983))};
    ASSERT_EQ(exec(0x07, serialize(l)).code, rc::Ok);
    const auto fin = exec(0x16, finishData(1, 17900));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);

    // The receipt's picture: the newest one once its transcript has the QR
    // line (the cut may reach the printer just after the answer).
    const std::filesystem::path dir = std::filesystem::path(sim.dir()) / vprinter::kReceiptsDir;
    std::filesystem::path newest;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        newest.clear();
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".txt" && e.path() > newest) newest = e.path();
        if (!newest.empty() && readAll(newest).find("\n[qr t=") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(newest.empty());
    newest.replace_extension(".png");
    auto txt = newest;
    txt.replace_extension(".txt");
    const std::string transcript = readAll(txt);
    const auto at = transcript.find("\n[qr t=");
    ASSERT_NE(at, std::string::npos) << transcript;
    const std::string qr = transcript.substr(at + 5, transcript.find("]\n", at) - at - 5);
    EXPECT_NE(qr.find("&s=179.00&"), std::string::npos) << qr;
    EXPECT_EQ(pngtest::zbarDecode(newest), std::vector<std::string>{qr});
}

}  // namespace
