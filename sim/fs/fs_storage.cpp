/*
 * Answers the commands of a virtual fiscal storage: each command code and its data bytes are
 * checked against the registration, shift and clock rules and give an answer code with data.
 * handle lets dispatch work on a copy of the state and puts that copy in place only after it has
 * been written to disk. A document is made in steps: a begin command opens it, data commands add
 * requisites, and a finishing command has Ctx::seal number, sign and archive it. Shifts and
 * reports need a registration first, and receipts need an open shift as well. The positions of a
 * document read and of an OFD exchange are held in members beside the state.
 */
#include "fs/fs_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "fs/fs_receipt_check.h"
#include "fs/fs_sign.h"
#include "fs/fs_tags.h"
#include "fs/fs_tlv.h"

namespace fssim {
namespace {

namespace A = fsanswer;
namespace C = fscmd;
namespace D = fsdoc;

constexpr std::size_t kDateTimeSize = 5;
// 12 bytes of INN, 20 of registration number, three flag bytes and 12 of OFD INN: 12 + 20 + 3 + 12
// = 47. A four-byte reasons field after them gives the 51 below.
constexpr std::size_t kRegBlockSize = 47;       // the code-163 block without change reasons
constexpr std::size_t kRegBlockWithReasons = 51;
// Document and message lengths are told to the register in 16 bits, so this limit has to stay far
// enough below 65535 to leave room for the requisites the storage adds itself.
constexpr std::size_t kMaxDocumentData = 30000;  // bytes of requisites one document may carry
constexpr std::size_t kReadBlock = 1024;         // bytes of TLVs per document-read answer
constexpr std::uint32_t kArchiveCapacity = 250000;
constexpr std::uint32_t kArchiveKilobytes = 512 * 1024;
constexpr std::int64_t kShiftLimitSeconds = 24 * 3600;
constexpr std::int64_t kDaySeconds = 24 * 3600;
// A document unsent for longer than this raises the OFD warning, and the
// storage then makes no new receipt nor opens a shift until it is sent: only
// what closes the work (shift close, calculation report, fiscal close) goes on.
constexpr std::int64_t kOfdWaitDays = 30;
// Bits 3, 6 and 7 of the tax-system byte. A registration with one of them set is refused: 0x09
// fails on bit 3, while 0x05 passes.
constexpr std::uint8_t kBadTaxSystemBits = 0xC8;
constexpr std::uint32_t kUsageBso = 0x4;
constexpr std::uint32_t kUsageMarkedGoods = 0x100;


// ---- dates ----

std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    // January and February are counted as the last months of the year before, so the leap day
    // falls at the end of the counted year and needs no special case. The result is in days since
    // 1970-01-01. For 2024-03-01: era 5, yoe 24, doy 0, doe 24 * 365 + 6 = 8766, and 5 * 146097 +
    // 8766 - 719468 = 19783.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must already be known to be 1..12, because it indexes the table directly.
unsigned daysInMonth(int y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// The month range is tested before daysInMonth is called; changing that order would let a month of
// 0 or 13 read outside its table.
bool validDate(int y, unsigned m, unsigned d) { return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m); }

// Takes year since 2000, month and day, one byte each; the caller must supply at least three
// bytes. An impossible date gives -1, which cannot be mistaken for a real one, since dates from
// 2000 on have positive day numbers.
std::int64_t civilDays(BytesView date3) {
    const int y = 2000 + static_cast<std::uint8_t>(date3[0]);
    const unsigned m = static_cast<std::uint8_t>(date3[1]);
    const unsigned d = static_cast<std::uint8_t>(date3[2]);
    if (!validDate(y, m, d)) return -1;
    return daysFromCivil(y, m, d);
}

// The date must be valid already. The month is made zero-based so that division carries whole
// years: January 2024 plus 13 months is 0 + 13 = 13, which gives one year more and month 13 % 12 +
// 1 = 2, February 2025.
Bytes addMonths(BytesView date3, int months) {
    int y = 2000 + static_cast<std::uint8_t>(date3[0]);
    int m = static_cast<std::uint8_t>(date3[1]) - 1 + months;
    y += m / 12;
    m = m % 12 + 1;
    unsigned d = static_cast<std::uint8_t>(date3[2]);
    // A day the target month lacks becomes that month's last day: 31 January 2024 plus one month
    // is 29 February 2024.
    if (d > daysInMonth(y, static_cast<unsigned>(m))) d = daysInMonth(y, static_cast<unsigned>(m));
    return Bytes{static_cast<char>(y - 2000), static_cast<char>(m), static_cast<char>(d)};
}

// ---- little builders ----

Bytes le16(std::uint32_t v) {
    Bytes b;
    le::put16(b, static_cast<std::uint16_t>(v));
    return b;
}
Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
// Low byte first; whatever does not fit in n bytes is dropped. 0x1234 in three bytes is 34 12 00.
Bytes leN(std::uint64_t v, std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}
// The reverse of leN. It goes from the highest byte down, shifting as it reads; the caller makes
// sure that off + n lies within the data.
std::uint64_t readLeN(BytesView b, std::size_t off, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[off + i - 1]);
    return v;
}
// Gives exactly n bytes: a longer text is cut, a shorter one is filled with spaces on the right.
Bytes padded(BytesView s, std::size_t n) {
    Bytes b(s.substr(0, n));
    b.resize(n, ' ');
    return b;
}
// Zero bytes count as blank too, so a field filled with zeros and one filled with spaces both trim
// to nothing and compare equal.
Bytes trimmed(BytesView s) {
    std::size_t a = 0, e = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < e && blank(s[a])) ++a;
    while (e > a && blank(s[e - 1])) --e;
    return Bytes(s.substr(a, e - a));
}

// Sums of one operation kind as a nested record. With `full` unset the VAT fields are left out, as
// correction sums do not gather them.
Bytes sumsStlv(std::uint16_t t, const FsOpSums& s, bool full) {
    Bytes in = tlv::u32(tag::kOpCount, s.count) + tlv::vln(tag::kOpTotal, s.total) + tlv::vln(tag::kOpCash, s.cash) +
               tlv::vln(tag::kOpElectronic, s.electronic) + tlv::vln(tag::kOpPrepayment, s.prepayment) +
               tlv::vln(tag::kOpCredit, s.credit) + tlv::vln(tag::kOpOther, s.other);
    if (full)
        in += tlv::vln(tag::kOpVat20, s.vat20) + tlv::vln(tag::kOpVat10, s.vat10) +
              tlv::vln(tag::kOpTurnover0, s.turnoverVat0) + tlv::vln(tag::kOpTurnoverNoVat, s.turnoverNoVat) +
              tlv::vln(tag::kOpVat20of120, s.vat20of120) + tlv::vln(tag::kOpVat10of110, s.vat10of110);
    return tlv::make(t, in);
}

// Nests three levels deep: the totals hold the receipt count, four full operation records and one
// corrections record, which in turn holds its own count and four shorter records. The two tag
// tables must keep the order of the operation types 1..4, because ops and corrOps are indexed by
// type - 1.
Bytes totalsStlv(std::uint16_t t, const FsTotals& tot) {
    static constexpr std::uint16_t kOps[] = {tag::kIncome, tag::kIncomeReturn, tag::kExpense, tag::kExpenseReturn};
    static constexpr std::uint16_t kCorr[] = {tag::kCorrIncome, tag::kCorrIncomeReturn, tag::kCorrExpense,
                                              tag::kCorrExpenseReturn};
    Bytes in = tlv::u32(tag::kReceiptsCount, tot.receipts);
    for (std::size_t i = 0; i < 4; ++i) in += sumsStlv(kOps[i], tot.ops[i], true);
    Bytes corr = tlv::u32(tag::kCorrCount, tot.corrections);
    for (std::size_t i = 0; i < 4; ++i) corr += sumsStlv(kCorr[i], tot.corrOps[i], false);
    in += tlv::make(tag::kCorrections, corr);
    return tlv::make(t, in);
}

