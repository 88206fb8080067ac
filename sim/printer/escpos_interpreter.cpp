/*
 * Turns an ESC/POS byte stream into transcript lines, status answers and, once pictures are
 * enabled, calls to a ReceiptRenderer. feed() appends to pending_ and lets step() pass each
 * command to the ESC, GS or DLE parser, which reports the bytes it used; 0 keeps them for the next
 * feed(). Raster data bypasses the parsers and is counted down in rasterLeft_. Text collects in
 * line_, and the image size in imageWidth_ and imageHeight_, until something ends them. Since 0
 * means a command is parsed again from its start, a parser must check the length before it changes
 * anything.
 */
#include "printer/escpos_interpreter.h"

#include <algorithm>
#include <cstdio>

#include "base/cp866.h"

namespace vprinter {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kGs = 0x1D;
constexpr char kDle = 0x10;
constexpr char kFs = 0x1C;
constexpr char kLf = 0x0A;
constexpr char kCr = 0x0D;
constexpr char kFf = 0x0C;
constexpr char kHt = 0x09;
constexpr char kEot = 0x04;
constexpr char kEnq = 0x05;
constexpr char kDc4 = 0x14;
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kDc4ClearBuffers = 8;
constexpr std::size_t kDc4ClearLength = 10;   // DLE DC4 8 d1..d7
constexpr std::size_t kDc4OtherLength = 5;    // DLE DC4 fn m t
constexpr std::uint8_t kQrSymbol = 0x31;
constexpr std::uint8_t kPdf417Symbol = 0x30;
constexpr std::uint8_t kSymbolStore = 0x50;
constexpr std::uint8_t kSymbolPrint = 0x51;
constexpr std::size_t kSymbolStoreHeader = 3;  // cn fn m
// Barcode functions A (NUL-terminated) end at 6; B carry a length from 65.
constexpr std::uint8_t kBarcodeLengthFrom = 65;
constexpr std::uint8_t kCode128 = 73;
// A NUL-terminated barcode that runs on this long without its NUL is taken as is.
constexpr std::size_t kMaxTerminatedBarcode = 255;
constexpr std::size_t kCode128SetPrefix = 2;  // "{A", "{B" or "{C"
constexpr int kDotsPerByte = 8;
// Symbol settings (GS ( k fn) and their ranges.
constexpr std::uint8_t kSymbolColumns = 0x41;
constexpr std::uint8_t kSymbolModuleSize = 0x43;
constexpr std::uint8_t kSymbolRowHeight = 0x44;
constexpr std::uint8_t kSymbolErrorLevel = 0x45;
constexpr std::uint8_t kQrLevelL = 0x30;
constexpr std::uint8_t kQrLevelH = 0x33;
constexpr std::uint8_t kPdfLevelByNumber = 0x30;
constexpr std::uint8_t kPdfLevelMax = 8;
// Lies outside 0 to kPdfLevelMax, so it cannot be mistaken for a requested level.
constexpr int kPdfAutoLevel = -1;
constexpr int kMaxQrModule = 16;
constexpr int kMinPdfModule = 2;
constexpr int kMaxPdfModule = 8;
constexpr int kMaxPdfColumns = 30;
constexpr int kMaxBarcodeModule = 6;
constexpr int kMaxMultiplier = 8;
// A raster image larger than this is received but not drawn.
constexpr std::uint64_t kMaxDrawnRaster = 8u << 20;
// ESC ! bits.
constexpr std::uint8_t kModeFontB = 0x01;
constexpr std::uint8_t kModeBold = 0x08;
constexpr std::uint8_t kModeDoubleHeight = 0x10;
constexpr std::uint8_t kModeDoubleWidth = 0x20;
constexpr std::uint8_t kModeUnderline = 0x80;

// Character heights of the two fonts, for the paper a text line takes when
// no pictures are drawn.
constexpr int kFontAHeightDots = 24;
constexpr int kFontBHeightDots = 17;

// The paper one text line takes: its spacing, or its characters when taller.
int linePitch(const PrinterState& st) {
    // Double-height font A needs 24 * 2 = 48 dots, so a spacing of 30 gives 48 and a spacing of 60
    // gives 60.
    return std::max(st.lineSpacing, (st.fontB ? kFontBHeightDots : kFontAHeightDots) * st.heightMul);
}

// Going through uint8_t keeps bytes from 0x80 up positive where char is signed; a length byte of
// 0xFF would otherwise widen to a huge size.
std::uint8_t at(const Bytes& b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// Function A numbers index from 0 and function B numbers from 65, so 4 and 69 both give CODE39.
// Numbers outside the tables, such as 7 to 64, appear in the name as they are.
std::string barcodeName(std::uint8_t m) {
    static const char* const kFunctionA[] = {"UPC-A", "UPC-E", "EAN13", "EAN8", "CODE39", "ITF", "CODABAR"};
    static const char* const kFunctionB[] = {"UPC-A", "UPC-E", "EAN13", "EAN8", "CODE39",
                                             "ITF",   "CODABAR", "CODE93", "CODE128"};
    if (m < std::size(kFunctionA)) return kFunctionA[m];
    if (m >= kBarcodeLengthFrom && m - kBarcodeLengthFrom < static_cast<int>(std::size(kFunctionB)))
        return kFunctionB[m - kBarcodeLengthFrom];
    return "BARCODE-" + std::to_string(m);
}

}  // namespace

EscPosInterpreter::EscPosInterpreter(LineSink lines, StatusSource status)
    : lines_(std::move(lines)), status_(std::move(status)) {}

EscPosInterpreter::~EscPosInterpreter() = default;

// From here on paperFed() reports the renderer's count and nominalFed_ stands still, so a call
// after feeding has begun can make the total jump.
void EscPosInterpreter::enablePictures(std::shared_ptr<const FontSet> fonts, std::function<int()> lineDots,
                                       PageSink pages) {
    renderer_ = std::make_unique<ReceiptRenderer>(std::move(fonts), std::move(lineDots));
    pages_ = std::move(pages);
}

std::string EscPosInterpreter::imageMarker(int width, int height) {
    return "[image " + std::to_string(width) + "x" + std::to_string(height) + "]";
}

std::string EscPosInterpreter::cutMarker() { return "[cut]"; }

// Control characters come out as escapes, a line feed as \x0A, which keeps the marker on one
// transcript line. The test runs on UTF-8 bytes; those of multi-byte characters are 0x80 or above
// and pass unchanged.
std::string EscPosInterpreter::symbolMarker(const std::string& kind, BytesView cp866Data) {
    std::string out = "[" + kind + " ";
    for (char c : cp866::toUtf8(cp866Data)) {
        if (static_cast<std::uint8_t>(c) < kFirstPrintable) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "]";
}

void EscPosInterpreter::feed(BytesView bytes) {
    pending_.append(bytes);
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        // Image data is handled before commands because it may contain any byte, ESC and GS
        // included, and must not reach step(). It is taken in whatever pieces arrive, so a large
        // image does not pile up in pending_.
        if (rasterLeft_ > 0) {
            const auto take = std::min<std::uint64_t>(rasterLeft_, pending_.size() - pos);
            if (keepRaster_) raster_.append(BytesView(pending_).substr(pos, static_cast<std::size_t>(take)));
            pos += static_cast<std::size_t>(take);
            rasterLeft_ -= take;
            // Drawing waits for the last byte. If the paper is out by then, the collected rows are
            // dropped.
            if (rasterLeft_ == 0 && keepRaster_) {
                if (auto* r = drawing()) r->raster(rasterBytesPerRow_, rasterRows_, raster_, state_);
                raster_.clear();
                keepRaster_ = false;
            }
            continue;
        }
        const auto used = step(pos);
        if (used == 0) break;
        pos += used;
    }
    // An incomplete command moves to the front of pending_ and is parsed again once more bytes
    // arrive.
    pending_.erase(0, pos);
}

std::uint64_t EscPosInterpreter::paperFed() const { return renderer_ ? renderer_->fedDots() : nominalFed_; }

void EscPosInterpreter::nominalFeed(int dots) {
    if (!renderer_ && paperPresent_) nominalFed_ += static_cast<std::uint64_t>(std::max(0, dots));
}

// Answers queue up in the order of the requests, whether or not there is paper.
void EscPosInterpreter::answer(char kind, std::uint8_t n) {
    if (!status_) return;
    if (auto b = status_(kind, n)) answers_.push_back(static_cast<char>(*b));
}

Bytes EscPosInterpreter::takeAnswers() {
    // Swapping leaves answers_ empty, so an answer is handed out once.
    Bytes out;
    out.swap(answers_);
    return out;
}

// The marker is held back in case another strip of the same image follows. While raster bytes are
// still owed the image stays open, however long the pause.
void EscPosInterpreter::idle() {
    if (rasterLeft_ == 0) flushImage();
}

// Lines produced without paper are lost, not queued: callers clear their buffers whether or not
// the line went out.
void EscPosInterpreter::emit(const std::string& utf8Line) {
    if (paperPresent_ && lines_) lines_(utf8Line);
}

void EscPosInterpreter::flushImage() {
    if (imageWidth_ == 0) return;
    emit(imageMarker(imageWidth_, imageHeight_));
    imageWidth_ = 0;
    imageHeight_ = 0;
}

// With nothing pending this emits an empty line, which is how a bare line feed shows in the
// transcript. flushText() is the variant that adds no blank line.
void EscPosInterpreter::endLine() {
    if (imageWidth_ != 0 && line_.empty()) {
        // The feed that closes an image belongs to the image.
        flushImage();
        return;
    }
    flushImage();
    emit(cp866::toUtf8(line_));
    line_.clear();
}

void EscPosInterpreter::flushText() {
    flushImage();
    if (!line_.empty()) endLine();
}

void EscPosInterpreter::cut() {
    // Must come first, so that a partial line or an open image lands above the cut marker.
    flushText();
    emit(cutMarker());
    if (auto* r = drawing()) {
        const auto page = r->cut(state_);
        if (page && pages_) pages_(*page);
    }
}

// An image marker still goes out, because the image was already taken in, while unfinished text is
// discarded. Waiting answers and the paper count survive.
void EscPosInterpreter::reset() {
    flushImage();
    line_.clear();
    qrData_.clear();
    pdf417Data_.clear();
    state_ = PrinterState{};
    if (renderer_) renderer_->clearLine();
}

// ESC ! replaces five settings at once: 0x30 gives double height and width and also turns bold,
// underline and font B off. Commands without a case change nothing, though escCommand() still
// consumes their bytes.
void EscPosInterpreter::setMode(char command, std::uint8_t n) {
    PrinterState& s = state_;
    switch (command) {
    case '!':  // ESC !
        s.fontB = (n & kModeFontB) != 0;
        s.bold = (n & kModeBold) != 0;
        s.heightMul = (n & kModeDoubleHeight) ? 2 : 1;
        s.widthMul = (n & kModeDoubleWidth) ? 2 : 1;
        s.underline = (n & kModeUnderline) ? 1 : 0;
        break;
    case 'E':  // emphasis
    case 'G':  // double strike: looks the same on a thermal head
        s.bold = (n & 1) != 0;
        break;
    case '-':  // underline 0, 1 or 2 dots (also as '0', '1', '2')
        // The mask folds digits onto numbers, so '2' (0x32) gives 2, and the cap turns 3 into 2.
        // Alignment below works the same way.
        s.underline = std::min(n & 0x03, 2);
        break;
    case 'M':  // font
        s.fontB = (n & 1) != 0;
        break;
    case 'a':  // alignment (also as '0', '1', '2')
        s.align = std::min(n & 0x03, kAlignRight);
        break;
    case '3':
        s.lineSpacing = n;
        break;
    default:
        break;
    }
}

// The value is the last parameter byte. A QR module size of 0 or an unknown QR level leaves the
// old setting, while PDF417 module and row sizes are forced into 2 to 8.
void EscPosInterpreter::symbolSetting(std::uint8_t cn, std::uint8_t fn, BytesView params) {
    if (params.empty()) return;
    const auto n = static_cast<std::uint8_t>(params.back());
    PrinterState& s = state_;
    if (cn == kQrSymbol) {
        if (fn == kSymbolModuleSize && n >= 1) s.qrModule = std::min<int>(n, kMaxQrModule);
        // 0x30 to 0x33 become levels 1 to 4.
        if (fn == kSymbolErrorLevel && n >= kQrLevelL && n <= kQrLevelH) s.qrLevel = n - kQrLevelL + 1;
        return;
    }
    if (fn == kSymbolColumns) s.pdfColumns = std::min<int>(n, kMaxPdfColumns);
    if (fn == kSymbolModuleSize) s.pdfModule = std::clamp<int>(n, kMinPdfModule, kMaxPdfModule);
    if (fn == kSymbolRowHeight) s.pdfRowHeight = std::clamp<int>(n, kMinPdfModule, kMaxPdfModule);
    if (fn == kSymbolErrorLevel && params.size() >= 2) {
        // After a first byte of 0x30, 0x35 selects level 5 and 0x38 level 8; 0x39, or a different
        // first byte, falls back to the automatic level.
        const bool byNumber = static_cast<std::uint8_t>(params[0]) == kPdfLevelByNumber;
        s.pdfLevel = byNumber && n >= kPdfLevelByNumber && n - kPdfLevelByNumber <= kPdfLevelMax ? n - kPdfLevelByNumber
                                                                                                 : kPdfAutoLevel;
    }
}

std::size_t EscPosInterpreter::step(std::size_t pos) {
    const char c = pending_[pos];
    switch (c) {
    case kLf:
    case kFf:
        endLine();
        if (auto* r = drawing()) r->lineFeed(state_);
        nominalFeed(linePitch(state_));
        return 1;
    // Ignored, so CR LF ends one line and not two.
    case kCr:
        return 1;
    case kEsc:
        return escCommand(pos);
    case kGs:
        return gsCommand(pos);
    case kDle:
        return dleCommand(pos);
    case kFs:
        return pending_.size() - pos >= 2 ? 2 : 0;
    default:
        break;
    }
    // The cast matters where char is signed: CP866 letters from 0x80 up would be negative and be
    // dropped as controls.
    if (static_cast<std::uint8_t>(c) < kFirstPrintable && c != kHt) return 1;  // other controls: ignored
    // Text closes an open image, which puts the image's marker above the line now starting.
    flushImage();
    line_.push_back(c);
    if (auto* r = drawing()) {
        if (c == kHt)
            r->tab(state_);
        else
            r->character(static_cast<std::uint8_t>(c), state_);
    }
    return 1;
}

std::size_t EscPosInterpreter::escCommand(std::size_t pos) {
    const std::size_t have = pending_.size() - pos;
    if (have < 2) return 0;
    switch (pending_[pos + 1]) {
    case '@':  // initialise: the buffer goes, modes back to defaults
        reset();
        return 2;
    case 'i':
    case 'm':
        cut();
        return 2;
    case '2':
        state_.lineSpacing = PrinterState{}.lineSpacing;
        return 2;
    case 'd': {  // print and feed n lines
        if (have < 3) return 0;
        int n = at(pending_, pos + 2);
        nominalFeed(n * linePitch(state_));
        auto* r = drawing();
        // Ending the waiting text counts as the first of the n lines: with text pending, 3 gives
        // that line and two empty ones. With n = 0 the text is still printed and the loop does not
        // run.
        if (!line_.empty()) {
            endLine();
            if (r) r->lineFeed(state_);
            --n;
        }
        flushImage();
        for (int i = 0; i < n; ++i) {
            emit("");
            if (r) r->lineFeed(state_);
        }
        return 3;
    }
    case 'J':
        if (have < 3) return 0;
        flushText();
        if (auto* r = drawing()) r->printAndFeed(at(pending_, pos + 2), state_);
        nominalFeed(at(pending_, pos + 2));
        return 3;
    case '$':
    case '\\':
        return have >= 4 ? 4 : 0;
    case 'p':  // drawer pulse
        return have >= 5 ? 5 : 0;
    case '*': {  // column bit image: m nL nH, n columns of 1 or 3 bytes
        if (have < 5) return 0;
        const std::uint8_t m = at(pending_, pos + 2);
        const int cols = at(pending_, pos + 3) | (at(pending_, pos + 4) << 8);
        // For m = 33 and 100 columns this is 300 bytes, so 305 must have arrived. Unlike GS v
        // data, the whole image waits in pending_.
        const std::size_t len = static_cast<std::size_t>(cols) * (m <= 1 ? 1 : 3);
        if (have < 5 + len) return 0;
        flushText();
        emit(imageMarker(cols, m <= 1 ? kDotsPerByte : 3 * kDotsPerByte));
        if (auto* r = drawing()) r->columnImage(m, cols, BytesView(pending_).substr(pos + 5, len), state_);
        return 5 + len;
    }
    default:  // ESC t, 3, a, !, E, -, M, G, V, R, {, SP and others with one parameter
        if (have < 3) return 0;
        setMode(pending_[pos + 1], at(pending_, pos + 2));
        return 3;
    }
}

std::size_t EscPosInterpreter::gsCommand(std::size_t pos) {
    const std::size_t have = pending_.size() - pos;
    if (have < 2) return 0;
    switch (pending_[pos + 1]) {
    case 'r': {  // status request
        if (have < 3) return 0;
        answer('r', at(pending_, pos + 2));
        return 3;
    }
    case 'P':
    case 'L':
    case 'W':
    case '$':
    case '\\':
        return have >= 4 ? 4 : 0;
    case 'V': {  // cut, with a feed amount for functions 65 and 66
        if (have < 3) return 0;
        const std::uint8_t m = at(pending_, pos + 2);
        const bool withFeed = m == 'A' || m == 'B';
        // Has to precede cut(): returning 0 afterwards would get the same bytes parsed again and
        // the paper cut twice.
        if (withFeed && have < 4) return 0;
        cut();
        return withFeed ? 4 : 3;
    }
    case 'v': {  // raster image: '0' m xL xH yL yH data
        if (have < 8) return 0;
        const int x = at(pending_, pos + 4) | (at(pending_, pos + 5) << 8);
        const int y = at(pending_, pos + 6) | (at(pending_, pos + 7) << 8);
        // Only done when there is text, because flushText() also closes an open image and would
        // keep consecutive strips from being joined.
        if (!line_.empty()) flushText();
        const int widthDots = x * kDotsPerByte;
        // Strips of equal width add up to one image: two of 48 bytes by 24 rows give a single
        // 384x48 marker. A different width starts a new image.
        if (imageWidth_ != widthDots) {
            flushImage();
            imageWidth_ = widthDots;
        }
        imageHeight_ += y;
        nominalFeed(y);
        rasterLeft_ = static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y);
        if (rasterLeft_ == 0) flushImage();
        raster_.clear();
        keepRaster_ = renderer_ && rasterLeft_ > 0 && rasterLeft_ <= kMaxDrawnRaster;
        rasterBytesPerRow_ = x;
        rasterRows_ = y;
        if (auto* r = drawing()) r->flushLine(state_);
        return 8;
    }
    case '(': {  // GS ( x pL pH data
        if (have < 5) return 0;
        const std::size_t len = at(pending_, pos + 3) | (at(pending_, pos + 4) << 8);
        if (have < 5 + len) return 0;
        // The return value is ignored. The length field alone decides how much is consumed, so
        // unknown functions are skipped whole.
        if (pending_[pos + 2] == 'k') symbolCommand(pos);
        return 5 + len;
    }
    case 'k':
        return barcodeCommand(pos);
    default: {  // GS d, a, H, w, h, B, !, f, b and others with one parameter
        if (have < 3) return 0;
        const std::uint8_t n = at(pending_, pos + 2);
        switch (pending_[pos + 1]) {
        case 'B': state_.reverse = (n & 1) != 0; break;
        case '!':
            // Each nibble holds a multiplier less one, width in the high one: 0x12 gives 2 wide
            // and 3 high. A low nibble of 15 would give 16 and is capped at 8.
            state_.widthMul = std::min((n >> 4) + 1, kMaxMultiplier);
            state_.heightMul = std::min((n & 0x0F) + 1, kMaxMultiplier);
            break;
        case 'w': state_.barcodeModule = std::clamp<int>(n, 1, kMaxBarcodeModule); break;
        case 'h': state_.barcodeHeight = std::max<int>(n, 1); break;
        case 'H': state_.hri = n & 0x03; break;
        case 'f': state_.hriFontB = (n & 1) != 0; break;
        default: break;
        }
        return 3;
    }
    }
}

