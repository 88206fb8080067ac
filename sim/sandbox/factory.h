#pragma once
// What the factory does to a new board before it leaves: the identity record
// with the serial number written into the EEPROM, and the directory guarded
// against a second virtual register.

#include <string>

namespace sandbox {

// The serial number a new virtual register gets when none is given.
inline constexpr const char* kDefaultSerial = "0000000001";

// A serial number the identity can hold: 1 to 20 decimal digits.
bool isValidSerial(const std::string& serial);

// Writes the device identifier (when the EEPROM has none yet) and the model
// identity with `serial`, as the host command 0x13F would, into the EEPROM of
// the installed platform. False with `why` filled when it cannot.
bool writeFactoryIdentity(const std::string& serial, std::string& why);

// Holds an exclusive lock on DIR/fiscal-sim.lock for the life of the process
// (the kernel drops it when the process ends, however it ends). False with
// `why` filled when another process holds it or the file cannot be made.
bool lockDir(const std::string& dir, std::string& why);

}  // namespace sandbox
