/* The C interface of the maker's device-access library: the six functions
 * that Glintwatch calls, and the device information record they fill.
 * The run-time binding takes its function types from here, and the virtual
 * board in sim/ implements exactly these. Valid C and C++. */
#ifndef GLINTWATCH_VANTORIX_H
#define GLINTWATCH_VANTORIX_H

#include <stdint.h>

#if defined(_WIN32)
#define VTRX_CALL __stdcall
#else
#define VTRX_CALL
#endif

/* Only a library that implements these functions defines VTRX_BUILDING_LIBRARY. */
#if defined(VTRX_BUILDING_LIBRARY)
#if defined(_WIN32)
#define VTRX_API __declspec(dllexport)
#else
#define VTRX_API __attribute__((visibility("default")))
#endif
#else
#define VTRX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 10 bytes, packed: the instance number that VTRX_OpenDeviceInstance takes,
 * then the serial as ANSI text, not necessarily zero-terminated. */
#pragma pack(push, 1)
typedef struct DeviceInfo {
    uint8_t bInstance;
    uint8_t abSerialId[9];
} DeviceInfo;
#pragma pack(pop)

/* Fills records[0..n-1] (room for 128) and returns n; 0 = no device. */
VTRX_API uint8_t VTRX_CALL VTRX_GetDeviceInfo(const char *name, DeviceInfo *records);
/* name: a writable, zero-terminated buffer the library may rewrite in place.
 * Returns the handle, -1 when not opened. */
VTRX_API int32_t VTRX_CALL VTRX_OpenDeviceInstance(char *name, uint8_t instance);
/* Low 16 bits zero = failed; the handle is gone either way. */
VTRX_API uint16_t VTRX_CALL VTRX_CloseDeviceInstance(int32_t handle);
/* Nonzero = the device is present. */
VTRX_API uint16_t VTRX_CALL VTRX_DetectDevice(int32_t handle);
/* Stores at most maxCount bytes at buffer; returns the count, 0 = none, negative = error. */
VTRX_API int32_t VTRX_CALL VTRX_ReadDebugBuffer(uint8_t *buffer, int32_t handle, int32_t maxCount);
VTRX_API void VTRX_CALL VTRX_SetProperty(int32_t handle, uint8_t property, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
