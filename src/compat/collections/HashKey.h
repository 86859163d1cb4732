// Hash values of map keys; a key's bucket is its hash modulo the table size.
#pragma once

#include <cstdint>
#include <type_traits>

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

// Text keys: h = h * 33 + c over the bytes up to the NUL, each taken as a signed char, in
// unsigned 32-bit arithmetic. A null key hashes as the empty text.
inline UINT HashKey(const char* key) {
  UINT nHash = 0;
  if (key != nullptr) {
    while (*key != '\0') nHash = (nHash << 5) + nHash + static_cast<UINT>(static_cast<signed char>(*key++));
  }
  return nHash;
}
inline UINT HashKey(const CString& key) { return HashKey(static_cast<const char*>(key)); }

// Integer, enumeration and pointer keys: the low 32 bits shifted right by 4.
template <class ARG_KEY>
  requires(std::is_integral_v<ARG_KEY> || std::is_enum_v<ARG_KEY> ||
           (std::is_pointer_v<ARG_KEY> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<ARG_KEY>>, char>))
inline UINT HashKey(ARG_KEY key) {
  if constexpr (std::is_pointer_v<ARG_KEY>) {
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(key)) >> 4;
  } else {
    return static_cast<UINT>(static_cast<uint64_t>(key)) >> 4;
  }
}
