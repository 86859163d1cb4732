// Registry keys of the recorder addressed by numbered nodes: node 0 the product root
// "Orvex DVR\", nodes 1..264 the camera channels, then named sections (270 "IPPorts", 271
// "Destinations", ...). An object is bound to one key at a time, reads typed values with a
// default and writes typed values, through its own settings connection and cache client.
//
// Reads ask the cache first ("'user','key path','name'", the key path as the object holds
// it), then the settings database with the caller's default, which the store answers when
// the value is absent; that answer is cached as well. Writes go to the database first and
// only then to the cache. A camera password of a channel node is stored ROT14-scrambled.
//
// Writes return 0, or 22 when the database refused them. Used by one thread at a time.
#pragma once

#include "common/settings/CPermGranter.h"
#include "common/settings/RegistryNode.h"
#include "compat/strings/CString.h"

class CDvrRegistry : public RegistryNode {
 public:
  static constexpr long NODE_COUNT = 314;
  static const char* const m_lpszSubKey[NODE_COUNT];

  // Key path of the node (user from the root: "Local Machine", the effective user, or "" with
  // "Invaid hKey parameter" logged for any other handle). The root is opened; no statement
  // runs yet. Nodes 1..256 set the channel flag for the object's life.
  explicit CDvrRegistry(long node, unsigned int access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
  virtual ~CDvrRegistry();
  CDvrRegistry(const CDvrRegistry&) = delete;
  CDvrRegistry& operator=(const CDvrRegistry&) = delete;

  // Binds the object to the node's path + subPath (ending in "\") and opens that key: 1 when
  // it exists. Reads and writes use the path either way.
  int ChangeNode(long node, SECURITY_ATTRIBUTES* sa = nullptr, CString subPath = CString(), unsigned int options = 0,
                 unsigned int access = KEY_ALL_ACCESS);
  // The same with an explicit key path.
  int ChangeNode(CString path, SECURITY_ATTRIBUTES* sa, unsigned int options = 0, unsigned int access = KEY_ALL_ACCESS);
  int ChangeNode2(CString path, SECURITY_ATTRIBUTES* sa = nullptr, unsigned int options = 0,
                  unsigned int access = KEY_ALL_ACCESS);
  int OpenNode(CString path, unsigned int options = 0, unsigned int access = KEY_ALL_ACCESS);

  // The node's table path; "" outside 0..313.
  static CString KeyName(long node);

  unsigned int ReadIntValue(const char* name, unsigned int defaultValue);
  CString ReadStringValue(const char* name, const char* defaultValue);
  // The plain text of a value written by WriteEncryptedStringValue; the default as it is when
  // nothing is stored.
  CString ReadEncryptedStringValue(const char* name, const char* defaultValue);

  // "dword:%d".
  LONG WriteValue(const char* name, unsigned int value);
  // The bytes as a multi-string: "hex(7):" and their comma-delimited hex.
  LONG WriteValue(const char* name, unsigned char* bytes, unsigned int length);
  // "string:" and the text, or with asHex "hex:" and the hex of its bytes.
  LONG WriteValue(const char* name, CString value, int asHex = 0);
  // "KHCYNS5" cipher text of the value, stored as "hex:".
  LONG WriteEncryptedStringValue(const char* name, const char* value);

  // 1 when the value exists in the key.
  int CheckKey(const char* name);
  using RegistryNode::ClearKey;
  int ClearKey(long) { return ClearKey(); }

  int Flush() { return 1; }
  int AssignPermission() { return 1; }
  int SetSecurity(const char*, HKEY) { return 1; }
  void AssignPermissionRecursive() {}

  int IsChannel() const { return m_bChannel; }

 private:
  bool IsCameraPassword(const char* name) const;

  CPermGranter m_oPermGranter;
  int m_bChannel;
};
