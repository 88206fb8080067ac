// fiscalctl print ...: the register's direct printing commands (text with a
// style, raw printer bytes, PBM images, barcodes, QR codes, finish, status).
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "hostclient/host_client.h"
#include "subcommand.h"

namespace {

// Each subcommand below sends one of these codes through execOnRegister, with a body laid out for
// that command alone, so a code and the byte order in its callback have to change together.
constexpr std::uint16_t kPrinterStatus = 0x1C0;
constexpr std::uint16_t kPrintText = 0x1C3;
constexpr std::uint16_t kPrintRaw = 0x1C4;
constexpr std::uint16_t kFinishDocument = 0x1C5;
constexpr std::uint16_t kPrintImage = 0x1C6;
constexpr std::uint16_t kPrintBarcode = 0x1C7;
constexpr std::uint16_t kPrintQr = 0x1C8;

// These bits belong to the text command's attribute byte. The symbol commands use the kFlag values
// instead: 0x01 is bold here but centre there, so the two sets cannot be swapped even though
// finish is 0x10 in both.
constexpr std::uint8_t kAttrBold = 0x01;
constexpr std::uint8_t kAttrReverse = 0x04;
constexpr std::uint8_t kAttrDoubleSize = 0x08;
constexpr std::uint8_t kAttrFinish = 0x10;
constexpr std::uint8_t kFontLarge = 2;
constexpr std::uint8_t kFlagCentre = 0x01;
constexpr std::uint8_t kFlagRight = 0x02;
constexpr std::uint8_t kFlagFinish = 0x10;
constexpr int kMaxImageSide = 0x7FFF;  // the command carries signed 16-bit sizes
constexpr int kRowAlignBits = 32;

// "ok", or the error and exit status 1.
void report(const CtlOptions& opts, const hostclient::Answer& a) {
    if (a.code == rc::Ok) {
        if (opts.json)
            std::cout << nlohmann::json{{"code", a.code}, {"text", rc::describe(a.code)}}.dump() << "\n";
        else
            std::cout << "ok\n";
    }
    // Called for success too, so a refusal needs no branch above: printing the error and ending
    // are left to failOn.
    ctl::failOn(opts, a);
}

// Alignment of the symbol commands, shared by image, barcode and QR.
struct SymbolOptions {
    std::string align = "left";
    bool finish = false;

    void add(CLI::App* sub) {
        sub->add_option("--align", align, "left, centre or right")
            ->check(CLI::IsMember({"left", "centre", "center", "right"}));
        sub->add_flag("--finish", finish, "feed and cut afterwards");
    }
    // Left has no bit of its own, so it yields 0. Both spellings of centre give the same bit;
    // centre with finish is 0x01 | 0x10 = 0x11, right with finish 0x12.
    std::uint8_t flags() const {
        std::uint8_t f = 0;
        if (align == "centre" || align == "center") f |= kFlagCentre;
        if (align == "right") f |= kFlagRight;
        if (finish) f |= kFlagFinish;
        return f;
    }
};

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The second test keeps a lone backslash at the very end as it is and stops the s[++i]
        // below from reading past the text.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        // Moving i here consumes the escaped character, so the three characters \\n become a
        // backslash and an n, not a line end.
        const char n = s[++i];
        if (n == 'n') out += '\n';
        else if (n == 't') out += '\t';
        else if (n == '\\') out += '\\';
        else {
            out += '\\';
            out += n;
        }
    }
    return out;
}

// Skips white space and '#' comments of a PBM header.
void skipSpace(std::istream& in) {
    // Peeking leaves the first character that is neither space nor comment for the caller. At the
    // end of the file, or once the stream has failed, peek gives EOF and the loop ends.
    for (;;) {
        const int c = in.peek();
        if (c == '#') {
            std::string ignored;
            std::getline(in, ignored);
        } else if (c != EOF && std::isspace(c)) {
            in.get();
        } else {
            return;
        }
    }
}

