// The COM VARIANT as far as this program carries one.
#pragma once

#include "compat/system/Win32Types.h"

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UI1 = 17,
  VT_SAFEARRAY = 27,
};

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    char* bstrVal;  // the layer's BSTR: a malloc'ed C string
    void* byref;
  };
};
typedef tagVARIANT VARIANT;
typedef VARIANT* LPVARIANT;
