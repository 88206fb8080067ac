// What a client should do about each result code of the register: the
// "What to do" column of the result-code table in docs/pos-guide.md,
// section 7, kept word for word so that the guide and the gateway agree.
#include "gateway/advice.h"

#include <array>
#include <utility>

namespace gateway {

namespace {

struct Row {
    std::uint16_t code;
    const char* advice;
};

constexpr std::array kAdvice{
    Row{0, ""},
    Row{6, "ask for a document 1 or above"},
    Row{9, "the register was swapped: a new registration with the tax service"},
    Row{11, "fix the registration data"},
    Row{12, "check its digits"},
    Row{13, "use the number the tax service issued"},
    Row{14, "log in as a cashier who has the right"},
    Row{18, "write the serial number (0x13F)"},
    Row{23, "register first (section 3.1)"},
    Row{24, "close the shift"},
    Row{25, "open a shift"},
    Row{33, "fix the item"},
    Row{34, "fix the item"},
    Row{35, "fix the item"},
    Row{37, "send quantity 1"},
    Row{38, "fix the item"},
    Row{39, "fix the item"},
    Row{40, "fix the item"},
    Row{41, "fix the item"},
    Row{42, "send unit 0 or none"},
    Row{43, "fix the rate"},
    Row{53, "scan the code again"},
    Row{60, "the storage cannot be used with this register"},
    Row{61, "send 4"},
    Row{259, "send the 2007 record (183 kind 1) first"},
    Row{264, "retry after a moment"},
    Row{265, "check the CRC; send again"},
    Row{266, "check the code"},
    Row{267, "write the whole frame in one write; LEN 2 to 2048"},
    Row{269, "write the serial number (0x13F)"},
    Row{273, "after ENQ: reconnect and read 0x30 (section 6); with a request's id: service the register"},
    Row{274, "check the cashier number and password"},
    Row{275, "send the 5-byte prefix and the data"},
    Row{276, "check the number"},
    Row{277, "service the register"},
    Row{278, "fix the data; begin the document again"},
    Row{279, "set the clock (0x104)"},
    Row{280, "nothing to do"},
    Row{281, "service the register"},
    Row{284, "cancel with 6, begin again"},
    Row{285, "begin the document again"},
    Row{286, ""},
    Row{296, "pay by card, or cash in first (419)"},
    Row{511, "report a fault"},
    Row{976, "at a begin: nothing happened, fix the printer or send print byte 0. At 22: the receipt is made, see section 6"},
    Row{977, "as 976: at 22 the receipt is made and signed but not printed: insert paper, print a copy with 261, never sell it again"},
    Row{1003, "fix the data"},
    Row{1281, "check the command and its data"},
    Row{1282, "read 0x30 and act on it"},
    Row{1283, "service the storage"},
    Row{1285, "replace the storage"},
    Row{1286, "replace the storage"},
    Row{1287, "set the clock"},
    Row{1288, "check the number against the last FD"},
    Row{1289, "Tell them apart by the command: at 7, 22, 18, 20, 25 and 5 the code is always the storage's (the register checks no payload there); at the commands listed under (a), with such a payload, it is the register's, and nothing reached the storage. Fix the payload or the document's sums, then begin again"},
    Row{1290, "begin the document again"},
    Row{1291, "send 2007 before 1059"},
    Row{1293, "add the requisite; begin the receipt again"},
    Row{1296, "make a smaller document"},
    Row{1301, "get the OFD exchange going (the unsent documents: 0x20)"},
    Row{1302, "close the shift and open a new one"},
    Row{1304, "fix the value (section 4); begin the receipt again"},
    Row{1533, "read 0x30: the document may or may not exist (section 6)"},
    Row{1534, "check the storage; send 6 before the next document"},
    Row{1535, "read 0x30; use 64 without printing to see the raw record"},
};

}  // namespace

std::string adviceFor(std::uint16_t code) {
    for (const Row& r : kAdvice)
        if (r.code == code) return r.advice;
    // The storage's own codes the table does not list one by one.
    if (code > 0x500 && code <= 0x53D) return "see the storage's answer codes in docs/virtual-fiscal-storage.md";
    return "report a fault";
}

}  // namespace gateway
