// What the two registry node classes, CDvrRegistry and CRegistry, share: the bound key (its
// user, path, root and opened handle), the object's own settings connection and cache client,
// reading a value text through the cache with a typed default, writing a typed text to the
// store and then the cache, and deleting values and keys.
//
// Statement texts, log lines and cache keys ("'user','key path','name'", the key path as the
// object holds it) are the same for both classes; each class keeps its own node table and its
// own reading of the texts.
#pragma once

#include "common/database/CDatabase.h"
#include "common/settings/CMemcachedClient.h"
#include "common/settings/RegistryValueStore.h"
#include "compat/strings/CString.h"

// What a write answers when the store refused it.
#ifndef ERROR_BAD_COMMAND
#define ERROR_BAD_COMMAND 22L
#endif

class RegistryNode {
 public:
  RegistryNode(const RegistryNode&) = delete;
  RegistryNode& operator=(const RegistryNode&) = delete;

  void CloseKey();

  // Deletes the given key (not combined with the object's path) and flushes the cache.
  int DeleteKey(const char* keyPath);
  // Deletes one value of the key and its cache entry.
  int DeleteValue(const char* name);
  // Deletes the key with everything below it and flushes the cache.
  int ClearKey();

  // One settings statement on the object's connection (see ExecuteRegistrySQL).
  int ExecuteSQL(const char* sql, CString* value);
  // The cache under "'user','key path','name'": 1 on a hit with a non-empty value.
  int CacheRead(CString name, CString* key, CString* value);
  int CacheWrite(CString name, CString value, long expiry);
  int CacheDelete(CString name, long expiry);

  int SaveKey(const char* file);
  int RestoreKey(const char* file);

  HKEY GetKey() const { return m_hKey; }
  const CString& GetKeyPath() const { return m_strKeyPath; }
  const CString& GetUser() const { return m_strUser; }

 protected:
  // Bound to keyPath; the root is opened (SetRoot).
  RegistryNode(const CString& keyPath, HKEY root);
  ~RegistryNode();

  // User by root ("Local Machine", the effective user; any other handle leaves it empty and
  // logs "Invaid hKey parameter"), the root opened ("Open Root Key failed" otherwise), and
  // the settings connection string.
  void SetRoot(HKEY root, unsigned int options);
  // Binds the object to path (made to end in "\") and opens that key: 1 when it exists.
  int OpenPath(CString path, unsigned int options, unsigned int access);
  // The value text from the cache, or from the store with the typed default (the store
  // answers with it when the value is absent); a non-empty answer is cached. "" when the
  // statement failed, which is logged with failFormat ("...%s", the statement).
  CString ReadValueText(const char* name, const CString& typedDefault, const char* failFormat);
  // The set statement with sqlText, then cachedText into the cache: 0, or 22 when the store
  // refused it (logged, nothing cached).
  LONG WriteValueText(const char* name, const CString& sqlText, const CString& cachedText);
  // The bytes as a multi-string: "hex(7):" and their comma-delimited hex.
  LONG WriteMultiString(const char* name, const unsigned char* bytes, unsigned int length);
  // Runs a statement; a failure is logged with failFormat. 1 on success.
  int RunStatement(const CString& sql, const char* failFormat, CString* value);

  HKEY m_hKey;
  CString m_strUser;
  CString m_strKeyPath;
  HKEY m_hRoot;
  CDatabase m_oDatabase;
  CMemcachedClient m_oCache;
};
