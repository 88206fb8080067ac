/*
 * Builds the virtual printer and wraps it in up to two layers, the tracer next to the printer and
 * the pacing outermost.
 */
#include "printer/printer_device.h"

#include "printer/virtual_printer.h"
#include "sandbox/traced_device.h"

std::unique_ptr<SimDevice> makePrinterDevice(const std::string& dir, const std::vector<std::string>& opts,
                                             bool paced, sandbox::LineTrace* trace) {
    auto printer = std::make_unique<vprinter::VirtualPrinter>(dir, opts);
    // Has to happen before the move below, which leaves `printer` null.
    if (paced) printer->enableMechanism();
    std::unique_ptr<SimDevice> device = std::move(printer);
    if (trace) device = sandbox::tracedDevice(std::move(device), trace);
    if (!paced) return device;
    return pacedDevice(std::move(device), kPrinterBaud);
}
