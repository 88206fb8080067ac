/*
 * Turns decoded storage counters into print buffers for the counter reports, with CP866 labels and
 * a tab between label and value. renderTotals builds the whole report: it takes the blocks of the
 * four operations from renderOperationBlock, then adds the corrections section.
 * renderOperationBlock puts the VAT lines after the buffer made by renderShortBlock, and
 * renderCorrections uses that same short block on its own. The functions keep no state and only
 * read the counters they are given; the order of the returned buffers is the order of the report.
 */
#include <cinttypes>
#include <cstdio>

#include "base/cp866.h"
#include "fs/fs_counters.h"

using namespace cp866::literals;

namespace {

constexpr std::uint32_t kCountersFont = 2;
constexpr char kColumns = '\t';

PrintStyle style(std::uint32_t alignBit) {
    PrintStyle s;
    s.setFont(kCountersFont);
    s.set(alignBit);
    return s;
}

// Ten digits (4294967295) and the terminator are the longest result, so 16 bytes cannot be cut
// short.
Bytes count(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(n));
    return buf;
}

Bytes line(BytesView left, BytesView right) {
    Bytes l(left);
    l.push_back(kColumns);
    l.append(right);
    return l;
}

// The blank goes in only once the output holds something, so an empty first part adds no leading
// blank; an empty part further on still gets its own.
Bytes join(std::initializer_list<BytesView> parts) {
    Bytes out;
    for (BytesView p : parts) {
        if (!out.empty()) out.push_back(' ');
        out.append(p);
    }
    return out;
}

}  // namespace

std::string_view fscounters::incomeName() { return "ПРИХ."_cp866; }
std::string_view fscounters::incomeReturnName() { return "ВОЗВР. ПРИХ."_cp866; }
std::string_view fscounters::expenseName() { return "РАСХ."_cp866; }
std::string_view fscounters::expenseReturnName() { return "ВОЗВР. РАСХ."_cp866; }

PrintBuffer renderShortBlock(const FsShortOperationCounters& c, std::string_view name, bool bso) {
    const BytesView countLabel = bso ? "КОЛ. БСО"_cp866 : "КОЛ. ЧЕКОВ"_cp866;
    std::vector<Bytes> lines;
    lines.push_back(line(join({countLabel, name}), count(c.count)));
    lines.push_back(line(join({"СУММА"_cp866, name, "ВСЕГО"_cp866}), formatAmount(c.total)));
    // A zero or negative total leaves the block at two lines, count and total.
    if (c.total > Amount::money(0)) {
        lines.push_back(line(join({"СУММА"_cp866, name, "НАЛ."_cp866}), formatAmount(c.cash)));
        lines.push_back(line(join({"СУММА"_cp866, name, "БЕЗНАЛ."_cp866}), formatAmount(c.electronic)));
        // These three labels carry no operation name; only their place below the named lines ties
        // them to the operation.
        lines.push_back(line("СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ (АВАНСОВ)"_cp866, formatAmount(c.prepayment)));
        lines.push_back(line("СУММА ПОСЛЕДУЮЩИХ ОПЛАТ (КРЕДИТОВ)"_cp866, formatAmount(c.credit)));
        lines.push_back(line("СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"_cp866, formatAmount(c.otherPayment)));
    }
    return PrintBuffer(std::move(lines), style(PrintStyle::kLeftBit));
}

std::vector<PrintBuffer> renderOperationBlock(const FsOperationCounters& c, std::string_view name, bool bso) {
    std::vector<PrintBuffer> out{renderShortBlock(c, name, bso)};
    // The short block is returned alone for a zero total. This test is for equality, while the
    // payment lines need a total above zero.
    if (c.total == Amount::money(0)) return out;
    std::vector<Bytes> lines{
        line(join({"СУММА НДС 20%"_cp866, name}), formatAmount(c.vat20)),
        line(join({"СУММА НДС 10%"_cp866, name}), formatAmount(c.vat10)),
        line(join({"СУМ. НДС РАСЧ. 20/120"_cp866, name}), formatAmount(c.vat20of120)),
        line(join({"СУМ. НДС РАСЧ. 10/110"_cp866, name}), formatAmount(c.vat10of110)),
        line(join({"ОБОРОТ С НДС 0%"_cp866, name}), formatAmount(c.turnoverVat0)),
        line(join({"ОБОРОТ БЕЗ НДС"_cp866, name}), formatAmount(c.turnoverNoVat)),
    };
    out.emplace_back(std::move(lines), style(PrintStyle::kLeftBit));
    return out;
}

std::vector<PrintBuffer> renderCorrections(const FsCorrectionCounters& r, bool bso, BytesView extra) {
    const PrintStyle centre = style(PrintStyle::kCentreBit);
    Bytes title;
    // Kind Other matches neither test, so its title line is printed empty.
    if (r.kind == FsCorrectionCounters::Unsent) title = "НЕПЕРЕДАНО"_cp866;
    if (r.kind == FsCorrectionCounters::Corrections) title = "ЧЕКИ (БСО) КОРРЕКЦИИ"_cp866;
    std::vector<PrintBuffer> out;
    out.emplace_back(std::vector<Bytes>{title}, centre);
    out.emplace_back(std::vector<Bytes>{line("ЧЕКОВ(БСО)"_cp866, count(r.count))}, centre);
    const std::pair<const FsShortOperationCounters*, std::string_view> groups[] = {
        {&r.income, fscounters::incomeName()},
        {&r.incomeReturn, fscounters::incomeReturnName()},
        {&r.expense, fscounters::expenseName()},
        {&r.expenseReturn, fscounters::expenseReturnName()},
    };
    // Operations with a zero count are left out here, while renderTotals prints its four
    // operations even when they are zero.
    for (const auto& [c, name] : groups)
        if (c->count != 0) out.push_back(renderShortBlock(*c, name, bso));
    if (!extra.empty()) out.emplace_back(std::vector<Bytes>{Bytes(extra)}, centre);
    return out;
}

std::vector<PrintBuffer> renderTotals(const FsTotalsCounters& r, bool bso) {
    const PrintStyle centre = style(PrintStyle::kCentreBit);
    std::vector<PrintBuffer> out;
    // Any kind other than Storage gets the shift title.
    const BytesView title = r.kind == FsTotalsCounters::Storage ? "Счетчики итогов ФН"_cp866 : "Счетчики итогов смены"_cp866;
    out.emplace_back(std::vector<Bytes>{Bytes(title)}, centre);
    const BytesView total = bso ? "ВСЕГО БСО"_cp866 : "ВСЕГО ЧЕКОВ"_cp866;
    out.emplace_back(std::vector<Bytes>{line(total, count(r.receiptsCount))}, style(PrintStyle::kLeftBit));
    const std::pair<const FsOperationCounters*, std::string_view> groups[] = {
        {&r.income, fscounters::incomeName()},
        {&r.incomeReturn, fscounters::incomeReturnName()},
        {&r.expense, fscounters::expenseName()},
        {&r.expenseReturn, fscounters::expenseReturnName()},
    };
    // The returned vector lives until the inner loop ends, so its buffers can be moved out instead
    // of copied.
    for (const auto& [c, name] : groups)
        for (PrintBuffer& b : renderOperationBlock(*c, name, bso)) out.push_back(std::move(b));
    // The corrections section is printed even with a zero count; the empty extra text adds no
    // line.
    for (PrintBuffer& b : renderCorrections(r.corrections, bso, {})) out.push_back(std::move(b));
    out.emplace_back(std::vector<Bytes>{Bytes("------------------------")}, centre);
    return out;
}
