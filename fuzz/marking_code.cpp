// Feeds arbitrary text to the marking-code recogniser and checks the shape of
// what comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/marking_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView code(reinterpret_cast<const char*>(data), size);
    const ParsedCode p = parseMarkingCode(code);
    if (!isAcceptedKind(p.productCode.kind)) std::abort();
    if (p.rawText.size() > size) std::abort();
    if (p.productCode.kind == tag::kCodeUnknown && p.productCode.codeText.size() > 32) std::abort();
    // Verification parts are kept only for GS1.M, and always begin with their AI.
    if (p.productCode.kind != tag::kCodeGs1M && (!p.keyId.empty() || !p.signature.empty() || !p.cryptoTail.empty()))
        std::abort();
    if (!p.keyId.empty() && p.keyId.rfind("91", 0) != 0) std::abort();
    if (!p.signature.empty() && p.signature.rfind("92", 0) != 0) std::abort();
    if (!p.cryptoTail.empty() && p.cryptoTail.rfind("93", 0) != 0) std::abort();
    // The product code survives its own TLV form.
    const ProductCode back = ProductCode::fromStlv(p.productCode.toStlv());
    if (back.kind != p.productCode.kind) std::abort();

    MarkingCode mc;
    mc.applyMarkedGoodsData(parseList(code));
    (void)mc.isValid();
    return 0;
}
