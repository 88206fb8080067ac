#include "printer/escpos_interpreter.h"

#include <algorithm>
#include <cstdio>

#include "core/cp866.h"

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

std::uint8_t at(const Bytes& b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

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

std::string EscPosInterpreter::imageMarker(int width, int height) {
    return "[image " + std::to_string(width) + "x" + std::to_string(height) + "]";
}

std::string EscPosInterpreter::cutMarker() { return "[cut]"; }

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
        if (rasterLeft_ > 0) {
            const auto take = std::min<std::uint64_t>(rasterLeft_, pending_.size() - pos);
            pos += static_cast<std::size_t>(take);
            rasterLeft_ -= take;
            continue;
        }
        const auto used = step(pos);
        if (used == 0) break;
        pos += used;
    }
    pending_.erase(0, pos);
}

void EscPosInterpreter::answer(char kind, std::uint8_t n) {
    if (!status_) return;
    if (auto b = status_(kind, n)) answers_.push_back(static_cast<char>(*b));
}

Bytes EscPosInterpreter::takeAnswers() {
    Bytes out;
    out.swap(answers_);
    return out;
}

void EscPosInterpreter::idle() {
    if (rasterLeft_ == 0) flushImage();
}

void EscPosInterpreter::emit(const std::string& utf8Line) {
    if (paperPresent_ && lines_) lines_(utf8Line);
}

void EscPosInterpreter::flushImage() {
    if (imageWidth_ == 0) return;
    emit(imageMarker(imageWidth_, imageHeight_));
    imageWidth_ = 0;
    imageHeight_ = 0;
}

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
    flushText();
    emit(cutMarker());
}

void EscPosInterpreter::reset() {
    flushImage();
    line_.clear();
    qrData_.clear();
    pdf417Data_.clear();
}

std::size_t EscPosInterpreter::step(std::size_t pos) {
    const char c = pending_[pos];
    switch (c) {
    case kLf:
    case kFf:
        endLine();
        return 1;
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
    if (static_cast<std::uint8_t>(c) < kFirstPrintable && c != kHt) return 1;  // other controls: ignored
    flushImage();
    line_.push_back(c);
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
        return 2;
    case 'd': {  // print and feed n lines
        if (have < 3) return 0;
        int n = at(pending_, pos + 2);
        if (!line_.empty()) {
            endLine();
            --n;
        }
        flushImage();
        for (int i = 0; i < n; ++i) emit("");
        return 3;
    }
    case 'J':
        if (have < 3) return 0;
        flushText();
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
        const std::size_t len = static_cast<std::size_t>(cols) * (m <= 1 ? 1 : 3);
        if (have < 5 + len) return 0;
        flushText();
        emit(imageMarker(cols, m <= 1 ? kDotsPerByte : 3 * kDotsPerByte));
        return 5 + len;
    }
    default:  // ESC t, 3, a, !, E, -, M, G, V, R, {, SP and others with one parameter
        return have >= 3 ? 3 : 0;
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
        if (withFeed && have < 4) return 0;
        cut();
        return withFeed ? 4 : 3;
    }
    case 'v': {  // raster image: '0' m xL xH yL yH data
        if (have < 8) return 0;
        const int x = at(pending_, pos + 4) | (at(pending_, pos + 5) << 8);
        const int y = at(pending_, pos + 6) | (at(pending_, pos + 7) << 8);
        if (!line_.empty()) flushText();
        const int widthDots = x * kDotsPerByte;
        if (imageWidth_ != widthDots) {
            flushImage();
            imageWidth_ = widthDots;
        }
        imageHeight_ += y;
        rasterLeft_ = static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y);
        if (rasterLeft_ == 0) flushImage();
        return 8;
    }
    case '(': {  // GS ( x pL pH data
        if (have < 5) return 0;
        const std::size_t len = at(pending_, pos + 3) | (at(pending_, pos + 4) << 8);
        if (have < 5 + len) return 0;
        if (pending_[pos + 2] == 'k') symbolCommand(pos);
        return 5 + len;
    }
    case 'k':
        return barcodeCommand(pos);
    default:  // GS d, a, H, w, h, B, !, f, b and others with one parameter
        return have >= 3 ? 3 : 0;
    }
}

std::size_t EscPosInterpreter::symbolCommand(std::size_t pos) {
    const std::size_t len = at(pending_, pos + 3) | (at(pending_, pos + 4) << 8);
    if (len < 2) return 0;
    const BytesView d = BytesView(pending_).substr(pos + 5, len);
    const auto cn = static_cast<std::uint8_t>(d[0]);
    const auto fn = static_cast<std::uint8_t>(d[1]);
    if (cn != kQrSymbol && cn != kPdf417Symbol) return 0;
    Bytes& stored = cn == kQrSymbol ? qrData_ : pdf417Data_;
    if (fn == kSymbolStore) {
        stored = d.size() > kSymbolStoreHeader ? Bytes(d.substr(kSymbolStoreHeader)) : Bytes();
    } else if (fn == kSymbolPrint) {
        flushText();
        if (!stored.empty()) emit(symbolMarker(cn == kQrSymbol ? "qr" : "pdf417", stored));
    }
    return 0;
}

std::size_t EscPosInterpreter::barcodeCommand(std::size_t pos) {
    const std::size_t have = pending_.size() - pos;
    if (have < 3) return 0;
    const std::uint8_t m = at(pending_, pos + 2);
    Bytes data;
    std::size_t used = 0;
    if (m >= kBarcodeLengthFrom) {
        if (have < 4) return 0;
        const std::size_t n = at(pending_, pos + 3);
        if (have < 4 + n) return 0;
        data = pending_.substr(pos + 4, n);
        used = 4 + n;
        if (m == kCode128 && data.size() >= kCode128SetPrefix && data[0] == '{')
            data.erase(0, kCode128SetPrefix);
    } else {
        const auto nul = pending_.find('\0', pos + 3);
        if (nul == Bytes::npos) {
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
        if (at(pending_, pos + 2) == kDc4ClearBuffers) {
            if (have < kDc4ClearLength) return 0;
            // What was received but not printed is thrown away.
            flushImage();
            line_.clear();
            return kDc4ClearLength;
        }
        return have >= kDc4OtherLength ? kDc4OtherLength : 0;
    }
    default:
        return 2;
    }
}

}  // namespace vprinter
