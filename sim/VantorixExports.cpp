// The exported functions of the virtual board's libVantorix.so and
// Vantorix.dll: the only symbols the library shows (sim/vantorix.map hides
// everything else; a DLL shows only what VTRX_API marks).

#include "device/vantorix.h"
#include "sim/Board.h"

#include <cstdio>
#include <string>

namespace {

vsim::Board &board()
{
    // Set up at the first call, once per process.
    static vsim::Board instance([]() -> vsim::State & {
        const std::string path = vsim::defaultStatePath();
        std::string error;
        if (vsim::State *state = vsim::mapState(path, &error))
            return *state;
        std::fprintf(stderr, "libVantorix (virtual board): %s; this process gets a board of its own\n", error.c_str());
        return *vsim::privateState();
    }());
    return instance;
}

} // namespace

extern "C" {

VTRX_API uint8_t VTRX_CALL VTRX_GetDeviceInfo(const char *name, DeviceInfo *records)
{
    return board().getDeviceInfo(name, records);
}

VTRX_API int32_t VTRX_CALL VTRX_OpenDeviceInstance(char *name, uint8_t instance)
{
    return board().openDeviceInstance(name, instance);
}

VTRX_API uint16_t VTRX_CALL VTRX_CloseDeviceInstance(int32_t handle)
{
    return board().closeDeviceInstance(handle);
}

VTRX_API uint16_t VTRX_CALL VTRX_DetectDevice(int32_t handle)
{
    return board().detectDevice(handle);
}

VTRX_API int32_t VTRX_CALL VTRX_ReadDebugBuffer(uint8_t *buffer, int32_t handle, int32_t maxCount)
{
    return board().readDebugBuffer(buffer, handle, maxCount);
}

VTRX_API void VTRX_CALL VTRX_SetProperty(int32_t handle, uint8_t property, uint8_t value)
{
    board().setProperty(handle, property, value);
}

} // extern "C"