// The counters in fixed-width form, with no tags, so field order and widths are the whole format.
// The length is constant: 2 + 4 + 4 * (4 + 12 * 6) + 4 + 4 * (4 + 6) = 354 bytes.
Bytes countersAnswer(std::uint16_t firstValue, const FsTotals& t) {
    constexpr std::size_t kAmount = 6;
    Bytes out = le16(firstValue) + le32(t.receipts);
    for (const auto& s : t.ops) {
        out += le32(s.count);
        for (std::uint64_t v : {s.total, s.cash, s.electronic, s.prepayment, s.credit, s.other, s.vat20, s.vat10,
                                s.turnoverVat0, s.turnoverNoVat, s.vat20of120, s.vat10of110})
            out += leN(v, kAmount);
    }
    out += le32(t.corrections);
    // For corrections only the count and the total are given here; their payment sums appear in
    // the tagged form made by totalsStlv.
    for (const auto& s : t.corrOps) out += le32(s.count) + leN(s.total, kAmount);
    return out;
}

// Data lengths the storage accepts; -1 any, -2 at least one byte.
int expectedLength(std::uint8_t code, std::size_t size, bool& known) {
    known = true;
    switch (code) {
        case C::kBeginClose: case C::kCancel: case C::kShiftParams: case C::kShiftOpen: case C::kShiftClose:
        case C::kCalcReport: case C::kExchangeStatus: case C::kBeginMessage: case C::kCancelMessage:
        case C::kEndMessage: case C::kStatus: case C::kNumber: case C::kValidity: case C::kVersion:
        case C::kFormatVersions: case C::kMemory: case C::kRelease: case C::kDocRead: case C::kCancelQuery:
        case C::kMarkingReset: case C::kLabelsStatus:
            return -1;
        case C::kData: case C::kOfdTicket: case C::kMarkingData:
            return -2;
        case C::kBeginShiftOpen: case C::kBeginShiftClose: case C::kBeginReceipt: case C::kBeginCorrection:
        case C::kBeginCalcReport: case C::kDaysLeft:
            return 5;
        case C::kClose: return 25;
        case C::kReceipt: return 11;
        case C::kTransportState: case C::kCounters: return 1;
        case C::kReadMessage: case C::kFindDocument: case C::kDocumentTicket: case C::kBeginDocRead: return 4;
        case C::kBeginRegistration: return 2;
        // Where two lengths are allowed, the actual size is returned if it is one of them, and
        // otherwise a length it cannot equal. A registration of 56 bytes gets 56 and passes the
        // comparison in handle; one of 60 gets 52 and is refused.
        case C::kRegistrationResult: return size <= 1 ? static_cast<int>(size) : 1;
        case C::kRegistrationParam: return size == 2 || size == 3 ? static_cast<int>(size) : 3;
        case C::kRegistration: return size == 52 || size == 56 ? static_cast<int>(size) : 52;
        default:
            known = false;
            return 0;
    }
}

// Must name every field of FsOpSums: one added there and forgotten here would be lost from the
// storage-wide totals at shift close.
void addSums(FsOpSums& into, const FsOpSums& s) {
    into.count += s.count; into.total += s.total; into.cash += s.cash; into.electronic += s.electronic;
    into.prepayment += s.prepayment; into.credit += s.credit; into.other += s.other;
    into.vat20 += s.vat20; into.vat10 += s.vat10; into.turnoverVat0 += s.turnoverVat0;
    into.turnoverNoVat += s.turnoverNoVat; into.vat20of120 += s.vat20of120; into.vat10of110 += s.vat10of110;
}

// Both arrays have four entries, so one index serves for operations and corrections.
void addTotals(FsTotals& into, const FsTotals& t) {
    into.receipts += t.receipts;
    into.corrections += t.corrections;
    for (std::size_t i = 0; i < into.ops.size(); ++i) {
        addSums(into.ops[i], t.ops[i]);
        addSums(into.corrOps[i], t.corrOps[i]);
    }
}

FsAnswer err(std::uint8_t c) { return FsAnswer{c, {}}; }
FsAnswer okData(Bytes d) { return FsAnswer{A::kOk, std::move(d)}; }


}  // namespace

// Seconds on the storage's own calendar, without any time zone, meant for comparing and
// subtracting document times. It returns -1 for a wrong size, an impossible date or time, or a
// year byte of 0, so the five zero bytes held before the first document read as no time at all.
std::int64_t civilSeconds(BytesView dt) {
    if (dt.size() != kDateTimeSize) return -1;
    const std::int64_t days = civilDays(dt.substr(0, 3));
    const unsigned h = static_cast<std::uint8_t>(dt[3]), mi = static_cast<std::uint8_t>(dt[4]);
    if (days < 0 || h > 23 || mi > 59 || dt[0] == 0) return -1;
    return days * kDaySeconds + h * 3600 + mi * 60;
}

// Takes the date-time as local time in the time zone of the process, so the same five bytes give
// another number under another zone. Invalid input, or a time before 1970, gives 0.
std::uint32_t localUnixTime(BytesView dt) {
    if (civilSeconds(dt) < 0) return 0;
    std::tm tm{};
    tm.tm_year = 100 + static_cast<std::uint8_t>(dt[0]);
    tm.tm_mon = static_cast<std::uint8_t>(dt[1]) - 1;
    tm.tm_mday = static_cast<std::uint8_t>(dt[2]);
    tm.tm_hour = static_cast<std::uint8_t>(dt[3]);
    tm.tm_min = static_cast<std::uint8_t>(dt[4]);
    // Lets mktime work out whether daylight saving time applies; a fixed 0 could shift summer
    // times by an hour.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t < 0 ? 0 : static_cast<std::uint32_t>(t);
}

namespace {

// ---- the working part: everything that needs the state ----

struct Ctx {
    // The working copy made by handle or by FsStorage::acknowledge, not the committed state, so
    // changes made through it can still be dropped.
    FsState& s;
    const FsStorageOptions& opt;

    // Whole days from the date of dt to the end of validity, never below 0, and 0 before the first
    // registration. On the last valid day it is 0 although checkExpiry still lets that day pass.
    std::int64_t daysLeftAt(BytesView dt) const {
        if (s.validUntil.size() != 3) return 0;
        const std::int64_t d = civilDays(s.validUntil) - civilDays(dt.substr(0, 3));
        return d < 0 ? 0 : d;
    }

    // Bits: 0x01 under 3 days of validity left, 0x02 under 30, 0x04 archive nearly full, 0x08 OFD
    // wait exceeded. With 2 days left both of the first two are set. Before the first registration
    // neither is, since no end date exists yet.
    std::uint8_t warningsAt(BytesView dt) const {
        std::uint8_t w = 0;
        if (s.validUntil.size() == 3) {
            const std::int64_t d = daysLeftAt(dt);
            if (d < 3) w |= 0x01;
            if (d < 30) w |= 0x02;
        }
        // Integer form of 99 percent full: with a capacity of 250000 the bit comes on at document
        // 247500.
        if (s.lastDocNumber * 100ULL >= kArchiveCapacity * 99ULL) w |= 0x04;
        // Compares calendar days and ignores the time of day. A document of 1 June still unsent
        // raises the bit from 2 July, the 31st day after it.
        if (const auto* f = firstUnsent(); f && civilDays(dt.substr(0, 3)) - civilDays(f->dateTime.substr(0, 3)) > kOfdWaitDays)
            w |= 0x08;
        return w;
    }

    // Checks a document date-time against the clock rules of the storage.
    std::uint8_t checkDateTime(BytesView dt) const {
        const std::int64_t t = civilSeconds(dt);
        if (t < 0) return A::kBadDateTime;
        // Equal times are accepted, because the clock counts in minutes and several documents can
        // fall within one. Before the first document the last time reads as -1 and sets no lower
        // bound.
        const std::int64_t last = civilSeconds(s.lastDocTime);
        if (last >= 0 && t < last) return A::kBadDateTime;
        return A::kOk;
    }

    std::uint8_t checkShiftLength(BytesView dt) const {
        if (!s.shiftOpen) return A::kOk;
        const std::int64_t opened = civilSeconds(s.shiftOpenTime);
        // Exactly 24 hours still pass: a shift opened at 08:00 takes receipts up to 08:00 the next
        // day and refuses them from 08:01.
        if (opened >= 0 && civilSeconds(dt) - opened > kShiftLimitSeconds) return A::kShiftTooLong;
        return A::kOk;
    }

