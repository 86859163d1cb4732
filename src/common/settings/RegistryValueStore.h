// The registry look-alike over the settings database: the subset of the Win32 registry calls
// the system keeps, answered by the settings procedures and cached in memcached.
//
// Rows are addressed by a registry user ("Local Machine" under HKEY_LOCAL_MACHINE, the
// effective user's name under HKEY_CURRENT_USER), a regulated key path and a value name; the
// value column holds "dword:<decimal>", "string:<text>", "hex:<bytes>" or "hex(7):<bytes>".
// Results are Win32 error codes: 0 success, 2 not found, 234 more data, 259 no more items
// (also "no such key"), 1012 cannot read.
#pragma once

#include "compat/strings/CString.h"
#include "compat/threads/Handles.h"
#include "compat/system/Win32Types.h"

// An opened key: one of the two roots, or a record made by RegOpenKeyEx.
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012L
#endif

// Registry user of every key under HKEY_LOCAL_MACHINE.
constexpr const char* LOCAL_MACHINE_USER = "Local Machine";

// The longest regulated key path an opened key holds (its field is 1024 bytes).
constexpr int MAX_REGISTRY_KEY_PATH = 1023;

// The registry user of a root: "Local Machine", the effective user's name, or "" for any
// other handle.
CString GetRegistryUser(HKEY root);

// root must be one of the two roots (else 1012). A null sub-key hands back the root itself.
// Otherwise the key must have rows at or below it (else 259); a regulated path longer than
// MAX_REGISTRY_KEY_PATH is refused with 259 as well. options and access are ignored.
LONG RegOpenKeyEx(HKEY root, const char* subKey, unsigned int options, unsigned int access, HKEY* result);
// Frees a record of RegOpenKeyEx; roots, null and unknown handles are left alone. Always 0.
LONG RegCloseKey(HKEY key);
// Reads one value of an opened key (259 on a root). type gets REG_*; data gets the value:
// REG_SZ and REG_MULTI_SZ with a terminator, REG_BINARY without, REG_DWORD as 4 bytes. The
// length is that of the data + 1 for the byte forms, 4 for a dword. With data given, a
// *dataLength below that length gives 234 and the length needed, and nothing is written;
// with data null the length alone is answered. 2 when no value text came back.
LONG RegQueryValueEx(HKEY key, const char* name, unsigned int* reserved, unsigned int* type, unsigned char* data,
                     unsigned int* dataLength);
// The name of the index-th sub-key (0-based). *nameLength becomes the name's length + 1;
// the name and its terminator are copied only when they fit in *nameLength bytes, otherwise
// 234. 259 past the last sub-key, for a root and when the statement fails.
LONG RegEnumKeyEx(HKEY key, unsigned int index, char* name, unsigned int* nameLength, unsigned int* reserved = nullptr,
                  char* className = nullptr, unsigned int* classLength = nullptr, FILETIME* lastWrite = nullptr);
// Values are not enumerated: always 259.
LONG RegEnumValue(HKEY key, unsigned int index, char* name, unsigned int* nameLength, unsigned int* reserved = nullptr,
                  unsigned int* type = nullptr, unsigned char* data = nullptr, unsigned int* dataLength = nullptr);
// Flushes the whole cache, then deletes the key with everything below it. 0, or 1012.
LONG SHDeleteKey(HKEY root, const char* subKey);

// 1 when rows exist at or below the (regulated) path for the user; a yes is cached.
int KeyPathExists(const char* path, const char* user);

// Runs one statement on the process's settings connection (statements are serialized). 1
// when it stands on a row or has no result columns; value then gets "key_value" of the row
// ("" when absent or NULL).
int ExecuteSQL(const char* sql, CString* value);
