/*
 * Holds the host's MAC text: it is looked up at construction and, while it is still empty, again
 * on each CGetMacAddress call up to ten more times, all under one lock.
 */
#include "server/rtmp/CMacAddress.h"

#include "common/system/MacAddress.h"

namespace {
constexpr int kMaxRetries = 10;
}

CMacAddress::CMacAddress() {
  m_strMac = GetMacAddress();
  m_bFound = !m_strMac.IsEmpty();
}

CString CMacAddress::CGetMacAddress() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_bFound && m_nRetries < kMaxRetries) {
    ++m_nRetries;
    m_strMac = GetMacAddress();
    m_bFound = !m_strMac.IsEmpty();
  }
  return m_strMac;
}

int CMacAddress::IsFound() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bFound;
}

CMacAddress& GetMacAddressInstance() {
  static CMacAddress instance;
  return instance;
}
