// Small stand-ins for a maker's library, loaded by the binding's tests:
// - the full one answers every call in a way the test controls through the
//   arguments, including counts larger than the caller's room;
// - built with PARTIAL_LIBRARY, the read and set-property functions are missing.

#include "device/vantorix.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// name: the decimal count to report; each record i gets instance i and a
// 9-character serial with no terminator.
VTRX_API uint8_t VTRX_CALL VTRX_GetDeviceInfo(const char *name, DeviceInfo *records)
{
    const int count = std::atoi(name);
    for (int i = 0; i < count && i < 255; ++i) {
        records[i].bInstance = static_cast<uint8_t>(i);
        std::memcpy(records[i].abSerialId, "SERIAL-99", 9);
        records[i].abSerialId[8] = static_cast<uint8_t>('0' + i % 10);
    }
    return static_cast<uint8_t>(count);
}

VTRX_API int32_t VTRX_CALL VTRX_OpenDeviceInstance(char *, uint8_t instance)
{
    return 1000 + instance;
}

VTRX_API uint16_t VTRX_CALL VTRX_CloseDeviceInstance(int32_t)
{
    return 1;
}

VTRX_API uint16_t VTRX_CALL VTRX_DetectDevice(int32_t)
{
    return 1;
}

#if !defined(PARTIAL_LIBRARY)
// handle: the count to report; at most maxCount bytes are stored.
VTRX_API int32_t VTRX_CALL VTRX_ReadDebugBuffer(uint8_t *buffer, int32_t handle, int32_t maxCount)
{
    const int32_t stored = handle < maxCount ? handle : maxCount;
    for (int32_t i = 0; i < stored; ++i)
        buffer[i] = static_cast<uint8_t>('a' + i % 26);
    return handle;
}

VTRX_API void VTRX_CALL VTRX_SetProperty(int32_t, uint8_t, uint8_t)
{
}
#endif

} // extern "C"
