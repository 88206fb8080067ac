#pragma once
// Base classes of every fiscal document the register makes or copies from the
// storage's archive. A document knows its identity (type, FD number, fiscal
// sign, date-time, storage number), takes its data from TLVs (those the host
// sends while it is open and those read back from the storage when it is
// finished) and renders its printed text in three pieces: header, body and
// footer.
//
// Each printed piece exists twice: as blocks (headerBlocks, bodyBlocks,
// footerBlocks; what layout tests look at and what a document with images
// or QR codes overrides) and as the rendered printer text (header, body,
// footer) that the command workers hand to the Printer.

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "codec/reg_data.h"
#include "codec/tlv.h"
#include "print/print_buffer.h"

class Printer;

// Bits of a document's printMode (the host's print byte).
namespace printmode {
inline constexpr std::int32_t Print = 0x1;        // print the document when it is finished
inline constexpr std::int32_t Progressive = 0x2;  // receipts: print header and items as they arrive
inline constexpr std::int32_t Initial = Progressive;
// A begin command without a print byte prints the document.
inline constexpr std::int32_t Default = Print;
}  // namespace printmode

// Layout of the document pieces: font fields and attribute bits of their
// print styles.
namespace docstyle {
inline constexpr std::uint32_t kTextFont = 2;
inline constexpr std::uint32_t kSignFont = 3;
inline constexpr std::uint32_t kNoticeFont = 0;
inline constexpr std::uint32_t kLeft = 0x01000000;
inline constexpr std::uint32_t kRight = 0x02000000;
inline constexpr std::uint32_t kCentre = 0x04000000;
inline constexpr std::uint32_t kCentreBold = 0x0C000000;
inline constexpr std::uint32_t kNotice = 0x4C000000;  // double size, bold, centre

PrintStyle make(std::uint32_t font, std::uint32_t attributes);
// One block; no block at all when `lines` is empty.
void add(std::vector<PrintBuffer>& out, std::vector<Bytes> lines, std::uint32_t attributes,
         std::uint32_t font = kTextFont);
// "left" + "\t" + "right": a two-column line.
Bytes columns(BytesView left, BytesView right);
}  // namespace docstyle

namespace doctext {
// Short document name of an FFD document type, with "\n(КОПИЯ)" for a copy
// of one of the known types.
Bytes title(std::int32_t docType, bool copy);
// "1.05", "1.1", "1.2" for the format version codes 1, 3 and 4; else empty.
Bytes formatVersion(std::uint8_t code);
// "ФП " and the sign in ten digits.
Bytes fiscalSign(std::uint32_t sign);
// Local time as "%d.%m.%Y %H:%M" and as "%d.%m.%Y".
Bytes dateTime(std::time_t t);
Bytes date(std::time_t t);
Bytes number(std::uint32_t n);
// The cashier line of the shift and storage-close reports: the name alone
// when it already holds the word КАССИР (any case), else a two-column line.
// Empty for an empty name.
Bytes cashierLine(BytesView cashierName);
// Renders blocks one after the other, as the printer gets them.
Bytes render(const std::vector<PrintBuffer>& blocks);
// The pieces one after the other, copied once into a text of their total size.
Bytes join(const std::vector<Bytes>& pieces);
}  // namespace doctext

class BaseDoc {
public:
    explicit BaseDoc(std::int32_t docType) : docType(docType) {}
    virtual ~BaseDoc() = default;
    BaseDoc(const BaseDoc&) = default;
    BaseDoc& operator=(const BaseDoc&) = default;

