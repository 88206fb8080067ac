#include "user_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/auth.h"
#include "config/cashiers.h"
#include "receiptplan/receipt_plan.h"
#include "subcommand.h"

namespace ctl {
namespace {

constexpr std::uint64_t kMaxPassword = 0xFFFFFFFFull;
// Receipt and registration files are a few kilobytes; far more is not one.
constexpr off_t kMaxJsonFile = 16 * 1024 * 1024;

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max, Radix radix) {
    unsigned base = 10;
    if (radix == Radix::DecimalOrHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        const int d = digitValue(c);
        if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
        if (v > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
        v = v * base + static_cast<std::uint64_t>(d);
    }
    return v;
}

Bytes loginPrefix(const CtlOptions& opts, bool serviceAllowed) {
    const bool cashier = opts.cashier >= 0 && config::isCashierNumber(static_cast<unsigned>(opts.cashier));
    const bool service = serviceAllowed && opts.cashier == config::kServiceCashierSelector;
    if (!cashier && !service)
        throw CLI::ValidationError("--cashier", serviceAllowed ? "a cashier number 1..20 (or 255) is required"
                                                               : "a cashier number 1..20 is required");
    // The password is not repeated in the message: it may be almost right.
    const auto pw = parseNumber(opts.password, kMaxPassword, Radix::Decimal);
    if (!pw) throw CLI::ValidationError("--password", "a decimal 32-bit password is required");
    Bytes b;
    le::put8(b, static_cast<std::uint8_t>(opts.cashier));
    le::put32(b, static_cast<std::uint32_t>(*pw));
    return b;
}

nlohmann::json readJsonFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) usageError("cannot read " + path + ": " + std::strerror(errno));
    std::string text;
    std::string why;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "it is a folder";
    } else if (S_ISREG(st.st_mode) && st.st_size > kMaxJsonFile) {
        why = "larger than " + std::to_string(kMaxJsonFile) + " bytes";
    } else {
        char buf[65536];
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) {
                text.append(buf, static_cast<std::size_t>(r));
                if (text.size() > static_cast<std::size_t>(kMaxJsonFile)) {
                    why = "larger than " + std::to_string(kMaxJsonFile) + " bytes";
                    break;
                }
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) why = std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    if (!why.empty()) usageError("cannot read " + path + ": " + why);

    // One reader for every JSON a host tool takes (fiscal-gateway's bodies too).
    try {
        return receiptplan::parseJson(text);
    } catch (const receiptplan::JsonError& e) {
        usageError(path + ": " + e.what());
    }
}

}  // namespace ctl
