/*
 * Checks taxpayer numbers by their weighted check digits, and registration numbers by a CRC-16
 * that binds them to a taxpayer number and a serial number. checkInn compares the end of the text
 * with what expectedInnCheckDigits computes. The registration functions go through regCheckParts,
 * which refuses unusable input and builds the CRC text; checkRegNumber then compares, and the
 * normalised and storage forms depend on its verdict. makeTestRegNumber works the other way round,
 * computing the check first and appending it.
 */
#include "codec/inn_checks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/crc.h"

namespace {

constexpr std::string_view kPlaceholderZeros = "0000000000";
constexpr std::size_t kOrgInnLength = 10;
constexpr std::size_t kPersonInnLength = 12;
constexpr std::size_t kRegNumberMinLength = 7;
constexpr std::size_t kRegNumberLength = 16;
constexpr std::size_t kRegSequenceLength = 10;
constexpr std::size_t kSerialLength = 20;
constexpr std::size_t kRegCheckedLength = 42;
constexpr std::string_view kStoragePadding = "    ";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int digit(std::string_view s, std::size_t i) { return s[i] - '0'; }

// Multiplies the first N digits by their weights, adds one optional extra term and reduces modulo
// 11, then 10, so a remainder of 10 becomes 0. The text must hold at least N digits, since digit()
// tests neither range nor character.
template <std::size_t N>
int weighted(std::string_view s, const std::array<int, N>& weights, int extra = 0, int extraWeight = 0) {
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i) sum += weights[i] * digit(s, i);
    sum += extra * extraWeight;
    return sum % 11 % 10;
}

std::string padLeft(std::string_view s, std::size_t width) {
    std::string out;
    if (s.size() < width) out.assign(width - s.size(), '0');
    out += s;
    return out;
}

// The 42 characters the CRC runs over, and the value the number carries.
// False when the inputs cannot form them.
bool regCheckParts(std::string_view regNumber, std::string_view serialNumber, std::string_view inn,
                   std::string& checked, long& carried) {
    if (regNumber.size() < kRegNumberMinLength || regNumber.size() > kRegNumberLength) return false;
    if (!checkInn(inn, false)) return false;
    const std::string padded = padLeft(regNumber, kRegNumberLength);
    // The padded text stays in a named local because this view points into it. A 7-character
    // number gains nine zeros, which leaves its first character for the sequence and six for the
    // check.
    const std::string_view tail = std::string_view(padded).substr(kRegSequenceLength);
    if (!isDigit(tail[0])) return false;
    long v = 0;
    // Reading stops at the first non-digit, so a tail of 12A456 carries 12.
    for (std::size_t i = 0; i < tail.size() && isDigit(tail[i]); ++i) v = v * 10 + digit(tail, i);
    checked = padded.substr(0, kRegSequenceLength);
    // A 10-digit taxpayer number gets two zeros in front to fill 12 places: 10 + 12 + 20 = 42.
    if (inn.size() != kPersonInnLength) checked += "00";
    checked += inn;
    checked += padLeft(serialNumber, kSerialLength);
    carried = v;
    // padLeft does not shorten, so a serial number over 20 characters fails here. An empty one
    // becomes twenty zeros and passes.
    return checked.size() == kRegCheckedLength;
}

}  // namespace

std::string normalizeInn(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && !isSpace(text[end])) ++end;
    std::string out(text.substr(0, end));
    if (out.find(kPlaceholderZeros) != std::string::npos) out.clear();
    return out;
}

namespace {
constexpr std::array<int, 9> kOrgWeights{2, 4, 10, 3, 5, 9, 4, 6, 8};
constexpr std::array<int, 10> kPersonWeights1{7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
constexpr std::array<int, 10> kPersonWeights2{3, 7, 2, 4, 10, 3, 5, 9, 4, 6};
constexpr int kLastPersonWeight = 8;
}  // namespace

std::string expectedInnCheckDigits(std::string_view text) {
    if (text.size() != kOrgInnLength && text.size() != kPersonInnLength) return {};
    for (char c : text)
        if (!isDigit(c)) return {};
    if (text.size() == kOrgInnLength) return std::string(1, static_cast<char>('0' + weighted(text, kOrgWeights)));
    // The second digit covers the first, hence this order. For 1234567890 the first sum is 257,
    // giving 4; the second is 250 + 4 * 8 = 282, giving 7, so the number ends in 47.
    const int c1 = weighted(text, kPersonWeights1);
    const int c2 = weighted(text, kPersonWeights2, c1, kLastPersonWeight);
    return {static_cast<char>('0' + c1), static_cast<char>('0' + c2)};
}

bool checkInn(std::string_view text, bool allowEmpty) {
    if (text.empty()) return allowEmpty;
    if (text.size() != kOrgInnLength && text.size() != kPersonInnLength) return false;
    // Every character must be a digit: the weighted sums mean nothing otherwise.
    bool nonZero = false;
    for (char c : text) {
        if (!isDigit(c)) return false;
        nonZero = nonZero || c != '0';
    }
    // Zeros sum to 0 and would match their own check digits, so they need this separate refusal.
    if (!nonZero) return false;
    // The check digits end the number.
    return text.ends_with(expectedInnCheckDigits(text));
}

long expectedRegNumberCheck(std::string_view regNumber, std::string_view serialNumber,
                            std::string_view inn) {
    std::string checked;
    long carried = 0;
    if (!regCheckParts(regNumber, serialNumber, inn, checked, carried)) return -1;
    return crc::crc16(checked);
}

bool checkRegNumber(std::string_view regNumber, std::string_view serialNumber, std::string_view inn) {
    std::string checked;
    long carried = 0;
    if (!regCheckParts(regNumber, serialNumber, inn, checked, carried)) return false;
    // Six digits can exceed 65535, the largest CRC-16, so the carried value is reduced first:
    // 070000 compares as 4464.
    return carried % 65536 == crc::crc16(checked);
}

std::string normalizedRegNumber(std::string_view regNumber, std::string_view serialNumber,
                                std::string_view inn) {
    if (!checkRegNumber(regNumber, serialNumber, inn)) return {};
    return padLeft(regNumber, kRegNumberLength);
}

std::string regNumberForStorage(std::string_view regNumber, std::string_view serialNumber,
                                std::string_view inn) {
    std::string out = normalizedRegNumber(regNumber, serialNumber, inn);
    if (!out.empty()) out += kStoragePadding;
    return out;
}

std::string makeTestRegNumber(std::uint32_t sequence, std::string_view serialNumber, std::string_view inn) {
    char seq[16];
    std::snprintf(seq, sizeof seq, "%010u", static_cast<unsigned>(sequence));
    const std::string head = seq;
    if (head.size() != 10) return {};
    // The six zeros satisfy the length and first-digit tests of regCheckParts; the CRC text takes
    // just the ten characters before them.
    const long check = expectedRegNumberCheck(head + "000000", serialNumber, inn);
    if (check < 0) return {};
    char tail[24];
    std::snprintf(tail, sizeof tail, "%06ld", check);
    return head + tail;
}
