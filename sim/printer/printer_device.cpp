#include "printer/printer_device.h"

#include <poll.h>
#include <unistd.h>

namespace {

// First version: swallows every byte and never answers.
class SilentPrinter final : public SimDevice {
public:
    void serve(int masterFd, const std::atomic<bool>& stop) override {
        char buf[4096];
        while (!stop) {
            pollfd pfd{masterFd, POLLIN, 0};
            if (::poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN)) {
                if (::read(masterFd, buf, sizeof buf) <= 0) ::usleep(10000);
            }
        }
    }
};

}  // namespace

std::unique_ptr<SimDevice> makePrinterDevice(const std::string&, const std::vector<std::string>&) {
    return std::make_unique<SilentPrinter>();
}
