// What the registry functions and the node classes share about the settings database and
// the cache: running a settings statement, the cache key texts, the LIKE pattern of a key's
// subtree and the reading of a value text's decimal.
//
// Every text pasted into a settings statement goes through PrepSQL (quotes doubled), so a
// path, name or value holding "'" is stored as it is and cannot change the statement. Cache
// keys carry the texts unchanged: other programs of the recorder share these entries.
#pragma once

#include <cstdint>

#include "common/database/CDatabase.h"
#include "compat/strings/CString.h"

// Prefixes of the value texts ("key_value").
constexpr const char* REG_TEXT_DWORD = "dword:";
constexpr const char* REG_TEXT_STRING = "string:";
constexpr const char* REG_TEXT_HEX = "hex:";
constexpr const char* REG_TEXT_MULTI = "hex(7):";

// Runs the statement on the connection. 1 when the result stands on a row or has no result
// columns (a result with columns and no row is a failure); value, when given, gets the row's
// "key_value" ("" when absent or NULL).
int ExecuteRegistrySQL(CDatabase& db, const char* sql, CString* value);

// A text as it is pasted between quotes into a settings statement (PrepSQL of a copy).
CString RegistrySQLText(const char* text);

// "'user','path','name'": the cache key of a value.
CString RegistryValueCacheKey(const char* user, const char* path, const char* name);
// "'user','path'": the cache key of a key's existence.
CString RegistryKeyCacheKey(const char* user, const char* path);

// The LIKE pattern body that matches exactly the texts beginning with prefix: quotes doubled
// and T-SQL's wildcard characters ("%", "_", "[") bracketed, so a path is taken literally.
CString RegistryLikePrefix(const char* prefix);

// True when text begins with prefix; rest then points behind it.
bool RegistryTextHasPrefix(const char* text, const char* prefix, const char** rest);

// Base-10 reading of a value text: the leading decimal digits with their sign (after white
// space), 0 when there are none; cut to 32 bits by the callers.
int64_t RegistryDecimal(const char* text);
