#include "capture/DebugDecoder.h"

#include "display/DebugWindow.h"

namespace {
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kFirstToken = 0x80;
} // namespace

void DebugDecoder::InitDebugStrings()
{
    for (std::string &entry : sDebugStrings)
        entry = "(UnDefined Debug String Code) ";

    sDebugStrings[0] = "Error - VR_Set = default case: 0x";
    sDebugStrings[1] = "VR_SetTest: ";
    sDebugStrings[2] = "VR_SetIoConfig: 0x";
    sDebugStrings[3] = "VR_SetWriteIoPorts: 0x";
    sDebugStrings[4] = "VR_SetWriteI2C: ";
    sDebugStrings[5] = "VR_SetWriteFastXfer: 0x";
    sDebugStrings[6] = "VR_SetProperty: 0x";

    sDebugStrings[32] = "Error - VR_Get = default case: 0x";
    sDebugStrings[33] = "VR_GetTest: ";
    sDebugStrings[34] = "VR_GetIoConfig: 0x";
    sDebugStrings[35] = "VR_GetReadIoPorts: 0x";
    sDebugStrings[36] = "VR_GetReadI2C: ";
    sDebugStrings[37] = "VR_GetVersion: ";
    sDebugStrings[38] = "VR_GetReadFastXfer: 0x";
    sDebugStrings[39] = "VR_GetProperty: 0x";
    sDebugStrings[40] = "VR_GetSerialId: ";
    sDebugStrings[41] = "VR_GetLastError: ";

    sDebugStrings[64] = "I2C_TRANS_NOADR 0x";
    sDebugStrings[65] = "I2C_TRANS_8ADR 0x";
    sDebugStrings[66] = "I2C_TRANS_16ADR 0x";
    sDebugStrings[67] = "I2C_TRANS_NOADR_NS 0x";
    sDebugStrings[68] = "I2C_TRANS_XICOR 0x";
    sDebugStrings[79] = "Eeprom Nak Polling Success, Count = 0x";

    sDebugStrings[80] = " no error";
    sDebugStrings[81] = " invalid parameter";
    sDebugStrings[82] = " default case error";
    sDebugStrings[83] = " invalid state";
    sDebugStrings[84] = " Invalid wValue, wValue = ";
    sDebugStrings[85] = " Invalid wIndex, wIndex = ";
    sDebugStrings[86] = " Invalid wLength, wLength = ";
    sDebugStrings[87] = " Unexpected byte count, expected 0x";
    sDebugStrings[90] = " Eeprom Table Not Valid";
    sDebugStrings[91] = "Eeprom Nak Polling Failure, Count = 0x";
    sDebugStrings[92] = " nak";
    sDebugStrings[93] = " timeout";
    sDebugStrings[94] = " busy";
    sDebugStrings[95] = " bus error";

    sDebugStrings[110] = "Vantorix Custom Firmware, version ";
    sDebugStrings[111] = "Vantorix Standard Firmware, version ";
}

void DebugDecoder::DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead)
{
    if (abDebugBuf == nullptr || lBytesRead < 1)
        return;
    const std::uint8_t *p = abDebugBuf;
    const std::uint8_t *const end = abDebugBuf + lBytesRead;

    sDebugLine.clear();
    while (p < end) {
        // Plain characters go over in runs; a line feed or a token byte ends a run.
        const std::uint8_t *run = p;
        while (p < end && *p < kFirstToken && *p != kLineFeed)
            ++p;
        sDebugLine.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        if (*p == kLineFeed)
            endPiece(true);
        else
            sDebugLine += sDebugStrings[*p - kFirstToken];
        ++p;
    }
    // The rest after the last line feed is continued by the next read in the
    // window and in the line stream, not here.
    if (end[-1] != kLineFeed)
        endPiece(false);
    sDebugLine.clear();
}

void DebugDecoder::endPiece(bool lineEnd)
{
    if (m_window != nullptr)
        m_window->WriteDebugWindow(sDebugLine, kAppend, lineEnd ? kLineEnd : kNoLineEnd);
    m_lines.take(sDebugLine, lineEnd);
    sDebugLine.clear();
}