// Relies on gsCommand() having checked that the whole payload is in pending_. Printing leaves the
// stored data in place, so one store can be printed repeatedly until it is replaced or reset()
// clears it.
std::size_t EscPosInterpreter::symbolCommand(std::size_t pos) {
    const std::size_t len = at(pending_, pos + 3) | (at(pending_, pos + 4) << 8);
    if (len < 2) return 0;
    const BytesView d = BytesView(pending_).substr(pos + 5, len);
    const auto cn = static_cast<std::uint8_t>(d[0]);
    const auto fn = static_cast<std::uint8_t>(d[1]);
    if (cn != kQrSymbol && cn != kPdf417Symbol) return 0;
    Bytes& stored = cn == kQrSymbol ? qrData_ : pdf417Data_;
    if (fn == kSymbolStore) {
        // A store without data empties the symbol, and later print requests then produce neither
        // marker nor drawing.
        stored = d.size() > kSymbolStoreHeader ? Bytes(d.substr(kSymbolStoreHeader)) : Bytes();
    } else if (fn == kSymbolPrint) {
        flushText();
        if (!stored.empty()) emit(symbolMarker(cn == kQrSymbol ? "qr" : "pdf417", stored));
        if (auto* r = drawing(); r && !stored.empty()) {
            r->flushLine(state_);
            if (cn == kQrSymbol)
                r->qr(stored, state_);
            else
                r->pdf417(stored, state_);
        }
    } else {
        symbolSetting(cn, fn, d.substr(2));
    }
    return 0;
}

