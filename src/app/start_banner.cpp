/*
 * Builds the start banner as a text block and sends it to the printer below the logo. The block is
 * put together by build from plain arguments, while buildFromSharedState supplies those arguments
 * from the shared records and the clock. CoreWorker::printStartBanner prepares the printer first,
 * then takes the block and prints it.
 */
#include "app/start_banner.h"

#include "codec/model_data.h"
#include "config/settings.h"
#include "base/text_utils.h"
#include "app/core_worker.h"
#include "base/cp866.h"
#include "core/shared_state.h"
#include "codec/reg_data.h"
#include "codec/fs_status.h"
#include "platform/platform.h"

using namespace cp866::literals;

namespace banner {
namespace {
constexpr std::uint32_t kLargeFont = 3;
constexpr char kStar = '*';
constexpr char kColumns = '\t';
constexpr std::string_view kDateFormat = "%d.%m.%Y";
constexpr std::string_view kTimeFormat = "%H:%M:%S";
}  // namespace

PrintStyle style() {
    PrintStyle s;
    s.setFont(kLargeFont);
    s.set(PrintStyle::kCentreBit | PrintStyle::kBoldBit);
    return s;
}

std::vector<Bytes> registrationLines(const FsFullStatus* status, const RegData* reg) {
    // The null tests come first because isFiscalMode is called through the pointer. An empty
    // result simply adds no lines to the banner.
    if (!status || !reg || !status->isFiscalMode()) return {};
    return {
        reg->userName,
        reg->settlementAddress,
        reg->settlementPlace,
        Bytes("ИНН"_cp866) + kColumns + reg->userInn,
        Bytes("РН ККТ"_cp866) + kColumns + reg->regNumber,
    };
}

PrintBuffer build(const ModelData& model, const FsFullStatus* status, const RegData* reg, std::time_t now) {
    PrintBuffer b;
    b.style = style();
    // The width is asked of the banner's own style, so b.style has to be assigned before this
    // line.
    const Bytes stars(static_cast<std::size_t>(b.style.charsPerLine()), kStar);
    b.lines.push_back(stars);
    b.lines.push_back(model.modelNameText() + " " + model.versionTextRead());
    for (auto& line : registrationLines(status, reg)) b.lines.push_back(std::move(line));
    b.lines.push_back(Bytes("ЗН"_cp866) + kColumns + model.serialText());
    b.lines.push_back(textutil::formatLocalTime(now, kDateFormat) + kColumns + textutil::formatLocalTime(now, kTimeFormat));
    b.lines.push_back(stars);
    return b;
}

PrintBuffer buildFromSharedState() {
    // These locals hold the records until build returns, which keeps the raw pointers passed to it
    // valid.
    const auto model = SharedState::modelData();
    const auto status = SharedState::fsStatus();
    const auto reg = SharedState::regData();
    const ModelData fallback = ModelData::makeDefault();
    // Without model data the default record is printed instead; a null status or registration only
    // drops the registration lines.
    return build(model ? *model : fallback, status.get(), reg.get(), platform::now());
}

}  // namespace banner

// Every step goes on whatever the printer answers: an absent or silent
// printer only costs the polls of the driver.
void CoreWorker::printStartBanner() {
    config::applyPrinterSettings();
    (void)printer->open();
    (void)printer->reinit();
    (void)printer->status();
    const PrintBuffer block = banner::buildFromSharedState();
    // The logo is printed with the same style as the block.
    const Bytes text = block.render(false);
    (void)printer->printImage(print::logo(), block.style);
    (void)printer->printText(text);
    (void)printer->finish();
}
