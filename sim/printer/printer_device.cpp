#include "printer/printer_device.h"

#include "printer/virtual_printer.h"

std::unique_ptr<SimDevice> makePrinterDevice(const std::string& dir, const std::vector<std::string>& opts) {
    return std::make_unique<vprinter::VirtualPrinter>(dir, opts);
}
