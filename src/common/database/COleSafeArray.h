// A one-dimensional COM safe array, carried on this platform as a Base64 blob.
//
// Blob layout (little-endian): u32 0; u16 element type; u32 element count; the elements:
// texts (VT_BSTR) each as u32 length and characters (a null text as length 0); VT_I4,
// VT_BOOL and VT_UI1 as count x element size bytes.
#pragma once

#include "compat/system/Variant.h"
#include "compat/system/Win32Types.h"

class COleSafeArray : public tagVARIANT {
 public:
  COleSafeArray();
  ~COleSafeArray();
  COleSafeArray(const COleSafeArray&) = delete;
  COleSafeArray& operator=(const COleSafeArray&) = delete;

  // Makes this an array of count elements of the type, copied from data (texts: an array of
  // count C-string pointers, each copied) or zero-filled when data is null. Element types
  // other than VT_BSTR, VT_I4, VT_BOOL and VT_UI1 keep their count and no data.
  void CreateOneDim(VARTYPE elementType, DWORD count, const void* data = nullptr);

  // A variant of type VT_SAFEARRAY whose value is a malloc'ed Base64 text of the blob and
  // whose first reserved word is this array's; the caller frees the text. Violated
  // expectations (not an array, unknown element type, bad size or count) are logged as
  // ignored asserts.
  VARIANT Detach();

  VARTYPE m_vtElement = VT_EMPTY;
  DWORD m_cbElements = 0;  // element size in bytes
  LONG m_nElements = 0;
  void* m_pvData = nullptr;  // the elements (texts: an array of malloc'ed C strings)

 private:
  void Release();
};
