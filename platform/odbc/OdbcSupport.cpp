/*
 * Keeps a process-wide set of live handle pointers under one mutex. RegisterHandle adds a handle,
 * LookupHandle accepts a raw handle only if it is in the set and of the asked type, and
 * UnregisterHandle removes it before the memory is freed. A stale or foreign pointer is therefore
 * rejected, not dereferenced. The file also adds vendor-prefixed diagnostics to a handle, turns
 * input text arguments into strings, and frees statements.
 */
#include "OdbcSupport.h"

#include <cstring>
#include <unordered_set>

namespace sqlstandin {

namespace {

std::mutex g_handlesMutex;
std::unordered_set<HandleBase*>& Handles() {
  static std::unordered_set<HandleBase*> handles;
  return handles;
}

// Messages read as SQL Server's driver writes them: vendor and component first, and the
// server's own part marked when the error carries a server error number.
const char* const kVendor = "[ORVEX][SQL Server Stand-in]";

}  // namespace

void HandleBase::ClearDiags() {
  std::lock_guard<std::mutex> lock(diagMutex);
  diags.clear();
}

void HandleBase::AddDiag(const std::string& state, SQLINTEGER native, const std::string& text) {
  std::lock_guard<std::mutex> lock(diagMutex);
  // The "[SQL Server]" marker is added only for a non-zero native number: native 4060 gives
  // vendor, then "[SQL Server]", then the text, while native 0 gives vendor and text.
  diags.push_back({state, native, std::string(kVendor) + (native != 0 ? "[SQL Server]" : "") + text});
}

void RegisterHandle(HandleBase* h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  Handles().insert(h);
}

void UnregisterHandle(HandleBase* h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  Handles().erase(h);
}

HandleBase* LookupHandle(SQLHANDLE h, SQLSMALLINT type) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  auto* p = static_cast<HandleBase*>(h);
  // Membership is tested before p->type is read, so a pointer outside the set is never
  // dereferenced.
  if (!p || !Handles().count(p) || p->type != type) return nullptr;
  return p;
}

std::string InText(const SQLCHAR* text, SQLINTEGER length) {
  if (!text) return "";
  const char* p = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) return std::string(p);
  // Any negative length other than SQL_NTS yields an empty string.
  if (length < 0) return "";
  return std::string(p, size_t(length));
}

void FreeStatement(Statement* s) {
  // The worker is cancelled and joined before the statement leaves its connection's list and is
  // deleted, so it never runs against freed memory.
  if (s->asyncRunning) {
    s->cancel.Cancel();
    if (s->worker.joinable()) s->worker.join();
    s->asyncRunning = false;
  }
  {
    std::lock_guard<std::mutex> lock(s->dbc->listMutex);
    s->dbc->statements.erase(s);
  }
  UnregisterHandle(s);
  delete s;
}

}  // namespace sqlstandin