// A P1 (plain) or P4 (raw) bitmap as the image command's data: sizes, flags,
// rows padded to 32-bit words, 1 = black.
Bytes pbmImageData(const std::string& path, std::uint8_t flags) {
    // Every fault in the file throws, and the image callback builds this body before
    // execOnRegister runs, so a bad file sends nothing.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CLI::ValidationError("image", "cannot read " + path);
    // A file shorter than two bytes leaves a zero in here and so fails the comparison below.
    std::string magic(2, '\0');
    in.read(magic.data(), 2);
    if (magic != "P1" && magic != "P4") throw CLI::ValidationError("image", path + " is not a P1 or P4 bitmap");
    int w = 0, h = 0;
    skipSpace(in);
    in >> w;
    skipSpace(in);
    in >> h;
    // The stream test catches a missing or non-numeric size. The upper bound keeps the 16-bit
    // casts below lossless and also limits the buffer: at most 4096 bytes a row for 32767 rows.
    if (!in || w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide)
        throw CLI::ValidationError("image", path + ": bad size");
    // Bytes per row after rounding up to whole 32-bit words: a width of 100 gives 4 * (131 / 32) =
    // 16.
    const std::size_t stored = 4 * ((static_cast<std::size_t>(w) + kRowAlignBits - 1) / kRowAlignBits);
    // The zero fill matters: it makes the row padding white, and the P1 branch only ever sets
    // bits.
    Bytes bits(stored * static_cast<std::size_t>(h), '\0');
    if (magic == "P4") {
        // skipSpace would be wrong here, because the first pixel byte may itself have the value of
        // a space or '#'.
        in.get();  // the single white-space byte after the height
        // The file pads rows only to whole bytes. At width 100 a row is 13 bytes, read to the
        // start of its 16-byte slot, and the last 3 stay zero.
        const std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
        for (int y = 0; y < h; ++y)
            if (!in.read(bits.data() + static_cast<std::size_t>(y) * stored, static_cast<std::streamsize>(rowBytes)))
                throw CLI::ValidationError("image", path + ": truncated");
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // P1 digits may stand together or apart, so they are read one character at a time
                // instead of as numbers. EOF is neither digit and ends in the same error.
                skipSpace(in);
                const int c = in.get();
                if (c != '0' && c != '1') throw CLI::ValidationError("image", path + ": truncated or bad pixel");
                // The leftmost pixel is the highest bit: x = 10 falls in byte 1 with mask 0x80 >>
                // 2 = 0x20.
                if (c == '1') bits[static_cast<std::size_t>(y) * stored + static_cast<std::size_t>(x / 8)] |=
                    static_cast<char>(0x80 >> (x % 8));
            }
    }
    Bytes data;
    // The width sent is the one in pixels, not the padded row length.
    le::put16(data, static_cast<std::uint16_t>(w));
    le::put16(data, static_cast<std::uint16_t>(h));
    le::put8(data, flags);
    return data + bits;
}

