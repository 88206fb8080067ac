/*
 * Builds the byte blocks of storage requests and runs document flows by calling a storage object
 * directly, with no frames or line between. Small packers for dates, numbers and text feed the
 * larger blocks. The flows send begin, optional data and finish in that order and return the first
 * answer with a nonzero code, or else the answer to the finish.
 */
#pragma once
// Shared pieces of the virtual fiscal storage tests: request builders for the
// document flows and small readers of the answers.

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fs/fs_storage.h"
#include "fs/fs_tlv.h"

namespace fstest {

using fssim::FsAnswer;
using fssim::FsStorage;
namespace cmd = fssim::fscmd;
namespace ans = fssim::fsanswer;

// Years count from 2000 and nothing is range-checked: dt(2024, 3, 15, 9, 5) gives the bytes 24, 3,
// 15, 9, 5.
inline Bytes dt(int y, int mo, int d, int h, int mi) {
    return Bytes{static_cast<char>(y - 2000), static_cast<char>(mo), static_cast<char>(d), static_cast<char>(h),
                 static_cast<char>(mi)};
}
inline Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
// Lowest byte first, with bits above n bytes dropped: leN(1000, 5) gives E8 03 00 00 00. Keep n at
// 8 or less, as a wider shift is undefined.
inline Bytes leN(std::uint64_t v, std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}
// Cuts long text and fills short text with spaces, so the ten-digit kInn padded to 12 ends in two
// spaces.
inline Bytes pad(const std::string& s, std::size_t n) {
    Bytes b = s.substr(0, n);
    b.resize(n, ' ');
    return b;
}

constexpr const char* kInn = "7707083893";
constexpr const char* kRegNumber = "0000000001012345";
constexpr const char* kOfdInn = "7704358518";

// The code-163 block: user INN, RN, tax systems, work modes, extended flags,
// OFD INN and, for a re-registration, the change reasons.
inline Bytes regBlock(std::uint8_t taxSystems, std::uint8_t modes, std::uint8_t ext, std::uint32_t reasons = 0,
                      bool withReasons = false, const std::string& reg = kRegNumber) {
    // The block is 12 + 20 + 3 + 12 = 47 bytes, or 51 with reasons; the separate flag lets a
    // reasons value of zero still be sent.
    Bytes b = pad(kInn, 12) + pad(reg, 20);
    b.push_back(static_cast<char>(taxSystems));
    b.push_back(static_cast<char>(modes));
    b.push_back(static_cast<char>(ext));
    b += pad(kOfdInn, 12);
    if (withReasons) b += le32(reasons);
    return b;
}

// Drives a storage through whole document flows.
struct Driver {
    FsStorage& fs;

    FsAnswer send(std::uint8_t code, const Bytes& data = {}) { return fs.handle(code, data); }

    FsAnswer registerFs(const Bytes& when, const Bytes& tlvs = {}) {
        auto a = send(cmd::kBeginRegistration, Bytes{0, 4});
        if (a.code) return a;
        // With an empty list the data command is not sent at all.
        if (!tlvs.empty() && (a = send(cmd::kData, tlvs)).code) return a;
        return send(cmd::kRegistration, when + regBlock(0x01, 0x00, 0x00));
    }
    FsAnswer openShift(const Bytes& when) {
        auto a = send(cmd::kBeginShiftOpen, when);
        // A shift's date travels with the begin command, whereas registration sends it with the
        // finish and a receipt with both.
        if (a.code) return a;
        return send(cmd::kShiftOpen);
    }
    FsAnswer closeShift(const Bytes& when) {
        auto a = send(cmd::kBeginShiftClose, when);
        if (a.code) return a;
        return send(cmd::kShiftClose);
    }
    FsAnswer receipt(const Bytes& when, std::uint8_t op, std::uint64_t total, const Bytes& tlvs,
                     bool correction = false) {
        auto a = send(correction ? cmd::kBeginCorrection : cmd::kBeginReceipt, when);
        if (a.code) return a;
        if (!tlvs.empty() && (a = send(cmd::kData, tlvs)).code) return a;
        // The total takes five bytes, so it must stay below 2^40.
        return send(cmd::kReceipt, when + Bytes(1, static_cast<char>(op)) + leN(total, 5));
    }
    // The whole TLV list of a finished document, read block by block.
    std::vector<fssim::tlv::Record> readDocument(std::uint32_t number, std::uint16_t* type = nullptr) {
        std::vector<fssim::tlv::Record> all;
        auto a = send(cmd::kBeginDocRead, le32(number));
        // A refused begin gives an empty list and leaves the caller's type untouched.
        if (a.code) return all;
        if (type) *type = le::get16(a.data, 0);
        for (int guard = 0; guard < 1000; ++guard) {
            a = send(cmd::kDocRead);
            // Any nonzero code ends the reading, and the records gathered so far are returned.
            if (a.code) break;
            std::vector<fssim::tlv::Record> part;
            fssim::tlv::parse(a.data, part);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
};

}  // namespace fstest
