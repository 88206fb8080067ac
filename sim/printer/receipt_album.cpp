/*
 * Keeps a folder of numbered pictures with their transcripts and an HTML page that shows the
 * newest of them. The constructor scans the folder once for the next free number and the
 * transcripts the page needs. From then on add() writes picture and transcript, updates the
 * transcripts held in memory and has the whole page written again from them. Numbers only grow
 * while the object lives, and the ordered map makes its first entry the oldest.
 */
#include "printer/receipt_album.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fs/fs_state.h"

namespace vprinter {
namespace {

namespace fs = std::filesystem;

constexpr int kStemDigits = 4;

// The number of a NNNN.png name, or 0.
int numberOf(const fs::path& p) {
    if (p.extension() != ".png") return 0;
    const std::string stem = p.stem().string();
    // Names shorter than fileStem() makes them are not the album's: "0012" gives 12, "12" gives 0.
    // Longer ones count, since numbers above 9999 take five digits.
    if (stem.size() < static_cast<std::size_t>(kStemDigits) || stem.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // A stem of digits only can still be too large for an int, and stoi then throws.
    try {
        return std::stoi(stem);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string htmlEscaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<int> numbersIn(const std::string& dir) {
    std::vector<int> numbers;
    std::error_code ec;
    // With `ec` a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (const int n = numberOf(e.path()); n > 0) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace

std::string ReceiptAlbum::fileStem(int number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", kStemDigits, number);
    return buf;
}

ReceiptAlbum::ReceiptAlbum(std::string dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const auto numbers = numbersIn(dir_);
    // Follows the highest number, not the first gap, so deleting an older picture does not bring
    // its number back.
    if (!numbers.empty()) next_ = numbers.back() + 1;
    // With 620 pictures the first 120 are skipped and the newest 500 are read.
    const std::size_t skip = numbers.size() > kIndexEntries ? numbers.size() - kIndexEntries : 0;
    for (std::size_t i = skip; i < numbers.size(); ++i) {
        std::ifstream txt(dir_ + "/" + fileStem(numbers[i]) + ".txt");
        std::ostringstream text;
        text << txt.rdbuf();
        // A picture whose transcript is missing still gets its entry, with empty text.
        entries_[numbers[i]] = text.str();
    }
}

std::string ReceiptAlbum::add(const Bitmap& picture, const std::vector<std::string>& transcript) {
    std::error_code ec;
    // Made again for each document, in case the folder was removed since the start.
    fs::create_directories(dir_, ec);
    const std::string stem = dir_ + "/" + fileStem(next_);
    std::string error;
    // The picture comes first: when it fails, `next_` and the entries are unchanged, and the next
    // document tries the same number.
    if (!writePng(stem + ".png", picture, &error)) {
        std::cerr << "virtual printer: no picture: " << error << "\n";
        return {};
    }
    std::string text;
    for (const auto& line : transcript) text += line + '\n';
    {
        std::ofstream txt(stem + ".txt", std::ios::trunc);
        txt << text;
    }
    // The text is moved only now, after it has gone to its file. The map is sorted by number, so
    // trimming from the front drops the oldest.
    entries_[next_++] = std::move(text);
    while (entries_.size() > kIndexEntries) entries_.erase(entries_.begin());
    writeIndex();
    return stem + ".png";
}

void ReceiptAlbum::writeIndex() const {
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Printed documents</title>\n"
            "<style>body{font-family:sans-serif;background:#ddd}"
            "section{display:flex;gap:2em;align-items:flex-start;margin:1em 0;padding:1em;background:#f4f4f4}"
            "img{background:#fff;border:1px solid #999;image-rendering:pixelated}"
            "pre{font-size:13px;margin:0}h2{font-size:15px;margin:0 0 .5em}</style></head><body>\n"
            "<h1>Printed documents, newest first</h1>\n";
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const std::string stem = fileStem(it->first);
        html << "<section><a href=\"" << stem << ".png\"><img src=\"" << stem << ".png\" alt=\"" << stem
             << "\"></a><div><h2>" << stem << "</h2><pre>" << htmlEscaped(it->second) << "</pre></div></section>\n";
    }
    // When the oldest entry is 121, the note names 0001.png to 0120.png.
    if (!entries_.empty() && entries_.begin()->first > 1)
        html << "<p>Older pictures: " << fileStem(1) << ".png to " << fileStem(entries_.begin()->first - 1)
             << ".png in this folder.</p>\n";
    html << "</body></html>\n";
    // Written beside and renamed, so a browser never sees half a page, and
    // a full disk leaves the last whole one.
    std::string why;
    if (!fssim::writeFileAtomically(dir_ + "/" + kIndexFile, html.str(), why))
        std::cerr << "virtual printer: " << why << "\n";
}

}  // namespace vprinter
