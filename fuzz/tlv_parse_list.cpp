// Feeds arbitrary bytes to the list parser and every value reader, and checks
// that what was parsed serialises back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/tlv.h"
#include "codec/amount.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView bytes(reinterpret_cast<const char*>(data), size);
    bool complete = false;
    const TlvList list = parseList(bytes, &complete);

    for (const Tlv& t : list) {
        bool ok = false;
        (void)t.asByte(&ok);
        (void)t.asBool(&ok);
        (void)t.asUint16(&ok);
        (void)t.asUint32(&ok);
        (void)t.asUnixTime(&ok);
        (void)t.asVln();
        (void)formatAmount(t.asFvln(&ok));
        (void)formatAmount(t.asMoney());
        (void)t.asText();
        (void)parseStlv(t);
        (void)parseMap(t);
        (void)parseMultiMap(t);
    }
    // Without skipped tag-0 records, a complete parse re-serialises exactly.
    const Bytes again = serialize(list);
    if (complete && again.size() == size && again != Bytes(bytes)) std::abort();
    if (again.size() > size) std::abort();

    // parseFront and parseExact agree with the list parser on the first record.
    Tlv first;
    Bytes in(bytes);
    if (first.parseFront(in)) {
        Tlv exact;
        const std::size_t len = size - in.size();
        if (!exact.parseExact(bytes.substr(0, len)) || !(exact == first)) std::abort();
    } else if (in.size() != size) {
        std::abort();
    }
    return 0;
}
