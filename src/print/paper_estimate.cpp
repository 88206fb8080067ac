/*
 * Walks the bytes sent to the printer and adds up the dots of paper they move. add() tells text,
 * line feeds and commands apart and hands each command to sequence(), which applies its effect and
 * answers its length, so that image and symbol data is stepped over and not read as commands.
 * Between calls at most one of pending_ (an incomplete header) and skip_ (data still to come) is
 * in use. Settings and a half-received sequence outlive takeDots(); only the count starts again.
 */
#include "print/paper_estimate.h"

#include <algorithm>

namespace print {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kGs = 0x1D;
constexpr unsigned char kDle = 0x10;
constexpr unsigned char kFs = 0x1C;
constexpr unsigned char kFirstPrintable = 0x20;

// ESC commands.
constexpr unsigned char kEscInit = '@';
constexpr unsigned char kEscSpacing = '3';
constexpr unsigned char kEscDefaultSpacing = '2';
constexpr unsigned char kEscMode = '!';
constexpr unsigned char kEscFeedLines = 'd';
constexpr unsigned char kEscFeedDots = 'J';
constexpr unsigned char kEscColumnImage = '*';
constexpr unsigned char kEscCut = 'i';
constexpr unsigned char kEscPartialCut = 'm';
constexpr unsigned char kEscReturnHome = '<';
constexpr unsigned char kEscPulse = 'p';
constexpr unsigned char kEscTwoParams[] = {'$', '\\', 'c'};
constexpr unsigned char kModeDoubleHeight = 0x10;

// GS commands.
constexpr unsigned char kGsSize = '!';
constexpr unsigned char kGsRaster = 'v';
constexpr unsigned char kGsExtended = '(';
constexpr unsigned char kGsBarcode = 'k';
constexpr unsigned char kGsBarcodeHeight = 'h';
constexpr unsigned char kGsCut = 'V';
constexpr unsigned char kGsColumnImage = '*';
constexpr unsigned char kGsTwoParams[] = {'P', 'L', 'W', '\\'};
constexpr unsigned char kGsSizeHeightMask = 0x0F;
constexpr int kMaxHeightMul = 8;
constexpr unsigned char kCutWithFeedFirst = 65;  // GS V 65/66 carry a feed byte
constexpr unsigned char kSymbolPrintFn = 0x51;
constexpr unsigned char kBarcodeLengthForms = 65;  // GS k m with m >= 65 carries a length
constexpr std::uint64_t kHriDots = 48;
constexpr std::uint64_t kFontAHeight = 24;
constexpr std::uint64_t kColumnImageDots = 24;

// DLE commands.
constexpr unsigned char kDleDc4 = 0x14;
constexpr unsigned char kDc4ClearBuffers = 8;
constexpr std::size_t kClearBuffersSize = 10;  // DLE DC4 8 and seven fixed bytes
constexpr std::size_t kDc4Size = 5;

bool oneOf(unsigned char c, const auto& set) { return std::find(std::begin(set), std::end(set), c) != std::end(set); }

}  // namespace

// Also runs when ESC @ turns up in the stream, so it leaves the dots counted so far, the text flag
// and the sequence state alone.
void PaperEstimate::reset() {
    lineSpacing_ = kDefaultLineSpacing;
    heightMul_ = 1;
    barcodeHeight_ = kDefaultBarcodeHeight;
}

std::uint64_t PaperEstimate::takeDots() {
    const std::uint64_t d = dots_;
    dots_ = 0;
    return d;
}

// Takes the taller of spacing and characters: 30 by default, 48 at double height (2 * 24), 255
// when the spacing is 255. The small font is counted at the same 24 dots.
std::uint64_t PaperEstimate::lineHeight() const {
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(lineSpacing_),
                                   kFontAHeight * static_cast<std::uint64_t>(heightMul_));
}

void PaperEstimate::lineFeed() {
    dots_ += lineHeight();
    lineHasText_ = false;
}

