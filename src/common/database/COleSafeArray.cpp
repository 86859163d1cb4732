/*
 * Keeps the elements of a one-dimensional array in malloc'ed storage and turns them into a Base64
 * text blob held in a variant. CreateOneDim first releases any earlier contents, then allocates
 * zeroed storage for the element type and copies the caller's data, duplicating each text. Detach
 * writes the header and elements little-endian and Base64-encodes the result. Detach does not
 * release the elements, so it can be called more than once. Release runs from the destructor and
 * from CreateOneDim.
 */
#include "common/database/COleSafeArray.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/crypto/CBase64.h"
#include "compat/system/Logger.h"

namespace {

// Texts take a pointer's size because the storage holds pointers to C strings. Any other type
// gives 0, which CreateOneDim treats as "no storage".
DWORD ElementSize(VARTYPE type) {
  switch (type) {
    case VT_BSTR: return sizeof(char*);
    case VT_I4: return 4;
    case VT_BOOL: return sizeof(VARIANT_BOOL);
    case VT_UI1: return 1;
    default: return 0;
  }
}

// Little-endian: 0x01020304 is appended as the bytes 04 03 02 01.
void Put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((unsigned char)(v >> (8 * i)));
}

}  // namespace

COleSafeArray::COleSafeArray() {
  vt = VT_EMPTY;
  wReserved1 = wReserved2 = wReserved3 = 0;
  byref = nullptr;
}

COleSafeArray::~COleSafeArray() { Release(); }

// Each text is freed before the pointer array that holds it, and this reads m_nElements, so it
// must run before the count is reset.
void COleSafeArray::Release() {
  if (m_vtElement == VT_BSTR && m_pvData) {
    char** texts = (char**)m_pvData;
    for (LONG i = 0; i < m_nElements; ++i) free(texts[i]);
  }
  free(m_pvData);
  m_pvData = nullptr;
  free(bstrVal);  // the blob text of an earlier Detach
  bstrVal = nullptr;
  m_nElements = 0;
  m_cbElements = 0;
}

void COleSafeArray::CreateOneDim(VARTYPE elementType, DWORD count, const void* data) {
  Release();
  vt = VT_SAFEARRAY;
  m_vtElement = elementType;
  m_cbElements = ElementSize(elementType);
  m_nElements = (LONG)count;
  // An unknown type or a zero count keeps the count but allocates nothing.
  if (!m_cbElements || !count) return;
  m_pvData = calloc(count, m_cbElements);
  if (!m_pvData) {
    ORVEX_LOG_E("no memo");
    // The count drops to 0 so that Release and Detach never walk storage that does not exist.
    m_nElements = 0;
    return;
  }
  if (!data) return;
  if (elementType == VT_BSTR) {
    const char* const* source = (const char* const*)data;
    char** texts = (char**)m_pvData;
    // Each text is duplicated, so the caller keeps its own strings; a null entry stays null.
    for (DWORD i = 0; i < count; ++i) texts[i] = source[i] ? strdup(source[i]) : nullptr;
  } else {
    memcpy(m_pvData, data, (size_t)count * m_cbElements);
  }
}

VARIANT COleSafeArray::Detach() {
  if (vt != VT_SAFEARRAY) ORVEX_ASSERT_IGNORED();
  if (!ElementSize(m_vtElement)) ORVEX_ASSERT_IGNORED();
  if (m_cbElements == 0) ORVEX_ASSERT_IGNORED();
  if (m_nElements < 0) ORVEX_ASSERT_IGNORED();
  if (bstrVal) {
    // A blob of an earlier Detach: replaced by the one built now.
    ORVEX_ASSERT_IGNORED();
    free(bstrVal);
    bstrVal = nullptr;
  }

  std::vector<unsigned char> blob;
  Put32(blob, 0);
  blob.push_back((unsigned char)m_vtElement);
  blob.push_back((unsigned char)(m_vtElement >> 8));
  // Elements are written only when storage exists.
  const LONG count = m_nElements > 0 && m_pvData ? m_nElements : 0;
  Put32(blob, (uint32_t)(m_nElements > 0 ? m_nElements : 0));
  switch (m_vtElement) {
    case VT_BSTR: {
      char** texts = (char**)m_pvData;
      for (LONG i = 0; i < count; ++i) {
        // A null text is written as length 0 with no characters, the same as an empty text.
        const size_t n = texts[i] ? strlen(texts[i]) : 0;
        Put32(blob, (uint32_t)n);
        blob.insert(blob.end(), texts[i], texts[i] + n);
      }
      break;
    }
    case VT_I4:
    case VT_BOOL:
    case VT_UI1: {
      const unsigned char* bytes = (const unsigned char*)m_pvData;
      if (count) blob.insert(blob.end(), bytes, bytes + (size_t)count * m_cbElements);
      break;
    }
    default:
      ORVEX_ASSERT_IGNORED();
      break;
  }

  CBase64 coder;
  coder.Encode(blob.data(), (unsigned int)blob.size(), 0);
  VARIANT result{};
  result.vt = VT_SAFEARRAY;
  result.wReserved1 = wReserved1;
  // The encoded text is duplicated so it outlives the coder; the caller frees it.
  result.bstrVal = strdup(coder.EncodedMessage());
  return result;
}
