#pragma once

#include "sim/SimState.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vsim {

// One command of the control tool, vantorix-sim: args are the words after
// the program name (and after --state PATH). Returns the exit status.
int runCommand(State &state, const std::string &statePath, const std::vector<std::string> &args, std::ostream &out,
               std::ostream &err);
void printUsage(std::ostream &out);

// NAME:INSTANCE:SERIAL, split at the last two colons; SERIAL is up to 9
// characters (9 leaves no terminator in the record).
bool parseDeviceSpec(const std::string &text, DeviceSpec *spec, std::string *error);
// Hex digit pairs, blanks, commas and "0x" prefixes allowed between bytes.
bool parseHex(const std::string &text, std::vector<std::uint8_t> *bytes);

} // namespace vsim
