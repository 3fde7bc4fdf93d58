#pragma once

// What the virtual board's firmware writes into its debug buffer, in the
// debug stream format: characters, line feeds, and token bytes of 0x80 and up.

#include <cstddef>
#include <cstdint>

namespace vsim {

constexpr const char *kFirmwareVersion = "1.4.2";
constexpr std::size_t kMaxLineSize = 64;

// Line k of the firmware's output after its debug output is switched on.
// Line 0 is the version banner; later lines are vendor-request traces, I2C
// transfers with their outcomes and now and then an error, the same for the
// same k. serial: the device's 9 serial bytes (shown by the serial-id trace).
// Returns the length, line feed included (at most kMaxLineSize).
std::size_t firmwareLine(std::uint64_t k, const std::uint8_t *serial, std::uint8_t *out);

// The full-rate stream: 32-byte lines, each a token, the line number in eight
// hex digits and a rotating run of letters, so that a reader can tell from
// any byte's value where in the stream it belongs.
constexpr std::size_t kFullRateLineSize = 32;
std::uint8_t fullRateByte(std::uint64_t position);
void fillFullRate(std::uint8_t *out, std::uint64_t position, std::size_t count);

} // namespace vsim