std::size_t EscPosInterpreter::barcodeCommand(std::size_t pos) {
    const std::size_t have = pending_.size() - pos;
    if (have < 3) return 0;
    const std::uint8_t m = at(pending_, pos + 2);
    Bytes data;
    Bytes sent;
    std::size_t used = 0;
    if (m >= kBarcodeLengthFrom) {
        if (have < 4) return 0;
        const std::size_t n = at(pending_, pos + 3);
        if (have < 4 + n) return 0;
        data = pending_.substr(pos + 4, n);
        sent = data;
        used = 4 + n;
        // The transcript loses the code set prefix but the renderer still gets it through `sent`:
        // {B1234 is shown as 1234 and drawn from all six bytes.
        if (m == kCode128 && data.size() >= kCode128SetPrefix && data[0] == '{')
            data.erase(0, kCode128SetPrefix);
    } else {
        const auto nul = pending_.find('\0', pos + 3);
        if (nul == Bytes::npos) {
            // Up to 255 bytes without a NUL may just be a split read, so wait. From 256 on,
            // everything received so far becomes the barcode's data.
            if (have - 3 <= kMaxTerminatedBarcode) return 0;
            data = pending_.substr(pos + 3);
            used = have;
        } else {
            data = pending_.substr(pos + 3, nul - pos - 3);
            used = nul - pos + 1;
        }
    }
    flushText();
    emit(symbolMarker("barcode " + barcodeName(m), data));
    if (auto* r = drawing()) {
        r->flushLine(state_);
        r->barcode(m, m >= kBarcodeLengthFrom ? sent : data, state_);
    }
    return used;
}

std::size_t EscPosInterpreter::dleCommand(std::size_t pos) {
    const std::size_t have = pending_.size() - pos;
    if (have < 2) return 0;
    switch (pending_[pos + 1]) {
    case kEot:  // real-time status
        if (have < 3) return 0;
        answer('e', at(pending_, pos + 2));
        return 3;
    case kEnq:
        return have >= 3 ? 3 : 0;
    case kDc4: {
        if (have < 3) return 0;
        // The function byte decides the command's length, so it is looked at before the rest has
        // arrived.
        if (at(pending_, pos + 2) == kDc4ClearBuffers) {
            if (have < kDc4ClearLength) return 0;
            // What was received but not printed is thrown away.
            flushImage();
            line_.clear();
            // Unlike reset(), this keeps the modes in state_ and the stored symbol data.
            if (renderer_) renderer_->clearLine();
            return kDc4ClearLength;
        }
        return have >= kDc4OtherLength ? kDc4OtherLength : 0;
    }
    default:
        return 2;
    }
}

}  // namespace vprinter