void PaperEstimate::add(BytesView bytes) {
    // Data announced by an earlier sequence goes first, before anything is read as a command. If
    // it uses up the whole write, the loop below has nothing left to do.
    if (skip_ > 0) {
        const auto n = std::min<std::uint64_t>(skip_, bytes.size());
        skip_ -= n;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Text goes by without a copy; only a sequence cut by the end of a write
    // waits in pending_ for the rest.
    Bytes joined;
    // `joined` is declared outside this block because `bytes` views it until the end of the
    // function. The clear() is needed since a moved-from string has no specified content.
    if (!pending_.empty()) {
        joined = std::move(pending_) + Bytes(bytes);
        pending_.clear();
        bytes = joined;
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Without the unsigned cast, CP866 letters from 0x80 up could compare as negative and
        // would not count as text.
        const auto b = static_cast<unsigned char>(bytes[pos]);
        if (b >= kFirstPrintable) {
            lineHasText_ = true;
            ++pos;
        } else if (b == kLf) {
            lineFeed();
            ++pos;
        } else if (b != kEsc && b != kGs && b != kDle && b != kFs) {
            ++pos;
        } else {
            const BytesView seq = bytes.substr(pos);
            const std::size_t size = sequence(seq);
            if (size == 0) {
                pending_ = Bytes(seq);
                return;
            }
            if (size > seq.size()) {
                skip_ = size - seq.size();
                return;
            }
            pos += size;
        }
    }
}

// Applies the sequence at the start of `s` and answers its whole size, data
// included (which may run past `s`), or 0 while its header is incomplete.
std::size_t PaperEstimate::sequence(BytesView s) {
    // Each return of 0 comes before any change to dots or settings, because add() presents the
    // same header again from its first byte once more has arrived. A new case must keep that
    // order, or its paper is counted twice.
    if (s.size() < 2) return 0;
    const auto prefix = static_cast<unsigned char>(s[0]);
    const auto c = static_cast<unsigned char>(s[1]);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (prefix == kFs) return 2;
    if (prefix == kDle) {
        // The answer may exceed the bytes at hand; add() then skips the remainder when it comes.
        // So a command of fixed length and no effect on paper needs no size check.
        if (c != kDleDc4) return 3;
        if (s.size() < 3) return 0;
        return at(2) == kDc4ClearBuffers ? kClearBuffersSize : kDc4Size;
    }
    if (prefix == kEsc) {
        switch (c) {
        case kEscInit:
            reset();
            return 2;
        case kEscDefaultSpacing:
            lineSpacing_ = kDefaultLineSpacing;
            return 2;
        case kEscCut:
        case kEscPartialCut:
            if (lineHasText_) lineFeed();
            return 2;
        case kEscReturnHome: return 2;
        case kEscPulse: return 5;
        case kEscColumnImage: {
            if (s.size() < 5) return 0;
            // Low byte first. With a mode byte above 1, 256 columns take 5 + 256 * 3 = 773 bytes;
            // modes 0 and 1 have one byte per column.
            const std::size_t cols = at(3) + 256u * at(4);
            dots_ += kColumnImageDots;
            return 5 + cols * (at(2) <= 1 ? 1 : 3);
        }
        default: break;
        }
        if (oneOf(c, kEscTwoParams)) return 4;
        if (s.size() < 3) return 0;
        const unsigned char n = at(2);
        if (c == kEscSpacing) lineSpacing_ = n;
        if (c == kEscMode) heightMul_ = (n & kModeDoubleHeight) ? 2 : 1;
        // Text waiting on the line is charged as a line of its own on top of the n lines, which
        // keeps the estimate on the long side.
        if (c == kEscFeedLines) {
            if (lineHasText_) lineFeed();
            dots_ += lineHeight() * n;
        }
        if (c == kEscFeedDots) {
            lineHasText_ = false;
            dots_ += n;
        }
        return 3;
    }
    // GS
    if (oneOf(c, kGsTwoParams)) return 4;
    if (c == kGsExtended) {
        if (s.size() < 7) return 0;
        // The length counts from the sixth byte on, hence 5 + len: the QR print command has length
        // 3 and 8 bytes in all. Storing a symbol costs no paper; only the print function adds
        // kSymbolDots.
        const std::size_t len = at(3) + 256u * at(4);
        if (at(6) == kSymbolPrintFn) dots_ += kSymbolDots;
        return 5 + len;
    }
    if (c == kGsRaster) {
        if (s.size() < 8) return 0;
        const std::size_t width = at(4) + 256u * at(5);
        const std::size_t rows = at(6) + 256u * at(7);
        // One dot per row, counted in full as soon as the header is there: 48 bytes by 1024 rows
        // add 1024 dots and give a size of 49160.
        dots_ += rows;
        return 8 + width * rows;
    }
    if (c == kGsColumnImage) {
        if (s.size() < 4) return 0;
        return 4 + std::size_t{at(2)} * at(3) * 8;
    }
    if (c == kGsBarcode) {
        if (s.size() < 3) return 0;
        std::size_t size = 0;
        // Two forms: from 65 on, a length byte follows (12 data bytes make 16 in all); below that,
        // a NUL ends the data, and the sequence stays pending until the NUL arrives.
        if (at(2) >= kBarcodeLengthForms) {
            if (s.size() < 4) return 0;
            size = 4 + at(3);
        } else {
            const auto end = s.find('\0', 3);
            if (end == BytesView::npos) return 0;
            size = end + 1;
        }
        if (lineHasText_) lineFeed();
        // With the default height this adds 162 + 48 = 210 dots, the 48 leaving room for the text
        // line.
        dots_ += static_cast<std::uint64_t>(barcodeHeight_) + kHriDots;
        return size;
    }
    if (s.size() < 3) return 0;
    const unsigned char n = at(2);
    // Only the low four bits set the height: 0x11 gives 2, while 0x0F would give 16 and is held at
    // 8.
    if (c == kGsSize) heightMul_ = std::min((n & kGsSizeHeightMask) + 1, kMaxHeightMul);
    if (c == kGsBarcodeHeight) barcodeHeight_ = n;
    if (c == kGsCut) {
        // The feed byte must be present before the line is closed, as a repeated call would
        // otherwise find the text flag already cleared.
        if (n >= kCutWithFeedFirst && s.size() < 4) return 0;
        if (lineHasText_) lineFeed();
        if (n >= kCutWithFeedFirst) {
            dots_ += at(3);
            return 4;
        }
    }
    return 3;
}

}  // namespace print
