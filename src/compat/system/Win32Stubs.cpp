/*
 * Win32 and COM calls with no work to do here. Each ignores its arguments and returns S_OK, 0 or
 * null, or nothing for the void ones; the two that need windows or modules log a message first.
 */
#include "compat/system/Win32Stubs.h"

#include "compat/system/Logger.h"

BOOL IsBadWritePtr(void*, UINT_PTR) { return 0; }
// The bit index is masked to 0-31 so the shift stays defined; bit 33 tests bit 1, the value 2.
BOOL IsBitSet(UINT value, int bit) { return (value & (1u << ((unsigned)bit & 31u))) != 0; }

HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}
HRESULT VariantClear(VARIANT*) { return S_OK; }
HRESULT VariantCopy(VARIANT*, const VARIANT*) { return S_OK; }
void GetSystemInfo(LPSYSTEM_INFO) {}

DWORD GetVersion() { return 0; }
LRESULT SendMessageTimeout(HWND, UINT, WPARAM, LPARAM, UINT, UINT, DWORD_PTR*) { return 0; }
int GetLocaleInfo(LCID, LCTYPE, char*, int) { return 0; }
BOOL AfxExtractSubString(CString&, const char*, int, char) { return 0; }
BOOL UnmapViewOfFile(LPCVOID) { return 0; }
HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES, BOOL, const char*) { return nullptr; }
BOOL SetWaitableTimer(HANDLE, const LARGE_INTEGER*, LONG, void*, LPVOID, BOOL) { return 0; }

LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM) {
  ORVEX_LOG_W("Should not call this function");
  return 0;
}

DWORD GetModuleFileName(HMODULE, char*, DWORD) {
  ORVEX_LOG_E("Should not call this function");
  return 0;
}
