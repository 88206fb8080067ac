#pragma once
// Documents read back from the storage archive: the answer of "find document"
// (0x40) and of "registration result" (0x43) decoded into one object per
// document kind, the OFD acknowledgement (0x41), and their printed copies.
// Also the name tables that registration reports print.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "print/print_buffer.h"
#include "codec/amount.h"

// The OFD acknowledgement of one document.
struct FsArchiveOfdTicket {
    static constexpr std::size_t kSignSize = 18;
    static constexpr std::size_t kMinSize = 27;

    std::uint32_t number = 0;
    std::time_t dateTime = 0;
    Bytes ofdSign;  // 18 bytes

    // At least 27 bytes: date-time, sign, document number.
    static bool decode(BytesView data, FsArchiveOfdTicket& out);
};

class FsArchiveReportBase {
public:
    static constexpr std::uint8_t kFormatFfd105 = 2;
    static constexpr std::uint8_t kFormatFfd12 = 4;

    virtual ~FsArchiveReportBase() = default;

    Bytes rawData;
    std::uint8_t docType = 0;
    bool ticketReceived = false;
    std::time_t dateTime = 0;
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;
    std::vector<Bytes> headerLines;
    bool fromRegistrationRead = false;
    std::uint8_t formatVersion = kFormatFfd12;
    Bytes ticketSign;
    std::time_t ticketTime = 0;

    // The shift number of shift reports, 0 for the others.
    virtual int shiftNumber() const { return 0; }
    // The receipt total of receipt kinds, 0.00 for the others.
    virtual Amount total() const { return Amount::money(0); }
    // The whole printed copy, without the finishing feed and cut.
    virtual Bytes render() const;
    // Fills the fields from the answer data after its type and flag bytes.
    virtual bool decode(BytesView data) = 0;
    virtual Bytes renderHeader() const;
    virtual Bytes renderBody() const;
    // Registration kinds only: the layout with extended modes and OFD INN.
    virtual bool decodeFfd12(BytesView) { return false; }

    // The same copy as print blocks, in printing order.
    virtual std::vector<PrintBuffer> headerBlocks() const = 0;
    virtual std::vector<PrintBuffer> bodyBlocks() const = 0;
    std::vector<PrintBuffer> blocks() const;

    void attachTicket(const FsArchiveOfdTicket& ticket);

protected:
    // Date-time, document number and fiscal sign: the first 13 bytes of
    // every kind.
    void decodeHead(BytesView data);
    // The header block: caller's lines, then the kind's own lines.
    PrintBuffer headerBlock(std::vector<Bytes> kindLines) const;
    // The body block: acknowledgement line (unless left out), date, then `more`.
    PrintBuffer bodyBlock(std::vector<Bytes> more, bool withTicketLine = true) const;
};

using FsArchiveDocument = std::shared_ptr<FsArchiveReportBase>;

class FsArchiveRegReport : public FsArchiveReportBase {
public:
    std::string inn;
    std::string regNumber;
    std::uint8_t taxSystems = 0;
    std::uint8_t workMode = 0;
    std::uint8_t extendedMode = 0;
    std::string ofdInn;

    bool decode(BytesView data) override;
    bool decodeFfd12(BytesView data) override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;

protected:
    bool decodeFfd105(BytesView data);
    // Date-time, number, sign, INN and registration number (45 bytes); false
    // when either text is empty.
    bool decodeOwner(BytesView data);
    virtual bool reRegistrationTitle() const { return false; }
};

class FsArchiveReRegReport : public FsArchiveRegReport {
public:
    std::uint8_t reasonCode = 0;  // older single-byte form
    std::uint32_t reasons = 0;    // bit i = change reason i + 1

    bool decode(BytesView data) override;
    std::vector<PrintBuffer> bodyBlocks() const override;

protected:
    bool reRegistrationTitle() const override { return reasonCode != 0 || reasons != 0; }
};

class FsArchiveCloseReport : public FsArchiveRegReport {
public:
    bool decode(BytesView data) override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;
};

class FsArchiveReportCycleOpen : public FsArchiveReportBase {
public:
    std::uint16_t shiftNo = 0;

    int shiftNumber() const override { return shiftNo; }
    bool decode(BytesView data) override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;
};

class FsArchiveReportCycleClose : public FsArchiveReportCycleOpen {
public:
    std::vector<PrintBuffer> headerBlocks() const override;
};

class FsArchiveReportCheck : public FsArchiveReportBase {
public:
    std::uint8_t isCorrection = 0;
    std::uint8_t isBso = 0;
    std::uint8_t operationType = 0;
    Amount checkTotal = Amount::money(0);

    Amount total() const override { return checkTotal; }
    bool decode(BytesView data) override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;
};

class FsArchiveReportCycleState : public FsArchiveReportBase {
public:
    std::uint32_t pendingCount = 0;
    std::time_t firstPendingDate = 0;

    bool decode(BytesView data) override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;
};

// The document of a find-document answer (type, acknowledgement flag,
// fields); empty for an unknown type or fields of the wrong layout.
FsArchiveDocument makeArchiveDocument(BytesView data, std::vector<Bytes> lines);
// The registration or re-registration of a registration-result answer.
FsArchiveDocument makeRegistrationDocument(BytesView data, std::vector<Bytes> lines);

// The printed OFD acknowledgement, without the finishing feed and cut.
std::vector<PrintBuffer> ticketBlocks(const FsArchiveOfdTicket& ticket, const std::vector<Bytes>& lines);
Bytes renderTicket(const FsArchiveOfdTicket& ticket, const std::vector<Bytes>& lines);

// Name tables shared with the registration reports (CP866).
// Tax systems of the set bits, in bit order, joined with ", ".
std::string taxSystemNames(std::uint8_t bits);
// One line per set condition-of-use flag.
std::vector<std::string> usageConditionLines(std::uint32_t flags);
// Change reasons as their numbers: bit i gives i + 1; joined with ", ".
std::string reasonList(std::uint32_t word);
// Conditions of use as flags, from the work-mode and extended-mode bytes of
// a registration.
std::uint32_t usageFlagsFromModes(std::uint8_t workMode, std::uint8_t extendedMode);
