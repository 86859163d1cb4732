// Shared plumbing of the ODBC entry points: the registry of live handles (so that a stale
// or foreign handle gives SQL_INVALID_HANDLE instead of a crash), text arguments in and
// out, and the guard that turns exceptions into diagnostics.
#pragma once

#include <algorithm>
#include <new>
#include <type_traits>
#include <string>

#include "OdbcHandles.h"

namespace sqlstandin {

void RegisterHandle(HandleBase* h);
void UnregisterHandle(HandleBase* h);
// The handle when it is live and of that type, else nullptr.
HandleBase* LookupHandle(SQLHANDLE h, SQLSMALLINT type);

template <class T>
T* Lookup(SQLHANDLE h) {
  SQLSMALLINT type = std::is_same_v<T, Environment> ? SQL_HANDLE_ENV
                     : std::is_same_v<T, Connection> ? SQL_HANDLE_DBC
                                                     : SQL_HANDLE_STMT;
  return static_cast<T*>(LookupHandle(h, type));
}

// An input text of the given length (SQL_NTS: NUL-terminated); "" for null.
std::string InText(const SQLCHAR* text, SQLINTEGER length);

// Copies a text into a caller's buffer of bufferLength bytes (with terminator); a cut text
// adds 01004 to the handle and gives SQL_SUCCESS_WITH_INFO.
template <class LengthT>
SQLRETURN OutText(HandleBase* h, const std::string& s, SQLPOINTER buffer, SQLLEN bufferLength, LengthT* length) {
  if (length) *length = static_cast<LengthT>(s.size());
  if (!buffer || bufferLength <= 0) return s.empty() || !buffer ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  size_t n = std::min(s.size(), size_t(bufferLength) - 1);
  s.copy(static_cast<char*>(buffer), n);
  static_cast<char*>(buffer)[n] = '\0';
  if (n < s.size()) {
    h->AddDiag("01004", 0, "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

template <class F>
SQLRETURN Guard(HandleBase* h, F&& f) {
  try {
    return f();
  } catch (const SqlError& e) {
    return h->Error(e);
  } catch (const std::bad_alloc&) {
    return h->Error("HY001", "Memory allocation error");
  } catch (const std::exception& e) {
    return h->Error("HY000", e.what());
  }
}

// Frees a statement (stopping an asynchronous execution first).
void FreeStatement(Statement* s);

}  // namespace sqlstandin
