// The permission granter each CDvrRegistry carries. Keys of the settings database have no
// security descriptors, so on this platform every operation is a stub.
#pragma once

#include "common/settings/RegistryValueStore.h"

class CPermGranter {
 public:
  CPermGranter() = default;
  ~CPermGranter() = default;

  // Whether security attributes were set up: never (0).
  int InitializeSuccess() const { return m_pSecureAttrs != nullptr; }
  SECURITY_ATTRIBUTES* SecureAttrs() const { return m_pSecureAttrs; }
  int GrantKey(HKEY) { return 1; }

 private:
  SECURITY_ATTRIBUTES* m_pSecureAttrs = nullptr;
};