// The callbacks run after this function has returned. Option values therefore live in shared_ptrs
// that the lambdas copy, while opts is held by reference and must outlive the parsing.
void setupPrint(CLI::App& app, CtlOptions& opts) {
    auto* print = app.add_subcommand("print", "Print on the register's receipt printer");
    print->require_subcommand(1);

    {
        auto* sub = print->add_subcommand("text", "Print text (UTF-8, converted to CP866) with a style");
        struct TextOptions {
            std::string text;
            int spacing = 0;
            std::string align = "left";
            bool large = false, bold = false, reverse = false, doubleSize = false, finish = false, escapes = false;
        };
        auto o = std::make_shared<TextOptions>();
        sub->add_option("text", o->text, "the text; a tab separates the two columns of a line")->required();
        // The limit is that of the single byte the value is cast to, so values above 5 are sent as
        // typed.
        sub->add_option("--spacing", o->spacing, "line spacing 0-5 (0 tightest)")->check(CLI::Range(0, 255));
        sub->add_option("--align", o->align, "left, centre or right")
            ->check(CLI::IsMember({"left", "centre", "center", "right"}));
        sub->add_flag("--large", o->large, "large font");
        sub->add_flag("--bold", o->bold, "bold");
        sub->add_flag("--reverse", o->reverse, "white on black");
        sub->add_flag("--double", o->doubleSize, "double size");
        sub->add_flag("--finish", o->finish, "feed and cut afterwards");
        sub->add_flag("-e,--escapes", o->escapes, "turn \\n and \\t into line ends and tabs");
        sub->callback([&opts, o] {
            Bytes data;
            // Body order: spacing, alignment, font, attributes, then the text up to the end.
            le::put8(data, static_cast<std::uint8_t>(o->spacing));
            // Here alignment is a number, not flag bits. The IsMember check leaves only the two
            // spellings of centre for the value 1.
            le::put8(data, o->align == "right" ? 2 : (o->align == "left" ? 0 : 1));
            le::put8(data, o->large ? kFontLarge : 0);
            std::uint8_t attrs = 0;
            if (o->bold) attrs |= kAttrBold;
            if (o->reverse) attrs |= kAttrReverse;
            if (o->doubleSize) attrs |= kAttrDoubleSize;
            if (o->finish) attrs |= kAttrFinish;
            le::put8(data, attrs);
            // Unescaping can go byte by byte before the conversion, since no byte of a multi-byte
            // UTF-8 character equals a backslash.
            data += ctl::registerText(o->escapes ? unescape(o->text) : o->text);
            report(opts, execOnRegister(opts, kPrintText, data));
        });
    }
    {
        auto* sub = print->add_subcommand("raw", "Send bytes to the printer as they are");
        auto hex = std::make_shared<std::string>();
        sub->add_option("bytes", *hex, "hex digits")->required();
        sub->callback([&opts, hex] {
            Bytes data;
            if (!fromHex(*hex, data)) throw CLI::ValidationError("bytes", "not hex digits");
            report(opts, execOnRegister(opts, kPrintRaw, data));
        });
    }
    {
        auto* sub = print->add_subcommand("image", "Print a PBM bitmap (P1 or P4)");
        auto file = std::make_shared<std::string>();
        auto so = std::make_shared<SymbolOptions>();
        sub->add_option("file", *file, "PBM file")->required();
        so->add(sub);
        sub->callback([&opts, file, so] { report(opts, execOnRegister(opts, kPrintImage, pbmImageData(*file, so->flags()))); });
    }
    {
        auto* sub = print->add_subcommand("barcode", "Print a barcode");
        auto type = std::make_shared<int>(0);
        auto text = std::make_shared<std::string>();
        auto so = std::make_shared<SymbolOptions>();
        sub->add_option("type", *type, "1 CODABAR, 2 CODE39, 3, 4 CODE128, 10 PDF417")
            ->required()
            ->check(CLI::Range(0, 255));
        sub->add_option("data", *text, "barcode data")->required();
        so->add(sub);
        sub->callback([&opts, type, text, so] {
            Bytes data;
            le::put8(data, static_cast<std::uint8_t>(*type));
            le::put8(data, so->flags());
            // Characters without a CP866 form only cause a warning; the barcode is still sent,
            // with '?' in their place.
            report(opts, execOnRegister(opts, kPrintBarcode, data + ctl::registerText(*text, "barcode data")));
        });
    }
    {
        auto* sub = print->add_subcommand("qr", "Print a QR code");
        auto text = std::make_shared<std::string>();
        auto so = std::make_shared<SymbolOptions>();
        sub->add_option("data", *text, "QR data")->required();
        so->add(sub);
        sub->callback([&opts, text, so] {
            Bytes data;
            le::put8(data, so->flags());
            // The second byte is fixed at zero and no option sets it; the QR text starts at the
            // third.
            le::put8(data, 0);
            report(opts, execOnRegister(opts, kPrintQr, data + ctl::registerText(*text, "QR data")));
        });
    }
    {
        auto* sub = print->add_subcommand("finish", "Feed and cut");
        sub->callback([&opts] { report(opts, execOnRegister(opts, kFinishDocument)); });
    }
    {
        auto* sub = print->add_subcommand("status", "Paper status of the printer");
        sub->callback([&opts] {
            // report() is not used here, because a code such as PaperEnd is the very result asked
            // for and has to be printed as a state.
            const auto a = execOnRegister(opts, kPrinterStatus);
            const char* state = a.code == rc::Ok         ? "ready"
                                : a.code == rc::PaperEnd ? "paper end"
                                : a.code == rc::PrinterNotReady ? "not answering"
                                                                : "error";
            if (opts.json) {
                std::cout << nlohmann::json{{"code", a.code}, {"text", rc::describe(a.code)}, {"state", state}}.dump()
                          << "\n";
            } else {
                std::cout << state << " (" << a.code << ")\n";
            }
            // Comes after the output, so a script gets both the state and a failing exit status.
            if (a.code != rc::Ok) ctl::exitWith(ctl::Exit::Refused);
        });
    }
}

}  // namespace

FISCALCTL_SUBCOMMAND(setupPrint);
