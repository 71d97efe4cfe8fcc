// CRC-32 with the IEEE polynomial (reflected 0xEDB88320), as .tic files and zip use it.
#ifndef TRELVANE_KERNEL_SERVICES_CRC32_H_
#define TRELVANE_KERNEL_SERVICES_CRC32_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::kernel {

// Continues a CRC over more bytes: start with crc = 0, feed the data in any number of pieces; the
// result after the last piece is the CRC of all of them ("123456789" gives 0xCBF43926).
// Uses carry-less multiplication where the processor has it, else the tables.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);
// The same with the table method only (slicing-by-16), for machines without PCLMULQDQ; exposed
// so that tests and benchmarks reach it on any machine.
uint32_t Crc32UpdateTables(uint32_t crc, const void* data, size_t size);

// The CRC-32 of a whole file, read in large blocks. On failure answers 0 and sets *error to the
// errno of the failing call; on success *error is 0.
uint32_t Crc32OfFile(const std::string& path, int* error);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_SERVICES_CRC32_H_
