#pragma once
// The most paper an ESC/POS stream can make the printer move, so that the
// paper check knows how long a healthy printer may take before it answers.
// It follows what changes the height of a line (line spacing, double height,
// character size) and counts line feeds, feeds, raster rows and symbols at
// the largest height they can take. It errs on the long side: a longer wait
// only delays the report of a printer that is switched off, a shorter one
// would report a healthy printer as missing.

#include <cstdint>

#include "base/bytes.h"

namespace print {

class PaperEstimate {
public:
    // The stream in the order sent; a sequence split over two calls is put
    // together.
    void add(BytesView bytes);
    // Dots of paper counted since the last takeDots().
    std::uint64_t dots() const { return dots_; }
    std::uint64_t takeDots();
    // The printer's settings after the initialise command.
    void reset();

    // The largest height a QR code or PDF417 symbol of the register takes
    // (a version 40 QR code at module size 4 with its quiet zone is 740).
    static constexpr std::uint64_t kSymbolDots = 1024;

private:
    std::size_t sequence(BytesView s);
    std::uint64_t lineHeight() const;
    void lineFeed();

    Bytes pending_;
    std::uint64_t skip_ = 0;  // data bytes of a sequence still to come
    std::uint64_t dots_ = 0;
    int lineSpacing_ = kDefaultLineSpacing;
    int heightMul_ = 1;
    int barcodeHeight_ = kDefaultBarcodeHeight;
    bool lineHasText_ = false;

    static constexpr int kDefaultLineSpacing = 30;
    static constexpr int kDefaultBarcodeHeight = 162;
};

}  // namespace print
