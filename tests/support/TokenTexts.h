#pragma once

// The firmware's predefined message texts, as the tests expect to find them
// in the decoder's table: the 39 defined ones (blanks at the ends are part of
// the texts) with their lengths, and the text of every other entry. Plain
// C++, so that the fuzzer's reference model can use it too.

#include <cstddef>

namespace tokentexts {

struct Defined {
    int index;
    const char *text;
    std::size_t length;
};

inline constexpr Defined kDefined[] = {
    {0, "Error - VR_Set = default case: 0x", 33},
    {1, "VR_SetTest: ", 12},
    {2, "VR_SetIoConfig: 0x", 18},
    {3, "VR_SetWriteIoPorts: 0x", 22},
    {4, "VR_SetWriteI2C: ", 16},
    {5, "VR_SetWriteFastXfer: 0x", 23},
    {6, "VR_SetProperty: 0x", 18},
    {32, "Error - VR_Get = default case: 0x", 33},
    {33, "VR_GetTest: ", 12},
    {34, "VR_GetIoConfig: 0x", 18},
    {35, "VR_GetReadIoPorts: 0x", 21},
    {36, "VR_GetReadI2C: ", 15},
    {37, "VR_GetVersion: ", 15},
    {38, "VR_GetReadFastXfer: 0x", 22},
    {39, "VR_GetProperty: 0x", 18},
    {40, "VR_GetSerialId: ", 16},
    {41, "VR_GetLastError: ", 17},
    {64, "I2C_TRANS_NOADR 0x", 18},
    {65, "I2C_TRANS_8ADR 0x", 17},
    {66, "I2C_TRANS_16ADR 0x", 18},
    {67, "I2C_TRANS_NOADR_NS 0x", 21},
    {68, "I2C_TRANS_XICOR 0x", 18},
    {79, "Eeprom Nak Polling Success, Count = 0x", 38},
    {80, " no error", 9},
    {81, " invalid parameter", 18},
    {82, " default case error", 19},
    {83, " invalid state", 14},
    {84, " Invalid wValue, wValue = ", 26},
    {85, " Invalid wIndex, wIndex = ", 26},
    {86, " Invalid wLength, wLength = ", 28},
    {87, " Unexpected byte count, expected 0x", 35},
    {90, " Eeprom Table Not Valid", 23},
    {91, "Eeprom Nak Polling Failure, Count = 0x", 38},
    {92, " nak", 4},
    {93, " timeout", 8},
    {94, " busy", 5},
    {95, " bus error", 10},
    {110, "Vantorix Custom Firmware, version ", 34},
    {111, "Vantorix Standard Firmware, version ", 36},
};

inline constexpr const char *kUndefined = "(UnDefined Debug String Code) ";

} // namespace tokentexts