    // The same limit as warning bit 0x08 in warningsAt, here as a refusal; the two have to be
    // changed together.
    std::uint8_t checkOfdWait(BytesView dt) const {
        const auto* f = firstUnsent();
        if (f && civilDays(dt.substr(0, 3)) - civilDays(f->dateTime.substr(0, 3)) > kOfdWaitDays) return A::kOfdWaitOver;
        return A::kOk;
    }

    std::uint8_t checkExpiry(BytesView dt) const {
        if (s.validUntil.size() == 3 && civilDays(dt.substr(0, 3)) > civilDays(s.validUntil)) return A::kExpired;
        return A::kOk;
    }

    // The archive is in number order, since seal appends each document, so the first hit is the
    // oldest unsent one. The pointer belongs to the archive entry: take what is needed from it
    // before that entry is replaced by acknowledgeAt. It is null when everything is acknowledged.
    const FsArchivedDoc* firstUnsent() const {
        for (const auto& d : s.archive)
            if (!d->acknowledged) return d.get();
        return nullptr;
    }
    std::uint32_t unsentCount() const {
        std::uint32_t n = 0;
        for (const auto& d : s.archive) n += d->acknowledged ? 0 : 1;
        return n;
    }

    // With nothing unsent only the count of 0 is written; the time and number records are left
    // out.
    Bytes unsentTlvs() const {
        Bytes out = tlv::u32(tag::kUnsentCount, unsentCount());
        if (const auto* f = firstUnsent())
            out += tlv::u32(tag::kUnsentTime, localUnixTime(f->dateTime)) + tlv::u32(tag::kFirstUnsent, f->number);
        return out;
    }

    Bytes warningTlvs(std::uint8_t w) const {
        return tlv::byte(tag::kWarnLow3, w & 0x01 ? 1 : 0) + tlv::byte(tag::kWarnLow30, w & 0x02 ? 1 : 0) +
               tlv::byte(tag::kWarnMemory, w & 0x04 ? 1 : 0) + tlv::byte(tag::kWarnOfdTimeout, w & 0x08 ? 1 : 0);
    }

    // Seals a document: the storage's requisites around the ones received,
    // the fiscal sign over all of it, and the archive entry.
    const FsArchivedDoc& seal(std::uint8_t type, const Bytes& dt, const Bytes& received, const Bytes& added,
                              const std::function<Bytes(std::uint32_t, std::uint32_t)>& fields) {
        // Numbers run without gaps from 1, and document n sits at archive[n - 1]. The read
        // commands index the archive that way, so a document must not be added by any other path,
        // nor one removed.
        const std::uint32_t number = s.lastDocNumber + 1;
        std::vector<tlv::Record> addedList, receivedList;
        tlv::parse(added, addedList);
        tlv::parse(received, receivedList);
        // Tags the storage supplies itself. A record the register sent with one of them is
        // dropped, so that the signed document carries each such requisite with the storage's
        // value and not both.
        std::set<std::uint16_t> own{tag::kDateTime, tag::kDocNumber, tag::kFsNumber, tag::kFiscalSign};
        for (const auto& r : addedList) own.insert(r.tag);

        Bytes content = tlv::u32(tag::kDateTime, localUnixTime(dt)) + tlv::u32(tag::kDocNumber, number) +
                        tlv::text(tag::kFsNumber, s.fsNumber);
        for (const auto& r : receivedList)
            if (!own.count(r.tag)) content += tlv::wire(r);
        content += added;

        // The sign is computed over the content without the sign record, which is appended
        // afterwards. `fields` runs only now because it needs both the number and the finished
        // sign.
        FsArchivedDoc doc;
        doc.number = number;
        doc.type = type;
        doc.dateTime = dt;
        doc.sign = fiscalSign(s.signKey, content);
        doc.tlvs = content + tlv::make(tag::kFiscalSign, fiscalSignTlvValue(s.signKey, content));
        doc.fields = fields(number, doc.sign);
        // The ticket sign covers d.tlvs, so the requisites must be complete before this call.
        if (opt.autoAck) acknowledge(doc);
        s.archive.push_back(std::make_shared<const FsArchivedDoc>(std::move(doc)));
        s.lastDocNumber = number;
        s.lastDocTime = dt;
        // Comes after the document is in the archive and counted, so the stored warnings already
        // take it into account, both as an unsent document and in the fill level.
        s.warnings = warningsAt(dt);
        // The finishing commands set shiftOpen before sealing an opening report and clear it after
        // sealing a closing one, so both reports count among the shift's documents.
        if (s.shiftOpen) ++s.docsInShift;
        // Has to stay after the last use of `received`, which the callers pass as a reference into
        // this very open document.
        s.openDoc.reset();
        return *s.archive.back();
    }

    // Acknowledges document `i` (0-based) with the ticket an OFD would give.
    void acknowledgeAt(std::size_t i, const Bytes& ticketSign = {}, const Bytes& ticketTime = {}) const {
        if (s.archive[i]->acknowledged) return;
        // Other copies of the state share this document, so it is copied, changed and swapped in.
        // Changing it in place would alter the committed state before the save had succeeded.
        auto d = std::make_shared<FsArchivedDoc>(*s.archive[i]);
        acknowledge(*d);
        // acknowledge has already filled in a ticket of its own; a given sign replaces that one if
        // not empty, and a given time only if it is a valid date-time. With the default empty
        // arguments the self-made ticket stays.
        if (!ticketSign.empty()) d->ticketSign = ticketSign;
        if (civilSeconds(ticketTime) >= 0) d->ticketTime = ticketTime;
        s.archive[i] = std::move(d);
    }
    void acknowledge(FsArchivedDoc& d) const {
        if (d.acknowledged) return;
        d.acknowledged = true;
        d.ticketTime = d.dateTime;
        d.ticketSign = ofdTicketSign(s.signKey, d.tlvs);
    }

    // The 13 bytes that begin the stored answer fields of each document made here: date-time (5),
    // number (4) and sign (4).
    static Bytes head(BytesView dt, std::uint32_t number, std::uint32_t sign) {
        return Bytes(dt) + le32(number) + le32(sign);
    }
};

}  // namespace

FsStorage::FsStorage(std::string dir, FsStorageOptions options) : dir_(std::move(dir)), options_(std::move(options)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string lockPath = (std::filesystem::path(dir_) / "fs.lock").string();
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The lock is taken without waiting and before anything is read, so two programs cannot work
    // on one folder at a time. It lasts as long as the descriptor stays open, until the destructor
    // closes it.
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error_ = lockPath + ": the storage is in use by another program";
        return;
    }
    bool missing = false;
    std::string why;
    if (loadState(dir_, state_, missing, why)) return;
    // Only a folder without any state leads to a new storage. A state that exists but cannot be
    // loaded is reported and left as it is, rather than replaced by an empty one.
    if (!missing) {
        error_ = why;
        return;
    }
    Bytes key = options_.signKey;
    // Without a configured key, 32 random bytes are drawn. This happens just once per folder, as
    // the key becomes part of the saved state.
    if (key.empty()) {
        std::random_device rd;
        for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(rd() & 0xFF));
    }
    // The number, key and validity period from the options matter only here. A folder that already
    // holds a state returned above and keeps its own values.
    state_ = makeFreshState(options_.fsNumber, key);
    state_.validityMonths = options_.validityMonths;
    // An empty state is passed as the kept one, as nothing is on disk yet to compare with.
    if (!saveState(dir_, FsState{}, state_, why)) error_ = why;
}

FsStorage::~FsStorage() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string FsStorage::statePath() const { return fssim::statePath(dir_); }

