// Rendering a long document: 200 wrapped two-column lines and a QR block.
// Reports the time per document and the heap allocations it makes (counted
// by replacing the global allocation functions in this program).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "print/printer.h"
#include "counting_new.h"

namespace {

std::vector<PrintBuffer> makeDocument(std::uint32_t paperWidth) {
    PrintStyle style;
    style.setPaperWidth(paperWidth);
    std::vector<Bytes> lines;
    for (int i = 0; i < 200; ++i) {
        // A long item name that wraps over two or three lines, then a two-column sum.
        lines.push_back("Item " + std::to_string(i) + " long product description with several words in it " +
                        "and a bit more\t" + std::to_string(100 + i) + ".00");
        lines.push_back("Qty 1 x " + std::to_string(100 + i) + ".00\t=" + std::to_string(100 + i) + ".00");
    }
    std::vector<PrintBuffer> doc;
    doc.emplace_back(std::move(lines), style);
    PrintBuffer qr;
    qr.style = style;
    qr.setQr("t=20240101T1200&s=12345.00&fn=9999078900001234&i=12345&fp=1234567890&n=1");
    doc.push_back(std::move(qr));
    return doc;
}

void renderDocument(benchmark::State& state) {
    const auto doc = makeDocument(static_cast<std::uint32_t>(state.range(0)));
    std::size_t bytes = 0;
    std::size_t allocs = 0;
    for (auto _ : state) {
        const auto before = gAllocations.load(std::memory_order_relaxed);
        for (const auto& block : doc) {
            Bytes out = block.render(true);
            bytes += out.size();
            benchmark::DoNotOptimize(out.data());
        }
        allocs += gAllocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocs/doc"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(renderDocument)->Arg(60)->Arg(80)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