    // ---- slots ----
    // With resetFirst, reset first; then setFromTlv for each record in order.
    virtual void fillFromTlvs(const TlvList& list, bool resetFirst);
    // Identity back to zero and printMode to its initial value; the type and
    // the copy mark stay.
    virtual void reset();
    virtual Bytes header() const { return doctext::render(headerBlocks()); }
    virtual Bytes footer() const { return doctext::render(footerBlocks()); }
    virtual Bytes body() const { return doctext::render(bodyBlocks()); }
    // Takes the TLV data of host command 7 (a receipt also takes its other
    // host data here). `printNow` gets text to print at once (progressive
    // receipts); the answer is a result code.
    virtual rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) = 0;
    // Takes one record; false when the tag is not one of the document's.
    virtual bool setFromTlv(const Tlv& t);
    // Takes the current registration data (null: none).
    virtual void setRegData(const RegData* current, bool overwrite);

    // ---- printed blocks ----
    // The title alone, centred and bold, for a progressively printed
    // document; nothing otherwise.
    virtual std::vector<PrintBuffer> headerBlocks() const;
    virtual std::vector<PrintBuffer> footerBlocks() const = 0;
    virtual std::vector<PrintBuffer> bodyBlocks() const = 0;
    // Blocks printed between body and footer (counters); `strictForms` is
    // usage flag 0x4 of the current registration.
    virtual std::vector<PrintBuffer> counterBlocks(bool strictForms) const;

    // ---- hooks of the command workers ----
    // The cashier who opened the document (documents without cashier fields
    // ignore it).
    virtual void setCashier(BytesView name, BytesView inn);
    virtual bool isReceipt() const { return false; }
    // The item lines a receipt prints between its header and body.
    virtual Bytes linesText() const { return {}; }
    // A receipt with marked goods: cancelling it also resets the marking
    // exchange in the storage.
    virtual bool markingApplies() const { return false; }

    // ---- fields and their setters ----
    Bytes title() const { return doctext::title(docType, isCopy != 0); }
    void setPrintMode(std::int32_t mode) { printMode = mode; }
    void setProgressive(bool on);
    void setPrint(bool on);
    void markCopy() { isCopy = 1; }
    bool printsOnFinish() const { return (printMode & printmode::Print) != 0; }
    bool progressive() const { return (printMode & printmode::Progressive) != 0; }

    std::int32_t docType;
    std::uint32_t docNumber = 0;
    std::uint32_t fiscalSign = 0;
    std::time_t docTime = 0;
    Bytes fsNumber;
    std::int32_t isCopy = 0;
    std::int32_t printMode = printmode::Initial;
};

// Documents of a registered register: shift reports, the calculation-state
// report, the storage close report and all receipts.
class BaseWorkDoc : public BaseDoc {
public:
    static constexpr std::uint8_t kInitialFormatVersion = 4;

    using BaseDoc::BaseDoc;

    void reset() override;
    bool setFromTlv(const Tlv& t) override;
    // userInn and regNumber always come from the registration; address, user
    // name and place only when `overwrite` or when the document has none of
    // its own.
    void setRegData(const RegData* current, bool overwrite) override;
    // The user, address, place and title; a progressive document has only
    // the title.
    std::vector<PrintBuffer> headerBlocks() const override;
    // Registration number, FD and storage numbers (plus serial number and
    // date-time when progressive), then the fiscal sign.
    std::vector<PrintBuffer> footerBlocks() const override;

    Bytes modelName;
    Bytes kktSerial;
    std::uint8_t formatVersion = kInitialFormatVersion;
    std::uint16_t shiftNumber = 0;
    Bytes settlementAddress;
    Bytes userInn;
    Bytes regNumber;
    Bytes userName;
    Bytes settlementPlace;
};

// Registration and re-registration reports.
class BaseRegDoc : public BaseDoc {
public:
    using BaseDoc::BaseDoc;

    void reset() override;
    bool setFromTlv(const Tlv& t) override;
    rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) override;
    void setCashier(BytesView name, BytesView inn) override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;
    std::vector<PrintBuffer> footerBlocks() const override;

    // The registration that this document made: its data and identity.
    RegData makeRegData() const;
    // True when the host's code-7 data carried `tag`.
    bool hostSent(std::uint16_t tag) const;

    CoreRegData regData;
    // The register's own factory serial number (from its model data): a
    // 1013 from the host must name it, since the storage keeps it for good.
    Bytes factorySerial;
    std::vector<std::uint16_t> hostTags;
};

// Parses a code 7 block and fills the document from it; 278 (nothing
// stored) unless it is a complete, non-empty TLV list. Unknown tags are
// ignored.
rc::Code acceptTlvBlock(BaseDoc& doc, BytesView data);
