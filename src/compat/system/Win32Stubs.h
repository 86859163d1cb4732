// Win32 and COM calls that have nothing to do on this platform, and two trivial checks.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Variant.h"
#include "compat/system/Win32Types.h"

typedef LONG HRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD LCID;
typedef DWORD LCTYPE;
#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

// Every pointer is taken as good: 0.
BOOL IsBadWritePtr(void* pointer, UINT_PTR size);
// Non-zero when bit (taken modulo 32) is set in value.
BOOL IsBitSet(UINT value, int bit);

// Do nothing.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
HRESULT VariantClear(VARIANT* variant);
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
void GetSystemInfo(LPSYSTEM_INFO info);

// Do nothing and return 0.
DWORD GetVersion();
LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                           DWORD_PTR* result);
int GetLocaleInfo(LCID locale, LCTYPE type, char* data, int size);
BOOL AfxExtractSubString(CString& out, const char* fullString, int index, char separator);
BOOL UnmapViewOfFile(LPCVOID address);
HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, const char* name);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, void* completion, LPVOID argument,
                      BOOL resume);

// There are no windows or modules to ask: logged ("Should not call this function"), 0.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetModuleFileName(HMODULE module, char* fileName, DWORD size);
