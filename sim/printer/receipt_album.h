#pragma once
// The pictures of printed documents, kept in DIR/receipts:
//   NNNN.png    one picture per cut, numbered from 0001 on (a restart goes on
//               after the highest number found)
//   NNNN.txt    the document's transcript (UTF-8, the lines of paper.txt)
//   index.html  the pictures beside their transcripts, newest first (the
//               newest kIndexEntries of them); plain relative links, so it
//               opens from a file:// URL

#include <map>
#include <string>
#include <vector>

#include "printer/bitmap.h"

namespace vprinter {

inline constexpr const char* kReceiptsDir = "receipts";
inline constexpr const char* kIndexFile = "index.html";
// The index shows this many of the newest pictures; older ones stay as files.
inline constexpr std::size_t kIndexEntries = 500;

class ReceiptAlbum {
public:
    // `dir` is the folder of the pictures; it is made when missing.
    explicit ReceiptAlbum(std::string dir);

    // Stores one document; returns the picture's path, or empty (with the
    // reason on standard error) when it could not be written.
    std::string add(const Bitmap& picture, const std::vector<std::string>& transcript);

    const std::string& dir() const { return dir_; }

    static std::string fileStem(int number);

private:
    void writeIndex() const;

    std::string dir_;
    int next_ = 1;
    // Transcripts of the pictures in the index, by number (read from the
    // folder once, so a cut does not read every earlier transcript again).
    std::map<int, std::string> entries_;
};

}  // namespace vprinter
