#include "printer/printer_device.h"

#include "printer/virtual_printer.h"

std::unique_ptr<SimDevice> makePrinterDevice(const std::string& dir, const std::vector<std::string>& opts,
                                             bool paced) {
    auto printer = std::make_unique<vprinter::VirtualPrinter>(dir, opts);
    if (!paced) return printer;
    printer->enableMechanism();
    return pacedDevice(std::move(printer), kPrinterBaud);
}