FsAnswer FsStorage::handle(std::uint8_t code, const Bytes& data) {
    if (!ok()) return err(A::kFailure);
    bool known = false;
    const int want = expectedLength(code, data.size(), known);
    if (!known) return err(A::kBadCommand);
    if ((want >= 0 && data.size() != static_cast<std::size_t>(want)) || (want == -2 && data.empty()))
        return err(A::kBadCommand);

    // The copy makes each command all or nothing for the saved state: if dispatch refuses halfway,
    // or the save fails, `next` is dropped and state_ stays as it was. The copy is cheap because
    // archived documents are shared pointers.
    FsState next = state_;
    bool changed = false;
    FsAnswer answer = dispatch(next, code, data, changed);
    // Reads leave `changed` unset and so cause no disk write. A command that alters `next` must
    // set it, or its change is lost when the function returns.
    if (answer.code == A::kOk && changed) {
        std::string why;
        if (!saveState(dir_, state_, next, why)) return err(A::kFailure);
        state_ = std::move(next);
    }
    return answer;
}

// Acknowledges one document without an OFD ticket, or all of them when number is 0. Returns how
// many were newly acknowledged, 0 if none needed it, and -1 on failure. All of them go into a
// single save, so a failed save acknowledges none.
int FsStorage::acknowledge(std::uint32_t number) {
    if (!ok()) return -1;
    FsState next = state_;
    Ctx c{next, options_};
    int n = 0;
    for (std::size_t i = 0; i < next.archive.size(); ++i)
        if ((number == 0 || next.archive[i]->number == number) && !next.archive[i]->acknowledged) {
            c.acknowledgeAt(i);
            ++n;
        }
    if (n == 0) return 0;
    std::string why;
    if (!saveState(dir_, state_, next, why)) return -1;
    state_ = std::move(next);
    return n;
}

