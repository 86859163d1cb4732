#include "common/crypto/CheckSum.h"

#include <cstdint>

#include "compat/system/IppPrimitives.h"

int CheckSum(unsigned char* data, unsigned int length) {
  if (!data || length == 0) return 0;
  // The image sum over one row; rows of at most 1 GiB keep the width within an int.
  constexpr unsigned int kRow = 1u << 30;
  Ipp64f sum = 0;
  for (unsigned int offset = 0; offset < length; offset += kRow) {
    const unsigned int width = length - offset < kRow ? length - offset : kRow;
    IppiSize roi{(int)width, 1};
    ippiSum_8u_C1R(data + offset, (int)width, roi, &sum);
  }
  return (int)(uint32_t)(uint64_t)sum;
}
