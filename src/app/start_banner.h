#pragma once
// The banner printed when the register starts: the logo, then a centred bold
// block in the large font with a line of stars, the model and its version,
// the registration lines (fiscal mode only), the factory serial number, the
// date and time, and a closing line of stars.

#include <ctime>
#include <vector>

#include "base/bytes.h"
#include "print/printer.h"

struct ModelData;
struct FsFullStatus;
class RegData;

namespace banner {

PrintStyle style();

// User name, settlement address, settlement place, "ИНН\t<user INN>" and
// "РН ККТ\t<registration number>" when both records are at hand and the
// storage is in fiscal mode; none otherwise.
std::vector<Bytes> registrationLines(const FsFullStatus* status, const RegData* reg);

// The text block, with `now` as the printed date and time.
PrintBuffer build(const ModelData& model, const FsFullStatus* status, const RegData* reg, std::time_t now);
// The same from the current shared state and clock.
PrintBuffer buildFromSharedState();

}  // namespace banner
