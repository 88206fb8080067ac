// The virtual printer's receipt pictures: drawing a receipt (40 text lines of
// both fonts, bold lines and a QR code) up to its cut, and writing the PNG.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "print/escpos.h"
#include "print/print_buffer.h"
#include "printer/escpos_interpreter.h"
#include "printer/receipt_renderer.h"

namespace {

// Times three steps of the virtual printer separately: drawing a printer byte stream into a
// picture, writing one picture as a PNG, and loading the fonts. The stream built here is the input
// of the first two, and it is rendered before their timed loops. Missing fonts skip those two runs
// before their loops begin.
Bytes receiptStream(std::uint32_t paperWidth) {
    PrintStyle plain;
    plain.setPaperWidth(paperWidth);
    PrintStyle large = plain;
    large.set(PrintStyle::kLargeFontBit);
    PrintStyle bold = large;
    bold.set(PrintStyle::kBoldBit);
    Bytes out;
    for (int i = 0; i < 20; ++i) {
        out += PrintBuffer(Bytes("ITEM NAME ") + std::to_string(i) + "\t12.00", plain).render(false);
        out += PrintBuffer(Bytes("89.50x2.00000 =179.00"), large).render(false);
    }
    out += PrintBuffer(Bytes("TOTAL\t179.00"), bold).render(false);
    PrintBuffer qr(Bytes(), plain);
    qr.setQr("t=20240615T1230&s=179.00&fn=9999078900004312&i=3&fp=37027595&n=1");
    return out + qr.render(true);
}

void drawReceipt(benchmark::State& state) {
    const auto fonts = vprinter::FontSet::loadSystem();
    if (!fonts) {
        state.SkipWithError("console fonts missing");
        return;
    }
    // Argument 0 draws the narrow paper (style width 60), 1 the wide one (80); the stream and the
    // dots per line must be chosen together.
    const bool wide = state.range(0) != 0;
    const Bytes stream = receiptStream(wide ? 80 : 60);
    std::size_t pages = 0;
    // One interpreter serves all iterations, so each stream must leave it ready for the next; the
    // page count after the loop checks this.
    vprinter::EscPosInterpreter in(nullptr, nullptr);
    in.enablePictures(
        fonts, [wide] { return wide ? vprinter::kWideLineDots : vprinter::kNarrowLineDots; },
        [&](const vprinter::Bitmap&) { ++pages; });
    for (auto _ : state) in.feed(stream);
    if (pages != static_cast<std::size_t>(state.iterations())) state.SkipWithError("one picture per receipt expected");
}
BENCHMARK(drawReceipt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void writeReceiptPng(benchmark::State& state) {
    const auto fonts = vprinter::FontSet::loadSystem();
    if (!fonts) {
        state.SkipWithError("console fonts missing");
        return;
    }
    // The callback copies the picture here, so the timed loop writes a finished page and draws
    // nothing.
    vprinter::Bitmap page;
    vprinter::EscPosInterpreter in(nullptr, nullptr);
    in.enablePictures(
        fonts, [] { return vprinter::kWideLineDots; }, [&](const vprinter::Bitmap& b) { page = b; });
    in.feed(receiptStream(80));
    // The process id in the name keeps two runs at the same time from writing to one file.
    const auto path = (std::filesystem::temp_directory_path() / ("bench-receipt-" + std::to_string(::getpid()) + ".png")).string();
    for (auto _ : state) benchmark::DoNotOptimize(vprinter::writePng(path, page));
    std::filesystem::remove(path);
}
BENCHMARK(writeReceiptPng)->Unit(benchmark::kMillisecond);

void loadFonts(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vprinter::FontSet::loadSystem());
}
BENCHMARK(loadFonts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
