// The older registry node class, still used by the file layer, the remote HTTP code and the
// cloud-connect code. Same store, cache and key texts as CDvrRegistry, with its own node
// table (node 0 "\", 1 "Orvex Update\", 2 "Orvex DVR\", 3..266 the channels, 272 "IPPorts",
// ...) and slightly different value handling: integers only from "dword:" texts, strings
// without camera-password scrambling, multi-strings as their bytes.
//
// Writes return 0, or 22 when the database refused them. Used by one thread at a time.
#pragma once

#include "common/settings/RegistryNode.h"
#include "compat/strings/CString.h"

class CRegistry : public RegistryNode {
 public:
  static constexpr long NODE_COUNT = 295;
  static const char* const m_lpszSubKey[NODE_COUNT];

  // The node's table path ("" above 294), or the given path unchanged.
  explicit CRegistry(long node, unsigned int access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
  // A literal 0 is node 0, not a null path.
  explicit CRegistry(int node, unsigned int access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE)
      : CRegistry(long(node), access, root) {}
  explicit CRegistry(const char* path, unsigned int access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // User by root ("Invaid hKey parameter" for another handle), root opened, connection string.
  void SetRegistyKey(HKEY root);

  // Binds the object to the node's path + subPath (ending in "\") and opens that key: 1 when
  // it exists.
  int ChangeNode(long node, SECURITY_ATTRIBUTES* sa = nullptr, const char* subPath = nullptr,
                 unsigned int options = 0, unsigned int access = KEY_ALL_ACCESS);
  // The same with an explicit key path (the root argument is not used).
  int ChangeNode(const char* path, SECURITY_ATTRIBUTES* sa, unsigned int options = 0,
                 unsigned int access = KEY_ALL_ACCESS, HKEY root = nullptr);

  static CString KeyName(long node);

  // Only "dword:" texts are numbers; anything else gives the default.
  unsigned int ReadIntValue(const char* name, unsigned int defaultValue);
  // The length of the text + 1; with a buffer, the text and a terminator within size bytes.
  int ReadStringValue(const char* name, const char* defaultValue, char* buffer, unsigned int size);
  // The text; the default when it is empty.
  CString ReadVStringValue(const char* name, const char* defaultValue);

  // Sent as "dword:%ld" of the unsigned value, cached as "dword:%d": both read back alike.
  LONG WriteValue(const char* name, unsigned int value);
  LONG WriteValue(const char* name, const char* value);
  LONG WriteValue(const char* name, unsigned char* bytes, unsigned int length);

  using RegistryNode::ClearKey;
  // Moves to the node's table path first, then clears that key.
  int ClearKey(long node);

  void Flush() {}
  int AssignPermission(int, int) { return 1; }
};
