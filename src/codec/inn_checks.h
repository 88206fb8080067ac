#pragma once
// Taxpayer numbers (INN) and registration numbers (RN) of the register. Every
// document that names the user, the OFD, a cashier or a supplier relies on
// these checks, and the registration number ties the register to its user.

#include <cstdint>
#include <string>
#include <string_view>

// Cuts the text at its first white-space character; a number containing ten
// zeros in a row is a placeholder and becomes empty.
std::string normalizeInn(std::string_view text);

// 10 digits (organisation) or 12 digits (person) with valid check digits.
// An empty text answers allowEmpty.
bool checkInn(std::string_view text, bool allowEmpty);

// The check digits a 10- or 12-digit text should end with (one or two
// characters), or empty when the text is not 10 or 12 digits. For tools.
std::string expectedInnCheckDigits(std::string_view text);

// A registration number of 7 to 16 characters whose last six digits are the
// CRC-16 of the number's first ten digits, the user's taxpayer number and the
// register's factory serial number.
bool checkRegNumber(std::string_view regNumber, std::string_view serialNumber, std::string_view inn);

// The CRC value the last six digits of a registration number must carry (taken
// modulo 65536), or -1 when the inputs cannot form a number at all. For tools
// that tell a user what the number should have been.
long expectedRegNumberCheck(std::string_view regNumber, std::string_view serialNumber,
                            std::string_view inn);

// The registration number left-padded with "0" to 16 characters, or empty
// when it does not pass checkRegNumber.
std::string normalizedRegNumber(std::string_view regNumber, std::string_view serialNumber,
                                std::string_view inn);

// The 20-character form the storage wants: the normalised number and four
// spaces; empty when the number does not pass.
std::string regNumberForStorage(std::string_view regNumber, std::string_view serialNumber,
                                std::string_view inn);

// A registration number that passes checkRegNumber for this serial number
// and taxpayer number: the ten-digit sequence number (left-padded with "0")
// and the six-digit check. Empty when the inputs cannot form one. The tax
// service assigns real numbers; this one is for test registers only.
std::string makeTestRegNumber(std::uint32_t sequence, std::string_view serialNumber, std::string_view inn);
