/*
 * Splits the raw data of a command or an answer into named fields and prints them as one line of
 * text. A table built on first use describes each known layout by line, direction and command;
 * find picks the entry, and seq turns its part sizes into offsets. describe then walks these
 * fields over the real bytes and formats each by its kind. Data that is shorter or longer than its
 * layout is still shown: missing fields are named, and leftover bytes are printed as hex.
 * Fragments shared by several commands, such as the cashier prefix, are defined once and joined
 * with operator+.
 */
#include "hostclient/data_layouts.h"

#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "base/command_codes.h"
#include "base/cp866.h"
#include "codec/tlv_tags.h"
#include "fs/fs_msg.h"

namespace hostclient::layout {

namespace {

namespace sc = fs::cmd;

// Host commands the core's code table has no name for; their numbers are
// those of docs/pos-guide.md and docs/storage-commands.md.
namespace hc {
constexpr std::uint16_t DocumentData = 0x07;
constexpr std::uint16_t BeginShiftOpen = 0x11;
constexpr std::uint16_t BeginShiftClose = 0x13;
constexpr std::uint16_t BeginReceipt = 0x15;
constexpr std::uint16_t BeginCorrection = 0x17;
constexpr std::uint16_t BeginCalcReport = 0x18;
constexpr std::uint16_t ArchiveDocument = 0x40;
constexpr std::uint16_t OfdTicket = 0x41;
constexpr std::uint16_t RegistrationResult = 0x43;
constexpr std::uint16_t BeginRegistration = 0xA2;
constexpr std::uint16_t FinishRegistration = 0xA3;
constexpr std::uint16_t ItemData = 0xB7;
constexpr std::uint16_t ShiftTimes = 0x100;
constexpr std::uint16_t CopyDocument = 0x105;
constexpr std::uint16_t CopyRegistration = 0x106;
constexpr std::uint16_t CashStatus = 0x1A2;
constexpr std::uint16_t CashIn = 0x1A3;
constexpr std::uint16_t CashOut = 0x1A4;
constexpr std::uint16_t SplitItemData = 0x1B7;
}  // namespace hc

// Archive document kinds (the first byte of the storage's 0x40 answer).
namespace doc {
constexpr std::uint8_t Registration = 1;
constexpr std::uint8_t ShiftOpen = 2;
constexpr std::uint8_t Receipt = 3;
constexpr std::uint8_t StrictForm = 4;
constexpr std::uint8_t ShiftClose = 5;
constexpr std::uint8_t FsClose = 6;
constexpr std::uint8_t ReRegistration = 11;
constexpr std::uint8_t CalcReport = 21;
constexpr std::uint8_t Correction = 31;
constexpr std::uint8_t StrictFormCorrection = 41;
}  // namespace doc

// Codes at and above this one never reach the storage.
constexpr std::uint16_t kFirstRegisterOnlyCode = 0x100;
// The sum of the parts: 5 bytes of date-time, 47 of the registration block and 8 of FD and fiscal
// sign. It selects the layout by exact size, so it must change together with any of those
// fragments.
constexpr std::size_t kRegistrationResult = 60;  // 0x43's answer without change reasons
// A TLV starts with a two-byte tag and a two-byte value length, both little-endian.
constexpr std::size_t kTlvHead = 4;
// tlvText refuses a smaller tag, which helps to keep arbitrary bytes from being read as a TLV
// list.
constexpr std::uint16_t kFirstTag = 1000;

// A size of 0 means "all bytes that are left". Such a part must come last, because seq would give
// a part after it the same offset. An optional part may be absent at the end of the data without
// being reported as missing.
struct Part {
    std::size_t size;
    Kind kind;
    std::string_view name;
    bool optional = false;
};

using Parts = std::vector<Part>;

// The left side is taken by value and extended, so the shared fragments stay unchanged. kPrefix +
// kLeading + kPrint, for example, makes 5 + 5 + 1 = 11 bytes.
Parts operator+(Parts a, const Parts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each offset is the sum of the sizes before it: in a layout that starts with kPrefix, the cashier
// is at 0, the password at 1 and the next part at 5.
std::vector<Field> seq(const Parts& parts) {
    std::vector<Field> out;
    std::size_t at = 0;
    for (const Part& p : parts) {
        out.push_back({at, p.size, p.kind, p.name, p.optional});
        at += p.size;
    }
    return out;
}

// How a layout is chosen among several of one command.
enum class Select { Any, FirstByte, Size };

// One command can have several entries that differ in select and value. With Select::Any the value
// is not looked at.
struct Layout {
    Line line;
    Dir dir;
    std::uint16_t command;
    Select select;
    std::size_t value;  // of the first byte or of the size
    Parts parts;
};

// These fragments are initialised at program start and copied into the table on its first use. The
// table must therefore not be asked for from a static initialiser in another source file, which
// could run before they are filled.
const Parts kPrefix = {{1, Kind::Number, "cashier"}, {4, Kind::Secret, "password"}};
const Parts kLeading = {{5, Kind::DateTime, "date-time"}};
const Parts kPrint = {{1, Kind::Bits, "print byte"}};
const Parts kFdSign = {{4, Kind::Number, "FD"}, {4, Kind::Number, "fiscal sign"}};
const Parts kRegBlock = {{12, Kind::Text, "user taxpayer number"}, {20, Kind::Text, "registration number"},
                         {1, Kind::Bits, "tax systems"},           {1, Kind::Bits, "work modes"},
                         {1, Kind::Bits, "extended modes"},        {12, Kind::Text, "OFD taxpayer number"}};
const Parts kReasons = {{4, Kind::Bits, "change reasons"}};
// With size 0 the list takes the rest of the data, so this fragment can only end a layout.
const Parts kTlvs = {{0, Kind::Tlvs, "TLVs"}};
// 15 bytes. The document type in front is also the byte by which find selects the layout, so it
// has to stay the first part.
const Parts kDocHead = {{1, Kind::Number, "document type"}, {1, Kind::Number, "OFD acknowledged"},
                        {5, Kind::DateTime, "date-time"},   {4, Kind::Number, "FD"},
                        {4, Kind::Number, "fiscal sign"}};
// The total has five bytes and is read as unsigned; value() looks for a sign in eight-byte amounts
// only.
const Parts kReceiptTail = {{1, Kind::Number, "operation type"}, {5, Kind::Amount, "total"}};

// The storage's counters (0x36): four operation blocks, then the corrections.
Parts counters() {
    // The layout comes to 354 bytes: 6 in front, four operation blocks of 4 + 12 * 6 = 76, 4 for
    // the number of corrections and four correction pairs of 10.
    Parts p = {{2, Kind::Number, "shift number"}, {4, Kind::Number, "receipts"}};
    static const std::string_view ops[] = {"income", "return of income", "expense", "return of expense"};
    static const std::string_view sums[] = {"total", "cash", "electronic", "prepayment", "credit", "other",
                                            "VAT 20%", "VAT 10%", "turnover 0%", "turnover without VAT",
                                            "VAT 20/120", "VAT 10/110"};
    static std::vector<std::string> names;  // the table's names live as long as the table
    // Part holds only a view of its name, so all strings must be in place before the first view is
    // taken. A later push_back could move them and leave the views dangling.
    if (names.empty()) {
        for (const auto op : ops) {
            names.push_back(std::string(op) + " receipts");
            for (const auto s : sums) names.push_back(std::string(op) + " " + std::string(s));
        }
        names.push_back("corrections");
        for (const auto op : ops) {
            names.push_back(std::string(op) + " corrections");
            names.push_back(std::string(op) + " corrections total");
        }
    }
    // n runs through the names in the order in which they were added above. Both sets of loops
    // must keep the same order, or the labels shift against the values.
    std::size_t n = 0;
    for (std::size_t op = 0; op < std::size(ops); ++op) {
        p.push_back({4, Kind::Number, names[n++]});
        for (std::size_t s = 0; s < std::size(sums); ++s) p.push_back({6, Kind::Amount, names[n++]});
    }
    p.push_back({4, Kind::Number, names[n++]});
    for (std::size_t op = 0; op < std::size(ops); ++op) {
        p.push_back({4, Kind::Number, names[n++]});
        p.push_back({6, Kind::Amount, names[n++]});
    }
    return p;
}

// The table is built once, on the first call, and the language makes that first call thread-safe.
// It is not changed afterwards, so the pointers returned by find stay valid.
const std::vector<Layout>& table() {
    using enum Line;
    using enum Dir;
    using enum Kind;
    static const std::vector<Layout> t = [] {
        std::vector<Layout> v;
        auto add = [&v](Line l, Dir d, std::uint16_t c, Parts p) { v.push_back({l, d, c, Select::Any, 0, std::move(p)}); };
        // Adds an entry that applies only if the first byte or the total size of the data equals
        // value. When no such entry fits, the command counts as having no layout.
        auto addIf = [&v](Line l, Dir d, std::uint16_t c, Select s, std::size_t value, Parts p) {
            v.push_back({l, d, c, s, value, std::move(p)});
        };

        // ---- the storage line: data after the command byte or answer code
        add(Storage, Answer, sc::Status,
            {{1, Number, "life phase"},
             {1, Number, "open document"},
             {1, Number, "document data received"},
             {1, Number, "shift open"},
             {1, Bits, "warnings"},
             {5, DateTime, "last document date-time"},
             {16, Text, "storage number"},
             {4, Number, "last FD"}});
        add(Storage, Answer, sc::FsNumber, {{16, Text, "storage number"}});
        add(Storage, Answer, sc::Lifetime,
            {{3, Date, "validity end"}, {1, Number, "re-registrations left"}, {1, Number, "registrations done"}});
        add(Storage, Answer, sc::Version, {{16, Text, "version"}, {1, Number, "version kind"}});
        add(Storage, Answer, sc::FormatVersions, {{1, Number, "format version"}, {1, Number, "highest format version"}});
        add(Storage, Request, sc::RemainingDays, kLeading);
        add(Storage, Answer, sc::RemainingDays, {{2, Number, "days left"}});
        add(Storage, Answer, sc::MemoryResource, {{4, Number, "documents that fit"}, {4, Number, "kilobytes left"}});
        add(Storage, Answer, sc::ReleaseText, {{48, Text, "release"}});
        add(Storage, Answer, sc::ShiftParameters,
            {{1, Number, "shift open"}, {2, Number, "shift number"}, {2, Number, "receipts in the shift"}});
        add(Storage, Answer, sc::ExchangeStatus,
            {{1, Bits, "exchange flags"},
             {1, Number, "message being read"},
             {2, Number, "documents unsent"},
             {4, Number, "first unsent FD"},
             {5, DateTime, "first unsent date-time"}});
        add(Storage, Answer, sc::LabelsExchangeStatus, {{13, Hex, "marking notices status"}});
        add(Storage, Request, sc::Counters, {{1, Number, "counters kind"}});
        add(Storage, Answer, sc::Counters, counters());
        add(Storage, Request, sc::BeginRegistration, {{1, Number, "report kind"}, {1, Number, "format version"}});
        add(Storage, Request, sc::DocumentData, kTlvs);
        // The change reasons come last here, so one layout with an optional part serves both
        // lengths, 52 and 56 bytes.
        add(Storage, Request, sc::MakeRegistration, kLeading + kRegBlock + Parts{{4, Bits, "change reasons", true}});
        add(Storage, Answer, sc::MakeRegistration, kFdSign);
        for (auto begin : {sc::BeginShiftOpen, sc::BeginShiftClose, sc::BeginReceipt, sc::BeginCalcReport})
            add(Storage, Request, begin, kLeading);
        add(Storage, Request, hc::BeginCorrection, kLeading);
        add(Storage, Answer, sc::OpenShift, Parts{{2, Number, "shift number"}} + kFdSign);
        add(Storage, Answer, sc::CloseShift, Parts{{2, Number, "shift number"}} + kFdSign + Parts{{1, Bits, "warnings"}});
        add(Storage, Request, sc::MakeReceipt, kLeading + kReceiptTail);
        add(Storage, Answer, sc::MakeReceipt, Parts{{2, Number, "receipt number"}} + kFdSign);
        add(Storage, Request, sc::MarkingCodeData, Parts{{1, Number, "data kind"}} + kTlvs);
        add(Storage, Answer, sc::MakeCalcReport,
            kFdSign + Parts{{4, Number, "documents unsent"}, {3, Date, "first unsent date"}});
        add(Storage, Request, sc::CloseFiscalMode, kLeading + Parts{{20, Text, "registration number"}});
        add(Storage, Answer, sc::CloseFiscalMode, kFdSign);
        add(Storage, Answer, sc::QueryBeforeCancel, {{4, Number, "next FD"}, {4, Number, "document data bytes"}});
        add(Storage, Request, sc::FindDocument, {{4, Number, "FD"}});
        const Parts shift = {{2, Number, "shift number"}};
        const Parts calc = {{4, Number, "documents unsent"}, {3, Date, "first unsent date"}};
        const Parts close = {{12, Text, "user taxpayer number"}, {20, Text, "registration number"}};
        // What follows the common head depends on the document kind. A kind that is not listed
        // finds no layout, and its data is shown as undecoded bytes, unless it happens to read as
        // a TLV list.
        const std::pair<std::uint8_t, Parts> docs[] = {
            {doc::Registration, kRegBlock},
            {doc::ReRegistration, kRegBlock + kReasons},
            {doc::ShiftOpen, shift},
            {doc::ShiftClose, shift},
            {doc::Receipt, kReceiptTail},
            {doc::StrictForm, kReceiptTail},
            {doc::Correction, kReceiptTail},
            {doc::StrictFormCorrection, kReceiptTail},
            {doc::CalcReport, calc},
            {doc::FsClose, close},
        };
        // The kind is the selecting value and at the same time the first field of kDocHead, so it
        // is printed too. A receipt, kind 3, is described as 15 + 6 = 21 bytes.
        for (const auto& [kind, tail] : docs) addIf(Storage, Answer, sc::FindDocument, Select::FirstByte, kind, kDocHead + tail);
        add(Storage, Request, sc::OfdTicket, {{4, Number, "FD"}});
        add(Storage, Answer, sc::OfdTicket, Parts{{5, DateTime, "ticket date-time"}, {18, Hex, "OFD sign"}, {4, Number, "FD"}});
        add(Storage, Request, sc::RegistrationReport, {{1, Number, "registration number", true}});
        // Here the change reasons stand before the FD and the sign, so an optional part would not
        // do: their presence moves the fields behind them. The size decides instead, 60 bytes
        // without them and 64 with them.
        addIf(Storage, Answer, sc::RegistrationReport, Select::Size, kRegistrationResult, kLeading + kRegBlock + kFdSign);
        addIf(Storage, Answer, sc::RegistrationReport, Select::Size, kRegistrationResult + kReasons[0].size,
              kLeading + kRegBlock + kReasons + kFdSign);
        // The registration number stands in front of the tag and may be left out, so the tag is at
        // offset 0 in two bytes of data and at offset 1 in three.
        addIf(Storage, Request, sc::RegistrationParameter, Select::Size, 2, {{2, Number, "tag"}});
        addIf(Storage, Request, sc::RegistrationParameter, Select::Size, 3,
              {{1, Number, "registration number"}, {2, Number, "tag"}});
        add(Storage, Answer, sc::RegistrationParameter, kTlvs);
        add(Storage, Request, sc::BeginDocumentTlv, {{4, Number, "FD"}});
        add(Storage, Answer, sc::BeginDocumentTlv, {{2, Number, "document type"}, {2, Number, "TLV bytes"}});
        add(Storage, Answer, sc::NextDocumentTlv, kTlvs);
        add(Storage, Request, sc::TransportState, {{1, Number, "connection state"}});
        add(Storage, Answer, sc::BeginMessage, {{2, Number, "message length"}});
        add(Storage, Request, sc::ReadMessage, {{2, Number, "offset"}, {2, Number, "length"}});
        add(Storage, Answer, sc::ReadMessage, {{0, Hex, "message part"}});
        add(Storage, Request, sc::WriteTicket, {{0, Hex, "OFD ticket"}});

        // ---- the host line: data after the transaction id
        add(Host, Answer, cmd::ModelIdentity,
            {{2, Number, "record format"},
             {4, Number, "model code"},
             {20, Text, "serial number"},
             {32, Text, "model name"},
             {8, Text, "register version"}});
        const Parts version = {{1, Number, "version major"}, {1, Number, "version minor"}, {1, Number, "version patch"}};
        add(Host, Answer, cmd::DeviceIdentity, version + Parts{{8, Hex, "device type"}, {16, Hex, "device identifier"}});
        add(Host, Answer, cmd::FirmwareVersion, version);
        add(Host, Request, hc::BeginRegistration,
            kPrefix + Parts{{1, Number, "registration kind"}, {1, Number, "format version"}} + kPrint);
        add(Host, Request, hc::DocumentData, kTlvs);
        add(Host, Request, hc::FinishRegistration, kLeading + kRegBlock + Parts{{4, Bits, "change reasons", true}});
        // On the host line these begin commands carry the cashier, the password and a print byte
        // around the date-time, 11 bytes in all. The storage gets the five bytes of date-time
        // alone, so both lines need their own entries.
        for (auto begin : {hc::BeginShiftOpen, hc::BeginShiftClose, hc::BeginReceipt, hc::BeginCorrection, hc::BeginCalcReport})
            add(Host, Request, begin, kPrefix + kLeading + kPrint);
        // Nine bytes after the prefix is counted in, or ten when the optional print byte is sent.
        const Parts fdPrint = Parts{{4, Number, "FD"}, {1, Bits, "print byte", true}};
        add(Host, Request, hc::ArchiveDocument, kPrefix + fdPrint);
        add(Host, Request, hc::OfdTicket, kPrefix + fdPrint);
        add(Host, Request, hc::RegistrationResult, kPrefix + kPrint + Parts{{1, Number, "registration number", true}});
        add(Host, Request, hc::ItemData, kTlvs);
        add(Host, Request, hc::SplitItemData, kTlvs);
        add(Host, Answer, hc::ShiftTimes, {{4, UnixTime, "shift opened"}, {4, UnixTime, "shift closed"}});
        add(Host, Request, hc::CopyDocument, kPrefix + Parts{{4, Number, "FD"}});
        add(Host, Request, hc::CopyRegistration, kPrefix + Parts{{1, Number, "registration number", true}});
        // Four pairs of a two-byte count and an eight-byte sum, then the balance: 4 * 10 + 8 = 48
        // bytes. Being eight bytes wide, the amounts can be shown as negative.
        const Parts drawer = {{2, Number, "shift cash-in count"},    {8, Amount, "shift cash-in sum"},
                               {2, Number, "shift cash-out count"},   {8, Amount, "shift cash-out sum"},
                  {2, Number, "all-time cash-in count"}, {8, Amount, "all-time cash-in sum"},
                  {2, Number, "all-time cash-out count"}, {8, Amount, "all-time cash-out sum"},
                  {8, Amount, "cash in the drawer"}};
        add(Host, Answer, hc::CashStatus, drawer);
        add(Host, Request, hc::CashIn, kPrefix + Parts{{8, Amount, "amount"}});
        add(Host, Request, hc::CashOut, kPrefix + Parts{{8, Amount, "amount"}});
        add(Host, Request, cmd::Config101, kPrefix + Parts{{1, Number, "record kind"}, {1, Number, "cashier number"}});
        // A record of fixed length, 345 bytes; value() later strips the padding from the end of
        // its text fields.
        add(Host, Answer, cmd::Config101,
            {{1, Number, "cashier number"},
             {4, Bits, "rights"},
             {4, Kind::Secret, "password"},
             {4, Number, "reserved"},
             {256, Text, "name"},
             {32, Text, "login"},
             {32, Kind::Secret, "password text"},
             {12, Text, "taxpayer number"}});
        // The length of a value depends on the setting, so the answer is one hex field that takes
        // all the data.
        for (auto read : {cmd::Config140, cmd::Config1C1}) {
            add(Host, Request, read, kPrefix + Parts{{1, Number, "setting"}});
            add(Host, Answer, read, {{0, Hex, "setting value"}});
        }
        for (auto write : {cmd::Config141, cmd::Config1C2})
            add(Host, Request, write, kPrefix + Parts{{1, Number, "setting"}, {0, Hex, "setting value"}});
        return v;
    }();
    return t;
}

// Returns the first entry that fits, or nullptr. For entries with a condition the data itself
// takes part in the choice, so the same command can give different layouts from call to call.
const Layout* find(Line line, Dir dir, std::uint16_t command, BytesView data) {
    for (const Layout& l : table()) {
        if (l.line != line || l.dir != dir || l.command != command) continue;
        // The test for empty data must come first, because data[0] may be read only if there is a
        // byte.
        if (l.select == Select::FirstByte && (data.empty() || static_cast<std::uint8_t>(data[0]) != l.value)) continue;
        if (l.select == Select::Size && data.size() != l.value) continue;
        return &l;
    }
    return nullptr;
}

// Reads little-endian by going from the last byte to the first: the bytes 10 27 (hex) give 0x2710,
// which is 10000. More than eight bytes would push the high ones out; the numeric fields in the
// table are at most eight bytes wide.
std::uint64_t number(BytesView b) {
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
    return v;
}

bool allZero(BytesView b) { return b.find_first_not_of('\0') == BytesView::npos; }

// "TAG name=hex ..." for a whole list of known tags.
bool tlvText(BytesView data, std::string& out) {
    // The text is collected in a local string, so out stays untouched when a later element turns
    // out to be malformed.
    std::string s;
    std::size_t at = 0;
    while (at < data.size()) {
        // At least four bytes must be left before the tag and the length are read. This also keeps
        // the subtraction in the length check below from wrapping around.
        if (data.size() - at < kTlvHead) return false;
        const std::uint16_t t = le::get16(data, at);
        const std::size_t len = le::get16(data, at + 2);
        // One unknown tag, or a length that runs past the end, rejects the whole list; the caller
        // then shows the bytes as hex instead of a half-read list.
        if (t < kFirstTag || tag::name(t).empty() || data.size() - at - kTlvHead < len) return false;
        if (!s.empty()) s += " ";
        s += std::to_string(t) + " " + std::string(tag::name(t)) + "=" + toHex(data.substr(at + kTlvHead, len));
        // Moves over the head and the value: an element with a three-byte value takes seven bytes.
        // Even with an empty value the step is four, so the loop always ends.
        at += kTlvHead + len;
    }
    out = s;
    // Empty data passes the loop without an error but is not reported as a list.
    return !data.empty();
}

std::string value(Kind kind, BytesView b) {
    char buf[64];
    switch (kind) {
        case Kind::Number:
            return std::to_string(number(b));
        case Kind::Bits:
            std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(number(b)));
            return buf;
        case Kind::Amount: {
            const std::uint64_t raw = number(b);
            // Only an eight-byte amount can carry a sign. In a five- or six-byte field the top bit
            // is part of the number.
            const bool negative = b.size() == sizeof(std::uint64_t) && static_cast<std::int64_t>(raw) < 0;
            // The magnitude is formed in unsigned arithmetic, which is defined even for the
            // smallest 64-bit value, where negating a signed number would overflow. Eight bytes of
            // FF give 1, printed as -0.01.
            const std::uint64_t v = negative ? ~raw + 1 : raw;
            // Amounts are whole hundredths: 12345 becomes 123.45, and 5 becomes 0.05 because the
            // remainder is padded to two digits.
            std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative ? "-" : "", static_cast<unsigned long long>(v / 100),
                          static_cast<unsigned long long>(v % 100));
            return buf;
        }
        case Kind::DateTime:
        case Kind::Date: {
            // All bytes zero stand for "no date" and would otherwise print as 2000-00-00.
            // Otherwise each byte is a plain binary number, the year counted from 2000: 24, 5, 9
            // gives 2024-05-09.
            if (allZero(b)) return "none";
            std::snprintf(buf, sizeof buf, "20%02u-%02u-%02u", le::get8(b, 0), le::get8(b, 1), le::get8(b, 2));
            std::string s = buf;
            // A Date has three bytes only, so the hour and the minute at offsets 3 and 4 may be
            // read for a DateTime alone.
            if (kind == Kind::DateTime) {
                std::snprintf(buf, sizeof buf, " %02u:%02u", le::get8(b, 3), le::get8(b, 4));
                s += buf;
            }
            return s;
        }
        case Kind::UnixTime: {
            const auto t = static_cast<std::time_t>(number(b));
            if (t == 0) return "none";
            std::tm tm{};
            // Converts to UTC, so the same trace reads the same whatever the time zone of the
            // machine.
            gmtime_r(&t, &tm);
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
            return buf;
        }
        case Kind::Text: {
            // Padding is cut from the end only; spaces in front and inside stay visible between
            // the quotes. The bytes are CP866 and are converted for a UTF-8 terminal.
            BytesView t = b;
            while (!t.empty() && (t.back() == '\0' || t.back() == ' ')) t.remove_suffix(1);
            return "\"" + cp866::toUtf8(Bytes(t)) + "\"";
        }
        case Kind::Hex:
            return toHex(b);
        case Kind::Secret:
            // Traces are passed around to find faults; a password on the
            // screen would travel with them.
            return "(hidden)";
        // describe handles this kind itself before it calls value(), so the hex output after the
        // switch is only a fallback.
        case Kind::Tlvs:
            break;
    }
    return toHex(b);
}

// Shows bytes that could not be assigned to a field, with their count and, if given, the reason in
// brackets.
std::string unnamed(BytesView b, std::string_view why = {}) {
    std::string s = std::string(kUnnamed) + " " + std::to_string(b.size()) + " bytes " + toHex(b, true);
    if (!why.empty()) s += " (" + std::string(why) + ")";
    return s;
}

}  // namespace

