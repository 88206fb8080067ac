/*
 * Translates one-byte measure unit codes into CP866 names with a single switch, which also decides
 * which codes are accepted. isMeasureUnit asks for the name and treats an empty one as unknown, so
 * adding a case extends both functions.
 */
#include "codec/measure_units.h"

#include "base/cp866.h"

using namespace cp866::literals;

std::string_view measureUnitName(std::uint8_t code) {
    // Codes run in groups of ten with gaps; 43, for example, falls to the default and gets an
    // empty name.
    switch (code) {
        case 0: return "шт."_cp866;
        case 10: return "г"_cp866;
        case 11: return "кг"_cp866;
        case 12: return "т"_cp866;
        case 20: return "см"_cp866;
        case 21: return "дм"_cp866;
        case 22: return "м"_cp866;
        case 30: return "кв.см"_cp866;
        case 31: return "кв.дм"_cp866;
        case 32: return "кв.м"_cp866;
        case 40: return "мл"_cp866;
        case 41: return "л"_cp866;
        case 42: return "куб.м"_cp866;
        case 50: return "кВт*ч"_cp866;
        case 51: return "ГКал"_cp866;
        case 70: return "сутки"_cp866;
        case 71: return "час"_cp866;
        case 72: return "мин"_cp866;
        case 73: return "с"_cp866;
        case 80: return "Кбайт"_cp866;
        case 81: return "Мбайт"_cp866;
        case 82: return "Гбайт"_cp866;
        case 83: return "Тбайт"_cp866;
        default: return {};
    }
}

bool isMeasureUnit(std::uint8_t code) {
    constexpr std::uint8_t kOther = 255;  // accepted, printed as nothing
    // 255 has no name, so without its own test it would be refused like a code from a gap.
    return code == kOther || !measureUnitName(code).empty();
}
