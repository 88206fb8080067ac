#pragma once
// The virtual printer's understanding of the ESC/POS byte stream: text lines
// (CP866, turned into UTF-8 for the transcript), images, barcodes, QR codes,
// cuts, buffer clears and the status requests it must answer. Sequences may
// arrive split over several reads; incomplete ones wait for the rest.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "printer/receipt_renderer.h"

namespace vprinter {

class EscPosInterpreter {
public:
    // A transcript line, UTF-8, without line end.
    using LineSink = std::function<void(const std::string&)>;
    // The answer to a status request (kind: the request's function byte), or
    // nothing to stay silent.
    using StatusSource = std::function<std::optional<std::uint8_t>(char kind, std::uint8_t n)>;

    // A finished piece of paper (at a cut), when pictures are drawn.
    using PageSink = std::function<void(const Bitmap&)>;

    EscPosInterpreter(LineSink lines, StatusSource status);
    ~EscPosInterpreter();

    // Draws what is printed, too, and hands over one picture per cut.
    // `lineDots` gives the printable width at the start of each piece.
    void enablePictures(std::shared_ptr<const FontSet> fonts, std::function<int()> lineDots, PageSink pages);

    void feed(BytesView bytes);
    // The answers to the status requests fed so far, to be sent back.
    Bytes takeAnswers();
    // Nothing arrived for a while: an image that was being received is done.
    void idle();
    // Text lines the pictures had to break because they did not fit the paper.
    int wrappedLines() const { return renderer_ ? renderer_->wrappedLines() : 0; }
    // Out of paper: what arrives is taken in but not printed.
    void setPaperPresent(bool present) { paperPresent_ = present; }
    // Paper moved so far, in dots: as the pictures draw it when they are
    // drawn, else text lines, feeds and raster rows at their nominal heights
    // (symbols then count nothing). Nothing moves without paper.
    std::uint64_t paperFed() const;

    // Marker lines of the transcript.
    static std::string imageMarker(int width, int height);
    static std::string cutMarker();
    static std::string symbolMarker(const std::string& kind, BytesView cp866Data);

private:
    // Consumes one command or text byte at pending_[pos]; returns the bytes
    // used, or 0 when the command is not complete yet.
    std::size_t step(std::size_t pos);
    std::size_t escCommand(std::size_t pos);
    std::size_t gsCommand(std::size_t pos);
    std::size_t dleCommand(std::size_t pos);
    std::size_t symbolCommand(std::size_t pos);
    std::size_t barcodeCommand(std::size_t pos);

    void answer(char kind, std::uint8_t n);
    void emit(const std::string& utf8Line);
    void endLine();  // line feed
    void flushText();  // prints a partial line (cut, feed)
    void flushImage();
    void cut();
    void reset();
    // The renderer while pictures are drawn and the paper is in.
    ReceiptRenderer* drawing() const { return paperPresent_ ? renderer_.get() : nullptr; }
    void setMode(char command, std::uint8_t n);
    // Paper moved by `dots` when no pictures are drawn (the renderer counts
    // its own).
    void nominalFeed(int dots);
    void symbolSetting(std::uint8_t cn, std::uint8_t fn, BytesView params);

    LineSink lines_;
    StatusSource status_;
    Bytes pending_;
    Bytes answers_;
    Bytes line_;
    bool paperPresent_ = true;
    std::uint64_t nominalFed_ = 0;

    // Raster data still to skip, and the image being received.
    std::uint64_t rasterLeft_ = 0;
    int imageWidth_ = 0;   // pixels; 0 = none
    int imageHeight_ = 0;
    // Barcode settings and stored 2D symbol data.
    Bytes qrData_;
    Bytes pdf417Data_;

    PrinterState state_;
    std::unique_ptr<ReceiptRenderer> renderer_;
    PageSink pages_;
    // The raster image being received (for the picture).
    Bytes raster_;
    int rasterBytesPerRow_ = 0;
    int rasterRows_ = 0;
    bool keepRaster_ = false;
};

}  // namespace vprinter
