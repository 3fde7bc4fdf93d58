#pragma once

#include <cstdint>

// Application states, held in bAppState.
enum : std::uint8_t {
    AS_IDLE = 0,
    AS_ACTIVE_CONN = 1,
    AS_ACTIVE_DISCON = 2,
    AS_SUSPEND = 3,
};

// Application events, passed to HandleAppEvent.
constexpr std::int32_t AE_CLOSE = 0;
constexpr std::int32_t AE_OPEN = 1;
constexpr std::int32_t AE_DISCON = 2;
constexpr std::int32_t AE_SUSPEND = 3;
