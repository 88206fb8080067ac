#pragma once
// The pictures of printed documents, kept in DIR/receipts:
//   NNNN.png    one picture per cut, numbered from 0001 on (a restart goes on
//               after the highest number found)
//   NNNN.txt    the document's transcript (UTF-8, the lines of paper.txt)
//   index.html  every picture beside its transcript, newest first; plain
//               relative links, so it opens from a file:// URL

#include <string>
#include <vector>

#include "printer/bitmap.h"

namespace vprinter {

inline constexpr const char* kReceiptsDir = "receipts";
inline constexpr const char* kIndexFile = "index.html";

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
};

}  // namespace vprinter