// Gives the fields as the layout defines them, without checking that the data is long enough; that
// is left to the caller. The host's own layout has priority. An answer to 0x40 on the host line
// has none and is looked up among the storage's layouts. An empty result means that no layout
// fits.
std::vector<Field> fieldsOf(Line line, Dir dir, std::uint16_t command, BytesView data) {
    const Layout* l = find(line, dir, command, data);
    // A host code below 0x100 without a layout of its own is the storage's command.
    if (!l && line == Line::Host && command < kFirstRegisterOnlyCode) l = find(Line::Storage, dir, command, data);
    return l ? seq(l->parts) : std::vector<Field>{};
}

std::string describe(Line line, Dir dir, std::optional<std::uint16_t> command, BytesView data) {
    if (data.empty()) return "";
    // Without a known command there are no fields, and the data goes straight to the TLV attempt
    // at the end.
    const auto fields = command ? fieldsOf(line, dir, *command, data) : std::vector<Field>{};
    std::vector<std::string> parts;
    std::size_t covered = 0;
    for (const Field& f : fields) {
        if (f.offset >= data.size()) {
            // The data ended before this field. That is worth a note only for a required field of
            // fixed size; an open-ended one may simply be empty. The loop goes on, so each missing
            // field is named.
            if (!f.optional && f.size != 0) parts.push_back(std::string(f.name) + " missing");
            continue;
        }
        const std::size_t size = f.size == 0 ? data.size() - f.offset : f.size;
        // The field has begun but is not complete, so its value would be wrong if formatted. The
        // rest is shown as raw bytes and counted as covered, so that it is not printed a second
        // time below.
        if (data.size() - f.offset < size) {
            parts.push_back(unnamed(data.substr(f.offset), std::string(f.name) + " cut short"));
            covered = data.size();
            break;
        }
        const BytesView b = data.substr(f.offset, size);
        if (f.kind == Kind::Tlvs) {
            std::string t;
            // Bytes that do not parse as a list of known tags are still shown, with the reason.
            parts.push_back(tlvText(b, t) ? "TLVs: " + t : unnamed(b, "not a TLV list"));
        } else {
            parts.push_back(std::string(f.name) + "=" + value(f.kind, b));
        }
        covered = f.offset + size;
    }
    // Reached when the data is longer than its layout or has no layout. Only in the second case is
    // a TLV list tried, on the whole data; a tail behind known fields is printed as plain bytes.
    if (covered < data.size()) {
        std::string t;
        parts.push_back(fields.empty() && tlvText(data, t) ? "TLVs: " + t : unnamed(data.substr(covered)));
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

}  // namespace hostclient::layout
