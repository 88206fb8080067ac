// DIR/receipts: numbering, transcripts and the index page; and the whole road
// through the virtual register: fiscalctl prints, the picture scans back to
// the transcript's data.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "picture_util.h"
#include "printer/receipt_album.h"
#include "printer/receipt_renderer.h"
#include "printer/virtual_printer.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The single dot lies off centre in both directions, so a picture mirrored or flipped on its way
// through the PNG file would not compare equal.
vprinter::Bitmap dot() {
    vprinter::Bitmap b(8, 2);
    b.set(3, 1);
    return b;
}

TEST(ReceiptAlbum, NumbersTranscriptsAndIndexNewestFirst) {
    testsupport::TempDir tmp;
    const auto dir = tmp / "receipts";
    {
        vprinter::ReceiptAlbum album(dir.string());
        EXPECT_EQ(album.add(dot(), {"first", "[cut]"}), (dir / "0001.png").string());
        // Markup characters in a transcript line, to be found escaped in the index page below.
        EXPECT_EQ(album.add(dot(), {"<b> & \"x\"", "[cut]"}), (dir / "0002.png").string());
    }
    // A restart goes on after the highest number.
    vprinter::ReceiptAlbum again(dir.string());
    // The second album shares nothing with the first but the directory, so the number 3 can only
    // come from the files already there.
    EXPECT_EQ(again.add(dot(), {"Итого", "[cut]"}), (dir / "0003.png").string());

    // The transcript file holds one line per entry, each ended by a line feed, the last one
    // included.
    EXPECT_EQ(readFile(dir / "0001.txt"), "first\n[cut]\n");
    const auto back = vprinter::readPng((dir / "0002.png").string());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, dot());

    const std::string html = readFile(dir / vprinter::kIndexFile);
    const auto p3 = html.find("src=\"0003.png\"");
    const auto p2 = html.find("src=\"0002.png\"");
    const auto p1 = html.find("src=\"0001.png\"");
    // npos is the largest value there is, so once p1 is known to be found, p3 < p2 < p1 proves
    // that the other two were found as well.
    ASSERT_NE(p1, std::string::npos);
    EXPECT_LT(p3, p2);
    EXPECT_LT(p2, p1);
    EXPECT_NE(html.find("&lt;b&gt; &amp; &quot;x&quot;"), std::string::npos);
    EXPECT_NE(html.find("Итого"), std::string::npos);
    EXPECT_NE(html.find("charset=\"utf-8\""), std::string::npos);
    // Relative links only, so the page works from a file:// URL.
    EXPECT_EQ(html.find("http"), std::string::npos);
    EXPECT_EQ(html.find(dir.string()), std::string::npos);
}

TEST(ReceiptAlbum, TheIndexShowsTheNewestPicturesOnly) {
    testsupport::TempDir tmp;
    const auto dir = tmp / "receipts";
    std::filesystem::create_directories(dir);
    // With the picture added below there are kIndexEntries + 6 in all, so 0001 to 0006 drop off
    // the page and document 7 is the oldest one shown.
    const int older = static_cast<int>(vprinter::kIndexEntries) + 5;
    for (int n = 1; n <= older; ++n) {
        const std::string stem = vprinter::ReceiptAlbum::fileStem(n);
        // The picture files stay empty: numbering and the index have to manage without decoding
        // the older pictures.
        std::ofstream(dir / (stem + ".png"));
        std::ofstream(dir / (stem + ".txt")) << "document " << n << "\n";
    }
    vprinter::ReceiptAlbum album(dir.string());
    EXPECT_EQ(album.add(dot(), {"newest"}), (dir / vprinter::ReceiptAlbum::fileStem(older + 1)).string() + ".png");
    const std::string html = readFile(dir / vprinter::kIndexFile);
    std::size_t sections = 0;
    for (auto at = html.find("<section>"); at != std::string::npos; at = html.find("<section>", at + 1)) ++sections;
    EXPECT_EQ(sections, vprinter::kIndexEntries);
    EXPECT_NE(html.find("newest"), std::string::npos);
    EXPECT_NE(html.find("document " + std::to_string(older) + "\n"), std::string::npos);
    // The line feed ends the number, so a document 60 would not be mistaken for document 6.
    EXPECT_EQ(html.find("document 6\n"), std::string::npos);
    EXPECT_NE(html.find("Older pictures: 0001.png to 0006.png"), std::string::npos);
}

// The newest picture whose transcript holds `part`, waiting up to 30 s.
std::optional<std::filesystem::path> waitForPicture(const std::filesystem::path& dir, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::filesystem::path> found;
        // With an error code, a directory that does not exist yet gives an empty listing instead
        // of an exception, and the loop simply tries again.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".txt" && readFile(e.path()).find(part) != std::string::npos)
                found.push_back(e.path());
        if (!found.empty()) {
            // Stems are padded with zeros, as in 0001, so sorting the paths as text puts the
            // highest number last.
            std::sort(found.begin(), found.end());
            auto png = found.back();
            png.replace_extension(".png");
            // Transcript and picture are separate files; if the picture is not there yet, the
            // search starts over after the pause.
            if (std::filesystem::exists(png)) return png;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(ReceiptPicturesInTheVirtualRegister, QrPrintedByTheHostScansToItsTranscriptLine) {
    if (!pngtest::haveZbar()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    // 80 mm paper in the register's printer settings.
    testsupport::TempDir tmp;
    std::filesystem::create_directories(tmp / "nv");
    // The first byte, 0x50, is the width of 80. The explicit length keeps the zero bytes, at which
    // a plain C string would end. The file has to be in place before the register starts.
    std::ofstream(tmp / vprinter::kPrinterSettingsFile, std::ios::binary) << std::string("\x50\0\0\0\0", 5);
    testsupport::SimRunner sim(tmp.str(), {});
    const std::string data = "t=20240615T1230&s=12.00&fn=9999078900004312&i=7&fp=1234567890&n=1";
    // The code goes the whole way from the host's command to the printer; --finish ends the
    // receipt so that its picture gets written.
    const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                             {"--port", sim.hostPort(), "print", "qr", data, "--finish"});
    ASSERT_EQ(run.exitCode, 0) << run.out;

    const auto dir = tmp / vprinter::kReceiptsDir;
    const auto png = waitForPicture(dir, "[qr ");
    ASSERT_TRUE(png) << "no picture with a QR code in " << dir;
    auto txt = *png;
    txt.replace_extension(".txt");
    const std::string transcript = readFile(txt);
    const auto at = transcript.find("[qr ");
    // Skips the four characters of the "[qr " mark and stops before the closing bracket: in "[qr
    // Q]" at position 0 the bracket is at 5, which leaves 5 - 0 - 4 = 1 character.
    const std::string line = transcript.substr(at + 4, transcript.find("]\n", at) - at - 4);
    EXPECT_EQ(line, data);
    // Comparing whole vectors also demands that the scan finds exactly one symbol in the picture.
    EXPECT_EQ(pngtest::zbarDecode(*png), std::vector<std::string>{line});

    const auto picture = vprinter::readPng(png->string());
    ASSERT_TRUE(picture);
    // The wide picture shows that the settings file written above was taken up.
    EXPECT_EQ(picture->width, vprinter::kWidePaperDots);
    EXPECT_NE(readFile(dir / vprinter::kIndexFile).find(png->filename().string()), std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