// Works on the copy `s` and reports through `changed` whether it must be saved. readDoc_,
// readOffset_, messageDoc_ and messageRead_ are members outside that copy: they change at once and
// are not part of what is saved.
FsAnswer FsStorage::dispatch(FsState& s, std::uint8_t code, const Bytes& data, bool& changed) {
    Ctx c{s, options_};
    const bool fiscal = s.phase == fsphase::kFiscal;

    // Begins a document of `kind` after the checks every begin command shares.
    auto begin = [&](std::uint8_t kind, const Bytes& dt) -> FsAnswer {
        if (s.openDoc) return err(A::kDocumentOpen);
        if (s.lastDocNumber >= kArchiveCapacity) return err(A::kArchiveFull);
        FsOpenDoc d;
        d.kind = kind;
        d.dateTime = dt;
        s.openDoc = std::move(d);
        changed = true;
        return okData({});
    };
    // The receipt check runs on receipts and correction receipts (their
    // strict-reporting kinds alike) unless switched off.
    auto checkingReceipt = [&]() -> bool {
        // Both kinds stay in this form while a document is open; the strict-reporting types are
        // chosen only when kReceipt seals it.
        return options_.checkReceipts && s.openDoc &&
               (s.openDoc->kind == D::kReceipt || s.openDoc->kind == D::kCorrection);
    };
    // Takes the tax systems from the signed document of the latest registration, as FsState holds
    // no copy of them. It gives 0 when there is no registration or no usable record.
    auto registeredTaxSystems = [&]() -> std::uint8_t {
        if (s.registrations.empty()) return 0;
        const std::uint32_t n = s.registrations.back().docNumber;
        if (n == 0 || n > s.archive.size()) return 0;
        std::vector<tlv::Record> recs;
        tlv::parse(s.archive[n - 1]->tlvs, recs);
        const auto* r = tlv::find(recs, tag::kTaxSystems);
        return r && r->value.size() == 1 ? static_cast<std::uint8_t>(r->value[0]) : 0;
    };
    // Passes on the reason text of the check along with its code.
    auto refused = [](const CheckVerdict& v) { return FsAnswer{v.code, {}, v.why}; };
    // The format table applies to every document the register feeds with
    // data, save the registration (its block is checked on its own).
    auto formatContext = [&](tlvformat::Context& ctx) -> bool {
        // Returning false means that no format check is to be made, either because checks are
        // switched off or because the open document is of another kind; `ctx` must not be used
        // then.
        if (!options_.checkReceipts || !s.openDoc) return false;
        switch (s.openDoc->kind) {
            case D::kReceipt: case D::kCorrection: ctx.document = tlvformat::kReceipt; break;
            case D::kShiftOpen: ctx.document = tlvformat::kShiftOpen; break;
            case D::kShiftClose: ctx.document = tlvformat::kShiftClose; break;
            case D::kCalcReport: ctx.document = tlvformat::kReport; break;
            case D::kFsClose: ctx.document = tlvformat::kFsClose; break;
            default: return false;
        }
        ctx.markedGoodsAllowed = (s.usageFlags & kUsageMarkedGoods) != 0;
        return true;
    };
    // True only if a document is open and its kind is in the list, so a true result also allows
    // s.openDoc to be dereferenced.
    auto needOpen = [&](std::initializer_list<std::uint8_t> kinds) -> bool {
        if (!s.openDoc) return false;
        for (auto k : kinds)
            if (s.openDoc->kind == k) return true;
        return false;
    };

    switch (code) {
        // ---- status reads ----
        case C::kStatus: {
            Bytes out;
            out.push_back(static_cast<char>(s.phase));
            out.push_back(static_cast<char>(s.openDoc ? s.openDoc->kind : 0));
            out.push_back(static_cast<char>(s.openDoc && s.openDoc->dataReceived ? 1 : 0));
            out.push_back(static_cast<char>(s.shiftOpen ? 1 : 0));
            // The warnings as they stood when the last document was sealed; they are not worked
            // out anew for the present date.
            out.push_back(static_cast<char>(s.warnings));
            out += s.lastDocTime + s.fsNumber + le32(s.lastDocNumber);
            return okData(out);
        }
        case C::kNumber: return okData(s.fsNumber);
        case C::kValidity: {
            // Three zero bytes stand in for the date before the first registration, so the answer
            // is five bytes long either way.
            Bytes out = s.validUntil.size() == 3 ? s.validUntil : Bytes(3, '\0');
            out.push_back(static_cast<char>(s.reregistrationsLeft));
            out.push_back(static_cast<char>(s.registrationsDone));
            return okData(out);
        }
        case C::kVersion: return okData(s.versionText + Bytes(1, '\1'));
        case C::kRelease: return okData(s.releaseText);
        case C::kFormatVersions: return okData(Bytes{static_cast<char>(s.ffdInUse), static_cast<char>(s.ffdMax)});
        case C::kDaysLeft: {
            if (civilSeconds(data) < 0) return err(A::kBadDateTime);
            return okData(le16(static_cast<std::uint32_t>(c.daysLeftAt(data))));
        }
        case C::kMemory:
            // begin refuses new documents at the capacity, so this subtraction does not go below
            // 0. The size used is capped for the same reason: the unsigned difference would
            // otherwise wrap to a huge number.
            return okData(le32(kArchiveCapacity - s.lastDocNumber) +
                          le32(kArchiveKilobytes - static_cast<std::uint32_t>(std::min<std::size_t>(
                                                       kArchiveKilobytes, [&] {
                                                           std::size_t n = 0;
                                                           for (const auto& d : s.archive) n += d->tlvs.size();
                                                           // Rounded down to whole kilobytes over the sum, not
                                                           // per document: three documents of 500 bytes give
                                                           // 1500 / 1024 = 1.
                                                           return n / 1024;
                                                       }()))));
        case C::kShiftParams:
            // Number and receipt count are kept after a shift closes and change only with the next
            // opening or receipt, so a closed shift can still be read here.
            return okData(Bytes(1, s.shiftOpen ? '\1' : '\0') + le16(s.shiftNumber) + le16(s.receiptsInShift));
        case C::kExchangeStatus: {
            const auto* f = c.firstUnsent();
            std::uint8_t flags = 0;
            if (s.ofdConnection) flags |= 0x01;
            if (f) flags |= 0x02;
            if (messageDoc_) flags |= 0x04;
            Bytes out{static_cast<char>(flags), static_cast<char>(messageDoc_ ? 1 : 0)};
            out += le16(c.unsentCount()) + le32(f ? f->number : 0) + (f ? f->dateTime : Bytes(5, '\0'));
            return okData(out);
        }
        case C::kLabelsStatus: return okData(Bytes(13, '\0'));
        case C::kCounters: {
            // 0 asks for the shift's counters, 1 for those of the whole storage. The latter take
            // in a shift only when it closes, so the receipts of an open shift are missing from
            // them.
            const std::uint8_t kind = static_cast<std::uint8_t>(data[0]);
            if (kind == 0) return okData(countersAnswer(s.shiftNumber, s.shiftTotals));
            if (kind == 1) return okData(countersAnswer(s.shiftNumber, s.fsTotals));
            return err(A::kBadValue);
        }

        // ---- archive ----
        case C::kFindDocument: {
            const std::uint32_t n = le::get32(data, 0);
            if (n == 0 || n > s.lastDocNumber) return err(A::kNoData);
            const auto& d = *s.archive[n - 1];
            return okData(Bytes{static_cast<char>(d.type), static_cast<char>(d.acknowledged ? 1 : 0)} + d.fields);
        }
        case C::kDocumentTicket: {
            const std::uint32_t n = le::get32(data, 0);
            if (n == 0 || n > s.lastDocNumber || !s.archive[n - 1]->acknowledged) return err(A::kNoData);
            const auto& d = *s.archive[n - 1];
            return okData(d.ticketTime + d.ticketSign + le32(d.number));
        }
        case C::kRegistrationResult: {
            // Registrations are counted from 1; no data, or a 0, means the latest one.
            std::size_t i = data.empty() ? 0 : static_cast<std::uint8_t>(data[0]);
            if (s.registrations.empty() || i > s.registrations.size()) return err(A::kNoData);
            if (i == 0) i = s.registrations.size();
            return okData(s.registrations[i - 1].result);
        }
        case C::kRegistrationParam: {
            std::size_t i = data.size() == 3 ? static_cast<std::uint8_t>(data[0]) : 0;
            // The tag is in the last two bytes in both forms. In the three-byte form a
            // registration index precedes it, and in the two-byte form the latest registration is
            // meant.
            const std::uint16_t t = le::get16(data, data.size() - 2);
            if (s.registrations.empty() || i > s.registrations.size()) return err(A::kNoData);
            if (i == 0) i = s.registrations.size();
            std::vector<tlv::Record> recs;
            tlv::parse(s.archive[s.registrations[i - 1].docNumber - 1]->tlvs, recs);
            if (const auto* r = tlv::find(recs, t)) return okData(tlv::wire(*r));
            return err(A::kNoData);
        }
        case C::kBeginDocRead: {
            const std::uint32_t n = le::get32(data, 0);
            // Dropped before the number is checked, so a refused begin also ends the reading that
            // was in progress.
            readDoc_.reset();
            if (n == 0 || n > s.lastDocNumber) return err(A::kNoData);
            readDoc_ = n;
            readOffset_ = 0;
            const auto& d = *s.archive[n - 1];
            return okData(le16(d.type) + le16(static_cast<std::uint32_t>(d.tlvs.size())));
        }
        case C::kDocRead: {
            if (!readDoc_) return err(A::kNoOpenDocument);
            const Bytes& all = s.archive[*readDoc_ - 1]->tlvs;
            // The end is reported by a separate call: after the last block one more read gives
            // kNoData and closes the reading.
            if (readOffset_ >= all.size()) {
                readDoc_.reset();
                return err(A::kNoData);
            }
            std::size_t end = readOffset_;
            // Takes whole records only, each with a 4-byte header of tag and length, and stops
            // before the one that would pass 1024 bytes. Records of 600, 300 and 200 bytes go out
            // as 900 and then 200. A single record larger than the block is sent whole, because
            // the limit is not applied to the first one.
            while (end + 4 <= all.size()) {
                const std::size_t len = 4 + le::get16(all, end + 2);
                if (end > readOffset_ && end + len - readOffset_ > kReadBlock) break;
                end += len;
            }
            Bytes out = all.substr(readOffset_, end - readOffset_);
            readOffset_ = end;
            return okData(out);
        }

        // ---- OFD exchange without a transport of its own ----
        case C::kTransportState:
            s.ofdConnection = static_cast<std::uint8_t>(data[0]);
            changed = true;
            return okData({});
        case C::kBeginMessage: {
            if (!s.ofdConnection) return err(A::kNoTransport);
            const auto* f = c.firstUnsent();
            if (!f) return err(A::kNoData);
            // It is the oldest unsent document that is offered, and the register cannot choose
            // another. Clearing messageRead_ means that a ticket is accepted only after this new
            // reading is ended.
            messageDoc_ = f->number;
            messageRead_ = false;
            // Must match what kReadMessage composes: the storage number, four bytes of document
            // number and the requisites.
            return okData(le16(static_cast<std::uint32_t>(s.fsNumber.size() + 4 + f->tlvs.size())));
        }
        case C::kReadMessage: {
            if (!messageDoc_) return err(A::kNoOpenDocument);
            const auto& d = *s.archive[*messageDoc_ - 1];
            // Composed afresh on each read from the archived document, so reads may come in any
            // order and may overlap.
            const Bytes msg = s.fsNumber + le32(d.number) + d.tlvs;
            const std::size_t off = le::get16(data, 0), len = le::get16(data, 2);
            // A range that runs past the end is refused, not shortened: with a 500-byte message,
            // offset 480 and length 40 give kBadValue, since only 20 bytes remain.
            if (off > msg.size() || len > msg.size() - off) return err(A::kBadValue);
            return okData(msg.substr(off, len));
        }
        case C::kCancelMessage:
            messageDoc_.reset();
            messageRead_ = false;
            return okData({});
        case C::kEndMessage:
            if (!messageDoc_) return err(A::kNoOpenDocument);
            messageRead_ = true;
            return okData({});
        case C::kOfdTicket: {
            // Only a ticket of the OFD the storage was given, for the very
            // document whose message was read to its end (0x25), acknowledges
            // it. Anything else is refused and leaves the reading open, so
            // that the transport can still write the right ticket or cancel.
            if (!messageDoc_ || !messageRead_) return err(A::kOfdRefused);
            const std::uint32_t number = *messageDoc_;
            ofdwire::Ticket t;
            if (!ofdwire::decodeTicket(data, t) ||
                !ofdwire::ticketMatches(options_.ofdKey, t, s.fsNumber, number, s.archive[number - 1]->sign))
                return err(A::kOfdRefused);
            messageDoc_.reset();
            messageRead_ = false;
            // The document may have been acknowledged through FsStorage::acknowledge while its
            // message was being read. The ticket is then still answered as accepted, and the
            // earlier one is kept.
            if (!s.archive[number - 1]->acknowledged) {
                c.acknowledgeAt(number - 1, t.ofdSign, t.dateTime);
                changed = true;
            }
            return okData(le32(number));
        }

        // ---- documents: cancel and data ----
        case C::kCancel:
            // Succeeds without an open document as well, but then leaves `changed` unset and saves
            // nothing.
            if (s.openDoc) {
                s.openDoc.reset();
                changed = true;
            }
            return okData({});
        case C::kCancelQuery:
            // The number the open document would get and the bytes of requisites received for it;
            // both are 0 when none is open.
            return okData(le32(s.openDoc ? s.lastDocNumber + 1 : 0) +
                          le32(s.openDoc ? static_cast<std::uint32_t>(s.openDoc->tlvs.size()) : 0));
        case C::kMarkingReset:
            if (s.openDoc && !s.openDoc->marking.empty()) {
                s.openDoc->marking.clear();
                changed = true;
            }
            return okData({});
        case C::kData: {
            if (!s.openDoc) return err(A::kNoOpenDocument);
            std::vector<tlv::Record> recs;
            if (!tlv::parse(data, recs)) return err(A::kBadValue);
            // Every check comes before the append, so a refused block leaves the requisites
            // received so far untouched and can be sent again corrected.
            if (s.openDoc->tlvs.size() + data.size() > kMaxDocumentData) return err(A::kTooLarge);
            if (tlvformat::Context ctx; formatContext(ctx))
                if (CheckVerdict v = checkFormat(s.openDoc->tlvs, data, ctx)) return refused(v);
            if (checkingReceipt())
                if (CheckVerdict v = checkReceiptData(data, registeredTaxSystems())) return refused(v);
            s.openDoc->tlvs += data;
            s.openDoc->dataReceived = true;
            changed = true;
            return okData({});
        }
        // Kind 1 brings a line's marking code, which is gathered in `marking` and does not enter
        // the document; kind 2 brings the line itself, which goes into the signed requisites. The
        // first data byte tells them apart.
        case C::kMarkingData: {
            if (!needOpen({D::kReceipt, D::kCorrection})) return err(A::kNoOpenDocument);
            const std::uint8_t kind = static_cast<std::uint8_t>(data[0]);
            std::vector<tlv::Record> recs;
            const Bytes rest = data.substr(1);
            if ((kind != 1 && kind != 2) || !tlv::parse(rest, recs)) return err(A::kBadValue);
            if (recs.front().tag != (kind == 1 ? tag::kMarkingCode : tag::kItem)) return err(A::kMarkingRefused);
            FsOpenDoc& d = *s.openDoc;
            tlvformat::Context ctx;
            const bool checkingFormat = formatContext(ctx);
            if (kind == 1) {
                if (checkingFormat)
                    if (CheckVerdict v = checkMarkingFormat(rest, ctx)) return refused(v);
                d.marking += rest;
                d.markedLineBegun = true;
            } else {
                if (checkingReceipt())
                    if (CheckVerdict v = checkReceiptData(rest, registeredTaxSystems())) return refused(v);
                // The item of a line already given its 1059 replaces that
                // 1059: the register's line is replaced too, and the storage
                // must not sign both.
                std::size_t at = d.tlvs.size(), oldSize = 0;
                // The remembered position stays right because kData only appends behind it and a
                // replacement starts at the same place. The bounds and the tag are still checked
                // before it is trusted as an item.
                if (!d.markedLineBegun && d.markedItemAt >= 0 &&
                    static_cast<std::size_t>(d.markedItemAt) + 4 <= d.tlvs.size()) {
                    const auto was = static_cast<std::size_t>(d.markedItemAt);
                    const std::size_t size = 4 + le::get16(d.tlvs, was + 2);
                    if (le::get16(d.tlvs, was) == tag::kItem && was + size <= d.tlvs.size()) {
                        at = was;
                        oldSize = size;
                    }
                }
                // The item being replaced is taken off first: with 29900 bytes held, an old item
                // of 400 and a new one of 450 come to 29950, which fits.
                if (d.tlvs.size() - oldSize + rest.size() > kMaxDocumentData) return err(A::kTooLarge);
                if (checkingFormat) {
                    // The line's own marking data: the last 2007 given since
                    // the previous line. Items repeat, so the block alone is
                    // enough.
                    ctx.pendingMarking = d.markedLineBegun ? BytesView(d.marking) : BytesView();
                    if (CheckVerdict v = checkFormat({}, rest, ctx)) return refused(v);
                }
                d.tlvs.replace(at, oldSize, rest);
                d.markedItemAt = static_cast<std::int64_t>(at);
                // Until kind 1 starts another line, a further kind 2 replaces the item just
                // stored.
                d.markedLineBegun = false;
                d.dataReceived = true;
            }
            changed = true;
            return okData({});
        }

        // ---- registration ----
        case C::kBeginRegistration: {
            const std::uint8_t kind = static_cast<std::uint8_t>(data[0]);
            // The requested format version must be exactly the highest one the storage supports; a
            // lower one is refused too.
            if (static_cast<std::uint8_t>(data[1]) != s.ffdMax) return err(A::kBadValue);
            // Kind 0 is the first registration and needs a storage not yet fiscalised; any other
            // kind is a re-registration and needs a fiscal one, with its shift closed and
            // re-registrations left.
            if (kind == 0 ? s.phase != fsphase::kReady : !fiscal) return err(A::kWrongPhase);
            if (s.openDoc) return err(A::kDocumentOpen);
            if (kind != 0 && s.shiftOpen) return err(A::kShiftState);
            if (kind != 0 && s.reregistrationsLeft == 0) return err(A::kExpired);
            FsAnswer a = begin(kind == 0 ? D::kRegistration : D::kReRegistration, {});
            s.openDoc->reportKind = kind;
            return a;
        }
        case C::kRegistration: {
            if (!needOpen({D::kRegistration, D::kReRegistration})) return err(A::kNoOpenDocument);
            const bool rereg = s.openDoc->kind == D::kReRegistration;
            const Bytes dt = data.substr(0, kDateTimeSize);
            if (auto e = c.checkDateTime(dt)) return err(e);
            const Bytes block = data.substr(kDateTimeSize);
            // Offsets in the block: INN at 0, registration number at 12, the three flag bytes at
            // 32 to 34, OFD INN at 35 and, in the longer form, the change reasons at 47.
            const Bytes inn = block.substr(0, 12), reg = block.substr(12, 20), ofdInn = block.substr(35, 12);
            const std::uint8_t t = static_cast<std::uint8_t>(block[32]);
            const std::uint8_t m = static_cast<std::uint8_t>(block[33]);
            const std::uint8_t x = static_cast<std::uint8_t>(block[34]);
            if (trimmed(inn).empty() || trimmed(reg).empty() || (t & kBadTaxSystemBits))
                return err(A::kBadValue);
            // With no tax system the storage could not judge any receipt's 1055.
            if (t == 0) return FsAnswer{A::kBadValue, {}, "registration without a tax system (1062 = 0)"};
            std::vector<tlv::Record> received;
            tlv::parse(s.openDoc->tlvs, received);
            std::uint32_t reasons = 0;
            if (rereg) {
                // The reasons in the block come first, and the requisite sent as data is used only
                // if they are absent or 0. A re-registration without any reason is refused.
                if (block.size() == kRegBlockWithReasons) reasons = le::get32(block, kRegBlockSize);
                if (reasons == 0)
                    if (const auto* r = tlv::find(received, tag::kChangeReasons)) reasons = tlv::readU32(r->value);
                if (reasons == 0) return err(A::kBadValue);
                // A re-registration cannot move the storage to another registration number; the
                // padding may differ.
                if (trimmed(reg) != trimmed(s.regNumber)) return err(A::kBadValue);
            }

            std::uint32_t usage = 0;
            // Starts from the usage flags sent as data. The flags in the table are then set or
            // cleared by the mode bytes, which win over the data, while other flags pass through.
            // With bit 4 of x set, 0x100 is switched on even if the data lacked it, and marked
            // goods are allowed from then on.
            if (const auto* r = tlv::find(received, tag::kUsageFlags)) usage = tlv::readU32(r->value);
            struct Bit { std::uint32_t flag; bool fromX; int bit; };
            static constexpr Bit kUsageBits[] = {
                {0x2, true, 3},    {0x4, false, 4},   {0x20, false, 5},  {0x40, true, 0},   {0x100, true, 4},
                {0x200, false, 3}, {0x400, true, 1},  {0x800, true, 2},  {0x1000, true, 5}, {0x2000, true, 6},
                {0x4000, true, 7}, {0x8000, false, 6}, {0x10000, false, 7}};
            for (const auto& b : kUsageBits) {
                const bool on = (((b.fromX ? x : m) >> b.bit) & 1) != 0;
                usage = on ? (usage | b.flag) : (usage & ~b.flag);
            }
            // Set once, at the first registration, so a re-registration does not extend the
            // validity. It must come before checkExpiry and daysLeftAt, which read it. 15 March
            // 2024 with 36 months gives 15 March 2027.
            if (s.validUntil.empty()) s.validUntil = addMonths(dt.substr(0, 3), s.validityMonths);
            if (c.checkExpiry(dt)) return err(A::kExpired);

            // Because seal drops received records whose tag occurs here, these values override
            // what the register sent as data.
            Bytes added = tlv::text(tag::kUserInn, padded(trimmed(inn), 12)) + tlv::text(tag::kRegNumber, trimmed(reg)) +
                          tlv::byte(tag::kTaxSystems, t) + tlv::byte(tag::kAutomatic, (m >> 2) & 1) +
                          tlv::byte(tag::kAutonomous, (m >> 1) & 1) + tlv::byte(tag::kEncryption, m & 1) +
                          tlv::u32(tag::kUsageFlags, usage);
            if (!trimmed(ofdInn).empty()) added += tlv::text(tag::kOfdInn, padded(trimmed(ofdInn), 12));
            if (rereg) added += tlv::u32(tag::kChangeReasons, reasons);
            added += tlv::byte(tag::kFsFfd, s.ffdMax);
            // The two format versions are added only when missing, so that a value sent by the
            // register is kept instead of being overridden.
            if (!tlv::find(received, tag::kFfd)) added += tlv::byte(tag::kFfd, s.ffdMax);
            if (!tlv::find(received, tag::kKktFfd)) added += tlv::byte(tag::kKktFfd, s.ffdMax);
            added += tlv::u16(tag::kKeyResource, static_cast<std::uint16_t>(c.daysLeftAt(dt)));
            if (rereg) added += totalsStlv(tag::kFsTotals, s.fsTotals);
            // The register's serial number cannot change with a re-registration;
            // when it is not sent again it is carried over, so that every
            // registration answers for it.
            if (rereg && !tlv::find(received, tag::kKktSerial) && !s.registrations.empty()) {
                std::vector<tlv::Record> previous;
                tlv::parse(s.archive[s.registrations.back().docNumber - 1]->tlvs, previous);
                if (const auto* r = tlv::find(previous, tag::kKktSerial)) added += tlv::wire(*r);
            }

            // Shared by two answers with different orders: the find-document fields put number and
            // sign before these bytes, the registration result puts them after.
            const Bytes regFields = padded(trimmed(inn), 12) + padded(reg, 20) +
                                    Bytes{static_cast<char>(t), static_cast<char>(m), static_cast<char>(x)} +
                                    padded(trimmed(ofdInn), 12) + (rereg ? le32(reasons) : Bytes());
            const auto& doc = c.seal(rereg ? D::kReRegistration : D::kRegistration, dt, s.openDoc->tlvs, added,
                                     [&](std::uint32_t n, std::uint32_t sign) { return Ctx::head(dt, n, sign) + regFields; });
            const Bytes result = dt + regFields + le32(doc.number) + le32(doc.sign);
            s.registrations.push_back(FsRegistration{doc.number, result});
            // Cannot wrap below 0: the begin command refused a re-registration when none was left.
            if (rereg) --s.reregistrationsLeft;
            ++s.registrationsDone;
            s.phase = fsphase::kFiscal;
            s.ffdInUse = s.ffdMax;
            // Held in the state so that the closing document can repeat them, and the usage flags
            // so that later receipts can be typed and checked.
            s.userInn = padded(trimmed(inn), 12);
            s.regNumber = padded(reg, 20);
            s.usageFlags = usage;
            s.workModes = m;
            changed = true;
            return okData(le32(doc.number) + le32(doc.sign));
        }

        // ---- shift ----
        case C::kBeginShiftOpen:
        case C::kBeginShiftClose: {
            if (!fiscal) return err(A::kWrongPhase);
            if (s.openDoc) return err(A::kDocumentOpen);
            const bool opening = code == C::kBeginShiftOpen;
            // Refuses opening a shift that is open and closing one that is not.
            if (s.shiftOpen == opening) return err(A::kShiftState);
            if (auto e = c.checkDateTime(data)) return err(e);
            // Only opening is stopped by expiry or a long OFD wait; a shift that is already open
            // can be closed regardless.
            if (opening) {
                if (auto e = c.checkExpiry(data)) return err(e);
                if (auto e = c.checkOfdWait(data)) return err(e);
            }
            return begin(opening ? D::kShiftOpen : D::kShiftClose, data);
        }
        case C::kShiftOpen: {
            if (!needOpen({D::kShiftOpen})) return err(A::kNoOpenDocument);
            const Bytes dt = s.openDoc->dateTime;
            // The new shift is set up before sealing, so the opening report is the first document
            // counted in it, and docsInShift goes from 0 to 1 inside seal.
            s.shiftOpen = true;
            ++s.shiftNumber;
            s.shiftOpenTime = dt;
            s.receiptsInShift = 0;
            s.docsInShift = 0;
            // The sums of the previous shift are discarded here; its close has already added them
            // to the storage-wide totals.
            s.shiftTotals = FsTotals{};
            const std::uint16_t shift = s.shiftNumber;
            const Bytes added = tlv::u32(tag::kShiftNumber, shift) + c.warningTlvs(c.warningsAt(dt)) +
                                tlv::u16(tag::kKeyResource, static_cast<std::uint16_t>(c.daysLeftAt(dt)));
            const auto& doc = c.seal(D::kShiftOpen, dt, s.openDoc->tlvs, added,
                                     [&](std::uint32_t n, std::uint32_t sign) { return Ctx::head(dt, n, sign) + le16(shift); });
            changed = true;
            return okData(le16(shift) + le32(doc.number) + le32(doc.sign));
        }
        case C::kShiftClose: {
            if (!needOpen({D::kShiftClose})) return err(A::kNoOpenDocument);
            const Bytes dt = s.openDoc->dateTime;
            const std::uint16_t shift = s.shiftNumber;
            const std::uint8_t w = c.warningsAt(dt);
            // The storage-wide totals take in a shift's operations when it
            // closes; until then they are the shift's alone, so that the sum of
            // the two never counts an operation twice.
            addTotals(s.fsTotals, s.shiftTotals);
            // The extra 1 is the closing report itself, which seal has not counted yet: an opening
            // report and three receipts make 4, and the report states 5. The unsent figures, by
            // contrast, do not include this report.
            const Bytes added = tlv::u32(tag::kShiftNumber, shift) + tlv::u32(tag::kShiftDocs, s.docsInShift + 1) +
                                tlv::u32(tag::kShiftReceipts, s.receiptsInShift) + c.unsentTlvs() +
                                tlv::u16(tag::kKeyResource, static_cast<std::uint16_t>(c.daysLeftAt(dt))) +
                                c.warningTlvs(w) + totalsStlv(tag::kShiftTotals, s.shiftTotals) +
                                totalsStlv(tag::kFsTotals, s.fsTotals);
            const auto& doc = c.seal(D::kShiftClose, dt, s.openDoc->tlvs, added,
                                     [&](std::uint32_t n, std::uint32_t sign) { return Ctx::head(dt, n, sign) + le16(shift); });
            // After seal, which counts the report into the shift only while the shift is open.
            s.shiftOpen = false;
            changed = true;
            return okData(le16(shift) + le32(doc.number) + le32(doc.sign) + Bytes(1, static_cast<char>(w)));
        }

        // ---- receipts ----
        case C::kBeginReceipt:
        case C::kBeginCorrection: {
            if (!fiscal) return err(A::kWrongPhase);
            if (s.openDoc) return err(A::kDocumentOpen);
            if (!s.shiftOpen) return err(A::kShiftState);
            if (auto e = c.checkDateTime(data)) return err(e);
            if (auto e = c.checkShiftLength(data)) return err(e);
            if (auto e = c.checkExpiry(data)) return err(e);
            if (auto e = c.checkOfdWait(data)) return err(e);
            return begin(code == C::kBeginReceipt ? D::kReceipt : D::kCorrection, data);
        }
        case C::kReceipt: {
            if (!needOpen({D::kReceipt, D::kCorrection})) return err(A::kNoOpenDocument);
            const Bytes dt = data.substr(0, kDateTimeSize);
            // The receipt takes its time from the finishing command, not from the begin, so the
            // clock, shift-length and OFD limits are checked again for the new time.
            if (auto e = c.checkDateTime(dt)) return err(e);
            if (auto e = c.checkShiftLength(dt)) return err(e);
            if (auto e = c.checkOfdWait(dt)) return err(e);
            const std::uint8_t op = static_cast<std::uint8_t>(data[5]);
            // Five bytes, low byte first, in kopecks: 10 27 00 00 00 is 10000, or 100 roubles.
            const std::uint64_t total = readLeN(data, 6, 5);
            if (op < 1 || op > 4) return err(A::kBadValue);
            std::vector<tlv::Record> recs;
            tlv::parse(s.openDoc->tlvs, recs);
            // Adds up every record with the tag, so repeated payments of one kind count together;
            // an absent one gives 0.
            auto amount = [&](std::uint16_t t) -> std::uint64_t {
                std::uint64_t sum = 0;
                for (const auto& r : recs)
                    if (r.tag == t) sum += tlv::readVln(r.value);
                return sum;
            };
            // A document begun as an ordinary receipt becomes a correction too if its data carries
            // either correction requisite. This decides both the archived type and the totals it
            // is counted in.
            const bool correction = s.openDoc->kind == D::kCorrection || tlv::find(recs, tag::kCorrSelf) ||
                                    tlv::find(recs, tag::kCorrBasis);
            if (checkingReceipt())
                if (CheckVerdict v = checkReceiptWhole(s.openDoc->tlvs, op, total, correction)) return refused(v);
            // Needed because seal replaces a received total with the one from this command; a
            // mismatch would otherwise vanish from the signed document. It runs even when the
            // receipt checks are switched off.
            if (const auto* r = tlv::find(recs, tag::kTotal); r && tlv::readVln(r->value) != total)
                return FsAnswer{A::kBadValue, {}, "1020 of the data is not the total of the finish"};
            FsOpSums add;
            add.count = 1;
            add.total = total;
            add.cash = amount(tag::kCash);
            add.electronic = amount(tag::kElectronic);
            add.prepayment = amount(tag::kPrepayment);
            add.credit = amount(tag::kCredit);
            add.other = amount(tag::kOther);
            const std::uint64_t paid = add.cash + add.electronic + add.prepayment + add.credit + add.other;
            const bool anyPayment = tlv::find(recs, tag::kCash) || tlv::find(recs, tag::kElectronic) ||
                                    tlv::find(recs, tag::kPrepayment) || tlv::find(recs, tag::kCredit) ||
                                    tlv::find(recs, tag::kOther);
            // Payments must add up to the total as soon as one is given: for 10000, cash 4000 with
            // electronic 6000 passes, and cash 4000 alone is refused. Data without any payment
            // record is accepted here.
            if (anyPayment && paid != total) return err(A::kBadValue);
            add.vat20 = amount(tag::kVat20);
            add.vat10 = amount(tag::kVat10);
            add.turnoverVat0 = amount(tag::kTurnover0);
            add.turnoverNoVat = amount(tag::kTurnoverNoVat);
            add.vat20of120 = amount(tag::kVat20of120);
            add.vat10of110 = amount(tag::kVat10of110);

            const bool bso = (s.usageFlags & kUsageBso) != 0;
            // The registration's strict-reporting flag picks the archived type; the register uses
            // the same commands for both.
            const std::uint8_t type = correction ? (bso ? D::kBsoCorrection : D::kCorrection) : (bso ? D::kBso : D::kReceipt);

            auto accumulate = [&](FsTotals& t) {
                ++t.receipts;
                FsOpSums& o = t.ops[op - 1];
                o.count += add.count; o.total += add.total; o.cash += add.cash; o.electronic += add.electronic;
                o.prepayment += add.prepayment; o.credit += add.credit; o.other += add.other;
                o.vat20 += add.vat20; o.vat10 += add.vat10; o.turnoverVat0 += add.turnoverVat0;
                o.turnoverNoVat += add.turnoverNoVat; o.vat20of120 += add.vat20of120; o.vat10of110 += add.vat10of110;
                // A correction counts twice on purpose: above among all receipts of its operation
                // type, and here in the corrections' own sums, which leave out VAT.
                if (correction) {
                    ++t.corrections;
                    FsOpSums& k = t.corrOps[op - 1];
                    k.count += 1; k.total += add.total; k.cash += add.cash; k.electronic += add.electronic;
                    k.prepayment += add.prepayment; k.credit += add.credit; k.other += add.other;
                }
            };
            // Only the shift's totals grow here. Adding to fsTotals as well would count the
            // receipt again when the shift closes.
            accumulate(s.shiftTotals);
            // The count after the increment is also the receipt's number, so numbering starts from
            // 1 in each shift.
            const std::uint16_t receipt = ++s.receiptsInShift;
            const Bytes added = tlv::u32(tag::kShiftNumber, s.shiftNumber) + tlv::u32(tag::kReceiptNumber, receipt) +
                                tlv::byte(tag::kOperation, op) + tlv::vln(tag::kTotal, total);
            const auto& doc = c.seal(type, dt, s.openDoc->tlvs, added, [&](std::uint32_t n, std::uint32_t sign) {
                return Ctx::head(dt, n, sign) + Bytes(1, static_cast<char>(op)) + leN(total, 5);
            });
            changed = true;
            return okData(le16(receipt) + le32(doc.number) + le32(doc.sign));
        }

        // ---- calculation-state report ----
        case C::kBeginCalcReport: {
            // Open or closed shift, expired validity and a long OFD wait do not matter here: the
            // report needs only a registration, no other open document and a time not before the
            // last one.
            if (!fiscal) return err(A::kWrongPhase);
            if (s.openDoc) return err(A::kDocumentOpen);
            if (auto e = c.checkDateTime(data)) return err(e);
            return begin(D::kCalcReport, data);
        }
        case C::kCalcReport: {
            if (!needOpen({D::kCalcReport})) return err(A::kNoOpenDocument);
            const Bytes dt = s.openDoc->dateTime;
            // Read before sealing, since the report itself then becomes an unsent document unless
            // it is acknowledged at once. The requisites, the archived fields and the answer thus
            // all give the same figures.
            const std::uint32_t unsent = c.unsentCount();
            const auto* first = c.firstUnsent();
            const Bytes firstDate = first ? first->dateTime.substr(0, 3) : Bytes(3, '\0');
            Bytes added = c.unsentTlvs() + tlv::u16(tag::kKeyResource, static_cast<std::uint16_t>(c.daysLeftAt(dt))) +
                          totalsStlv(tag::kFsTotals, s.fsTotals);
            // The shift number is given only while a shift is open, and is then placed before the
            // other requisites.
            if (s.shiftOpen) added = tlv::u32(tag::kShiftNumber, s.shiftNumber) + added;
            const auto& doc = c.seal(D::kCalcReport, dt, s.openDoc->tlvs, added, [&](std::uint32_t n, std::uint32_t sign) {
                return Ctx::head(dt, n, sign) + le32(unsent) + firstDate;
            });
            changed = true;
            return okData(le32(doc.number) + le32(doc.sign) + le32(unsent) + firstDate);
        }

        // ---- closing fiscal mode ----
        case C::kBeginClose: {
            if (!fiscal) return err(A::kWrongPhase);
            if (s.openDoc) return err(A::kDocumentOpen);
            if (s.shiftOpen) return err(A::kShiftState);
            // No time is known yet; it comes with the finishing command, which checks it.
            return begin(D::kFsClose, {});
        }
        case C::kClose: {
            if (!needOpen({D::kFsClose})) return err(A::kNoOpenDocument);
            const Bytes dt = data.substr(0, kDateTimeSize);
            if (auto e = c.checkDateTime(dt)) return err(e);
            // The registration number is repeated as a confirmation and compared without its
            // padding. On a mismatch the closing document stays open and can be finished again or
            // cancelled.
            if (trimmed(data.substr(kDateTimeSize)) != trimmed(s.regNumber)) return err(A::kBadValue);
            const Bytes added = tlv::text(tag::kUserInn, s.userInn) + tlv::text(tag::kRegNumber, trimmed(s.regNumber)) +
                                totalsStlv(tag::kFsTotals, s.fsTotals);
            const Bytes inn = s.userInn, reg = s.regNumber;
            const auto& doc = c.seal(D::kFsClose, dt, s.openDoc->tlvs, added, [&](std::uint32_t n, std::uint32_t sign) {
                return Ctx::head(dt, n, sign) + padded(inn, 12) + padded(reg, 20);
            });
            // Final: no command leads out of this phase, and every begin command refuses it.
            // Reading the archive and sending unsent documents to the OFD go on, as those commands
            // do not look at the phase.
            s.phase = fsphase::kClosed;
            changed = true;
            return okData(le32(doc.number) + le32(doc.sign));
        }
        default:
            return err(A::kBadCommand);
    }
}

}  // namespace fssim
