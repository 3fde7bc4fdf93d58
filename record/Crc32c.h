#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final xor 0xFFFFFFFF): the checksum of every record of a recording. Uses the
// processor's crc32 instruction where it has one, and eight tables of 256
// entries otherwise; both give the same values ("123456789" -> 0xE3069283).
std::uint32_t crc32c(const void *data, std::size_t size);

// Continues a checksum: crc32c(a + b) == crc32cExtend(crc32c(a), b).
std::uint32_t crc32cExtend(std::uint32_t crc, const void *data, std::size_t size);

// The table-driven computation alone, whatever the processor has (for the
// tests, which compare the two).
std::uint32_t crc32cPortable(std::uint32_t crc, const void *data, std::size_t size);
