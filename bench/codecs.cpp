// Codec speed: a 4 KiB fiscal document parsed and written back, and a batch
// of 10 000 marking codes recognised.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/amount.h"
#include "codec/marking_code.h"

namespace {

// Times two codec paths on inputs built once, before the timed loops start. One takes a serialized
// document of exactly kDocumentBytes, parses it, parses the items in it one level deeper and
// serializes the list again. The other runs a mixed batch of marking codes through recognition and
// counts the hits of one kind. The results go to DoNotOptimize, so the compiler cannot drop the
// work that made them.
constexpr std::size_t kDocumentBytes = 4096;
constexpr std::size_t kMarkingCodes = 10000;

// Receipt lines (STLV 1059) with marking data until the document reaches 4 KiB.
Bytes makeDocument() {
    TlvList doc{Tlv().setInn(tag::kUserInn, "1234567894"), Tlv().setUnixTime(tag::kDateTime, 1765800000),
                Tlv().setUint32(tag::kDocNumber, 42), Tlv().setString(tag::kCashierName, "Ivanova A.")};
    // The whole list is serialized again on each pass to learn its size; that cost stays in the
    // setup and out of the measured time.
    for (int i = 0; serialize(doc).size() < kDocumentBytes; ++i) {
        Tlv marking;
        marking.setStlv(tag::kMarkedGoodsData,
                        {Tlv().setString(tag::kMarkingCode, "0104600439931256215abc" + std::to_string(i)),
                         Tlv().setByte(tag::kAssignedStatus, 1)});
        Tlv item;
        item.setStlv(tag::kItem, {Tlv().setString(tag::kItemName, "Item " + std::to_string(i)),
                                  Tlv().setMoney(tag::kPrice, Amount::money(1250 + i)),
                                  Tlv().setFvln(tag::kQuantity, Amount::quantity(150000)),
                                  Tlv().setByte(tag::kVatRate, vat::k20), marking});
        doc.push_back(item);
    }
    Bytes bytes = serialize(doc);
    // The loop above ends at 4096 bytes or more, so this resize cuts the last item and never pads
    // with zeros.
    bytes.resize(kDocumentBytes);  // a trailing fragment costs nothing extra to skip
    return bytes;
}

void BM_TlvParseAndSerialize4KiB(benchmark::State& state) {
    const Bytes doc = makeDocument();
    for (auto _ : state) {
        bool complete = false;
        TlvList list = parseList(doc, &complete);
        std::size_t children = 0;
        for (const Tlv& t : list)
            if (t.tag == tag::kItem) children += parseStlv(t).size();
        Bytes back = serialize(list);
        benchmark::DoNotOptimize(back);
        benchmark::DoNotOptimize(children);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_TlvParseAndSerialize4KiB);

std::vector<Bytes> makeCodes() {
    // The literals are split after \x1d because a hex escape takes every hex digit that follows:
    // "\x1d91" would be read as one escape.
    const std::vector<Bytes> forms = {
        "4600000000008",
        "\x1d" "0104600439931256213JgXJ5.T\x1d" "91EE06\x1d" "92dGVzdGRhdGF0ZXN0dGVzdGRhdGF0ZXN0YWI=",
        "0104600439931256215abcdefghij",
        "46000000000082222222222222222",
        "AB-123456-ABCDEFGHIJ",
        "ABCDEFGH0123456789ABCDEFGHIJKLM" + std::string(37, 'Z'),
        "THIS-IS-NOT-A-KNOWN-CODE-abcdefghijklmno",
    };
    std::vector<Bytes> codes;
    codes.reserve(kMarkingCodes);
    // The seven forms take turns: 10000 = 7 * 1428 + 4, so the first four occur 1429 times and the
    // last three 1428 times.
    for (std::size_t i = 0; i < kMarkingCodes; ++i) codes.push_back(forms[i % forms.size()]);
    return codes;
}

void BM_Recognise10000MarkingCodes(benchmark::State& state) {
    const std::vector<Bytes> codes = makeCodes();
    for (auto _ : state) {
        std::size_t gs1m = 0;
        for (const Bytes& c : codes) gs1m += parseMarkingCode(c).productCode.kind == tag::kCodeGs1M;
        benchmark::DoNotOptimize(gs1m);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(codes.size()));
}
BENCHMARK(BM_Recognise10000MarkingCodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
