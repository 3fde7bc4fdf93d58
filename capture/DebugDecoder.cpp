#include "capture/DebugDecoder.h"

#include "display/DebugWindow.h"

#include <algorithm>

namespace {
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kFirstToken = 0x80;
constexpr std::uint8_t kAppend = 1;
} // namespace

void DebugDecoder::InitDebugStrings()
{
    for (QString &entry : sDebugStrings)
        entry = QStringLiteral("(UnDefined Debug String Code) ");

    sDebugStrings[0] = QStringLiteral("Error - VR_Set = default case: 0x");
    sDebugStrings[1] = QStringLiteral("VR_SetTest: ");
    sDebugStrings[2] = QStringLiteral("VR_SetIoConfig: 0x");
    sDebugStrings[3] = QStringLiteral("VR_SetWriteIoPorts: 0x");
    sDebugStrings[4] = QStringLiteral("VR_SetWriteI2C: ");
    sDebugStrings[5] = QStringLiteral("VR_SetWriteFastXfer: 0x");
    sDebugStrings[6] = QStringLiteral("VR_SetProperty: 0x");

    sDebugStrings[32] = QStringLiteral("Error - VR_Get = default case: 0x");
    sDebugStrings[33] = QStringLiteral("VR_GetTest: ");
    sDebugStrings[34] = QStringLiteral("VR_GetIoConfig: 0x");
    sDebugStrings[35] = QStringLiteral("VR_GetReadIoPorts: 0x");
    sDebugStrings[36] = QStringLiteral("VR_GetReadI2C: ");
    sDebugStrings[37] = QStringLiteral("VR_GetVersion: ");
    sDebugStrings[38] = QStringLiteral("VR_GetReadFastXfer: 0x");
    sDebugStrings[39] = QStringLiteral("VR_GetProperty: 0x");
    sDebugStrings[40] = QStringLiteral("VR_GetSerialId: ");
    sDebugStrings[41] = QStringLiteral("VR_GetLastError: ");

    sDebugStrings[64] = QStringLiteral("I2C_TRANS_NOADR 0x");
    sDebugStrings[65] = QStringLiteral("I2C_TRANS_8ADR 0x");
    sDebugStrings[66] = QStringLiteral("I2C_TRANS_16ADR 0x");
    sDebugStrings[67] = QStringLiteral("I2C_TRANS_NOADR_NS 0x");
    sDebugStrings[68] = QStringLiteral("I2C_TRANS_XICOR 0x");
    sDebugStrings[79] = QStringLiteral("Eeprom Nak Polling Success, Count = 0x");

    sDebugStrings[80] = QStringLiteral(" no error");
    sDebugStrings[81] = QStringLiteral(" invalid parameter");
    sDebugStrings[82] = QStringLiteral(" default case error");
    sDebugStrings[83] = QStringLiteral(" invalid state");
    sDebugStrings[84] = QStringLiteral(" Invalid wValue, wValue = ");
    sDebugStrings[85] = QStringLiteral(" Invalid wIndex, wIndex = ");
    sDebugStrings[86] = QStringLiteral(" Invalid wLength, wLength = ");
    sDebugStrings[87] = QStringLiteral(" Unexpected byte count, expected 0x");
    sDebugStrings[90] = QStringLiteral(" Eeprom Table Not Valid");
    sDebugStrings[91] = QStringLiteral("Eeprom Nak Polling Failure, Count = 0x");
    sDebugStrings[92] = QStringLiteral(" nak");
    sDebugStrings[93] = QStringLiteral(" timeout");
    sDebugStrings[94] = QStringLiteral(" busy");
    sDebugStrings[95] = QStringLiteral(" bus error");

    sDebugStrings[110] = QStringLiteral("Vantorix Custom Firmware, version ");
    sDebugStrings[111] = QStringLiteral("Vantorix Standard Firmware, version ");
}

void DebugDecoder::DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead)
{
    if (abDebugBuf == nullptr || lBytesRead < 1)
        return;
    const std::int32_t n = std::min(lBytesRead, kMaxBytesRead);

    sDebugLine.clear();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t b = abDebugBuf[i];
        if (b == kLineFeed) {
            m_window.WriteDebugWindow(sDebugLine, kAppend, 1);
            sDebugLine.clear();
        } else if (b >= kFirstToken) {
            sDebugLine += sDebugStrings[b - kFirstToken];
        } else {
            sDebugLine += QChar(char16_t(b));
        }
    }
    // The rest after the last line feed is continued by the next read in the
    // window itself, not here.
    if (abDebugBuf[n - 1] != kLineFeed)
        m_window.WriteDebugWindow(sDebugLine, kAppend, 0);
    sDebugLine.clear();
}
