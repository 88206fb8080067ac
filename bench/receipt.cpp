// One 10-item receipt from begin to printed text: the receipt is made as the
// begin command makes it, takes the host's receipt data (command 7), the
// finish data, the storage's read-back of the finished document and renders
// header, lines, body (with the QR block) and footer. The storage's answers
// and the printer are in memory: the read-back is a prepared byte string
// parsed here like the driver's, and the printed text goes into a string.
// Reports time per receipt and heap allocations per receipt (counted by
// replacing the global allocation functions in this program).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "codec/reg_data.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "receipts/receipt_doc.h"
#include "counting_new.h"

namespace {

constexpr int kItems = 10;

struct Fixture {
    RegData reg;
    Bytes hostData;   // command 7: receipt fields, ten items, payments, VAT sums
    Bytes finishData; // command 22 from offset 5: operation type, total
    Bytes readBack;   // the finished document's TLVs as the storage gives them

    Fixture() {
        reg.userName = cp866::fromUtf8("ООО Ромашка");
        reg.userInn = "7707083893";
        reg.regNumber = "0000000001010091";
        reg.settlementAddress = cp866::fromUtf8("Москва, ул. Ленина, 1");
        reg.settlementPlace = cp866::fromUtf8("Магазин");
        reg.taxAuthoritySite = "www.nalog.gov.ru";
        reg.senderEmail = "kkt@example.ru";

        TlvList l{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1),
                  Tlv().setString(tag::kCustomerContact, "+79001234567")};
        Amount total = Amount::money(0);
        Amount vat20 = Amount::money(0);
        for (int i = 0; i < kItems; ++i) {
            SimpleReceiptOperation op;
            op.name = cp866::fromUtf8("Товар номер ") + std::to_string(i + 1);
            op.price = Amount::money(1000 + 137 * i);
            op.quantity = Amount::quantity(100000 + 50000 * (i % 3));
            op.vatRate = vat::k20;
            op.paymentObject = 1;
            op.measureUnit = 0;
            op.sum = lineTotal(*op.price, op.quantity);
            op.vatSum = computeVat(vat::k20, *op.sum);
            total += *op.sum;
            l.push_back(op.toTlv());
        }
        vat20 = computeVat(vat::k20, total);
        l.push_back(Tlv().setMoney(tag::kCashSum, total));
        l.push_back(Tlv().setMoney(tag::kVat20Sum, vat20));
        hostData = serialize(l);

        finishData.push_back(1);
        for (int i = 0; i < 5; ++i) finishData.push_back(static_cast<char>((total.value() >> (8 * i)) & 0xFF));

        TlvList back = l;
        back.push_back(Tlv().setUnixTime(tag::kDateTime, 1709647620));
        back.push_back(Tlv().setUint32(tag::kDocNumber, 42));
        back.push_back(Tlv().setUint32(tag::kFiscalSign, 3000000000u));
        back.push_back(Tlv().setString(tag::kFsNumber, "9999078900001234"));
        back.push_back(Tlv().setUint32(tag::kShiftNumber, 3));
        back.push_back(Tlv().setUint32(tag::kReceiptNumber, 12));
        back.push_back(Tlv().setVln(tag::kTotal, static_cast<std::uint64_t>(total.value())));
        readBack = serialize(back);
    }
};

// Everything the daemon does for the receipt itself, printed text included.
std::size_t oneReceipt(const Fixture& f, Bytes& paper) {
    auto doc = makeReceipt(false, false);
    doc->setPrintMode(1);
    doc->modelName = "KKT";
    doc->kktSerial = "0012345678";
    doc->shiftNumber = 3;
    doc->setRegData(&f.reg, false);
    doc->setCashier(cp866::fromUtf8("Иванова И.И."), "123456789047");
    doc->docTime = 1709647620;
    doc->fsNumber = "9999078900001234";

    Bytes printNow;
    if (doc->acceptHostTlvs(f.hostData, printNow) != rc::Ok) return 0;
    doc->setFinishData(f.finishData);
    doc->fillFromTlvs(parseList(f.readBack), false);
    doc->receiptNumber = 12;
    doc->docNumber = 42;
    doc->fiscalSign = 3000000000u;

    paper.clear();
    paper += doc->header();
    paper += doc->linesText();
    paper += doc->body();
    paper += doc->footer();
    return paper.size();
}

void receipt10Items(benchmark::State& state) {
    const Fixture f;
    Bytes paper;
    std::size_t bytes = 0;
    const std::size_t before = gAllocations.load();
    for (auto _ : state) {
        bytes = oneReceipt(f, paper);
        benchmark::DoNotOptimize(paper.data());
    }
    const std::size_t allocs = gAllocations.load() - before;
    state.counters["printed_bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_receipt"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(receipt10Items);
// Fixed counts for instruction counting under callgrind: the difference
// between the two runs divided by 1000 is the cost of one receipt.
//   valgrind --tool=callgrind bench_receipt --benchmark_filter=iterations:100$
//   valgrind --tool=callgrind bench_receipt --benchmark_filter=iterations:1100$
BENCHMARK(receipt10Items)->Iterations(100);
BENCHMARK(receipt10Items)->Iterations(1100);

}  // namespace

BENCHMARK_MAIN();
