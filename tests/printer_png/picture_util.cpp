/*
 * Turns a printer byte stream into transcript lines and page bitmaps, and measures or scans the
 * result. render() collects both through the interpreter's callbacks. A test can then take a page
 * to inkBox() to find where the ink lies, and from a dot there measure bars and modules with
 * runRight() and runDown(), or save it as a PNG for zbarDecode().
 */
#include "picture_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "printer/receipt_renderer.h"

namespace pngtest {

Rendered render(BytesView stream, int lineDots, bool paper) {
    Rendered r;
    // Fonts are loaded once and shared by later calls. The message is static too, so that each
    // later call can still report why loading failed.
    static std::string fontError;
    static const auto fonts = vprinter::FontSet::loadSystem(&fontError);
    if (!fonts) ADD_FAILURE() << "no pictures without the console fonts (console-setup-linux): " << fontError;
    vprinter::EscPosInterpreter in([&](const std::string& l) { r.lines.push_back(l); }, nullptr);
    in.setPaperPresent(paper);
    if (fonts)
        in.enablePictures(
            fonts, [lineDots] { return lineDots; }, [&](const vprinter::Bitmap& b) { r.pages.push_back(b); });
    in.feed(stream);
    in.idle();
    r.wrappedLines = in.wrappedLines();
    return r;
}

bool haveZbar() { return std::system("zbarimg --version >/dev/null 2>&1") == 0; }

std::vector<std::string> zbarDecode(const std::filesystem::path& png) {
    const std::string cmd = "zbarimg --raw -q '" + png.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::vector<std::string> out;
    // No process means no symbols: the caller sees an empty list.
    if (!p) return out;
    std::string all;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) all.append(buf, n);
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

Box inkBox(const vprinter::Bitmap& b) {
    // Starts inside out, so the first black dot sets all four edges and a blank page keeps right
    // below left.
    Box box{b.width, b.height, -1, -1};
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.at(x, y)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

int runRight(const vprinter::Bitmap& b, int x, int y) {
    int n = 0;
    while (b.at(x + n, y)) ++n;
    return n;
}

int runDown(const vprinter::Bitmap& b, int x, int y) {
    int n = 0;
    while (b.at(x, y + n)) ++n;
    return n;
}

}  // namespace pngtest
