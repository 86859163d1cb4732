/*
 * Implements the shared frame buffer. A recursive mutex guards the data pointer, the size and the
 * header copy, an atomic count governs lifetime, and a separate std::mutex guards the cache of
 * derived bytes. Each writer (SetBuffer, SetBih, ZeroBuffer) changes the buffer under the
 * recursive lock, releases it, and only then clears the derived cache.
 */
#include "compat/system/CMemBuf.h"

#include <cstdlib>
#include <cstring>

#include "compat/system/Logger.h"

CMemBuf::CMemBuf(unsigned size, unsigned char* data, int ownsData)
    : m_refCount(1), m_size(size), m_data(data), m_ownsData(ownsData), m_bih(nullptr) {
  // With null data the object allocates the buffer itself. A size of 0 still gets 1 byte so the
  // pointer is non-null, while m_size stays 0 and SetBuffer then accepts only n of 0.
  if (!m_data) {
    // What the object allocates itself it must free itself, whatever the flag said.
    m_data = static_cast<unsigned char*>(malloc(size ? size : 1));
    m_ownsData = 1;
    if (!m_data) {
      ORVEX_LOG_E("MemAllocateFailed");
      // When allocation fails the size drops to 0, so SetBuffer refuses every non-empty copy and
      // ZeroBuffer does nothing.
      m_size = 0;
    }
  }
}

CMemBuf::~CMemBuf() {
  if (m_ownsData) free(m_data);
  // The header copy always comes from malloc in SetBih, so it is freed whatever m_ownsData says.
  // Freeing null does nothing.
  free(m_bih);
}

CMemBuf* CMemBuf::GetInstance(CMemBuf*& p, unsigned size, unsigned char* data) {
  if (!p) {
    // A new buffer starts at count 1, which is the caller's reference. It owns data, so data must
    // be releasable with free().
    p = new CMemBuf(size, data, 1);
    return p;
  }
  CMemBuf* existing = p;
  existing->m_mutex.Lock();
  // The count is read under the buffer lock. A buffer already released to 0 gets no new reference;
  // p is pointed at a fresh buffer instead.
  if (existing->m_refCount.load() > 0) {
    existing->m_refCount.fetch_add(1);
  } else {
    p = new CMemBuf(size, data, 1);
  }
  existing->m_mutex.UnLock();
  return p;
}

void CMemBuf::DestroyInstance(CMemBuf*& p) {
  CMemBuf* buffer = p;
  // p is cleared first so the caller's pointer is null even when other holders keep the buffer
  // alive.
  p = nullptr;
  if (!buffer) return;
  buffer->m_mutex.Lock();
  // fetch_sub returns the old value. With two holders, the first call sees 2 and leaves 1; only
  // the call that leaves 0 deletes.
  const int64_t left = buffer->m_refCount.fetch_sub(1) - 1;
  buffer->m_mutex.UnLock();
  if (left == 0) delete buffer;
}

unsigned char* CMemBuf::GetBuffer() {
  m_mutex.Lock();
  unsigned char* data = m_data;
  m_mutex.UnLock();
  return data;
}

unsigned CMemBuf::GetBufferSize() {
  m_mutex.Lock();
  unsigned size = m_size;
  m_mutex.UnLock();
  return size;
}

tagBITMAPINFOHEADER* CMemBuf::GetBih() {
  m_mutex.Lock();
  tagBITMAPINFOHEADER* bih = m_bih;
  m_mutex.UnLock();
  return bih;
}

BOOL CMemBuf::SetBuffer(unsigned char* src, unsigned n) {
  m_mutex.Lock();
  BOOL ok = FALSE;
  if (n > m_size || !m_data || (n && !src)) {
    ORVEX_LOG_E("SetBuffer: %u bytes do not fit a buffer of %u", n, m_size);
  } else {
    if (n) memcpy(m_data, src, n);
    ok = TRUE;
  }
  m_mutex.UnLock();
  // The derived cache is cleared only after a successful copy, and only once the buffer lock has
  // been released.
  if (ok) ForgetDerived();
  return ok;
}

void CMemBuf::SetBih(tagBITMAPINFOHEADER* bih) {
  m_mutex.Lock();
  if (!bih) {
    free(m_bih);
    m_bih = nullptr;
  } else {
    // The header storage is allocated on the first call and reused by later calls.
    if (!m_bih) m_bih = static_cast<tagBITMAPINFOHEADER*>(malloc(sizeof(tagBITMAPINFOHEADER)));
    if (m_bih)
      memmove(m_bih, bih, sizeof(tagBITMAPINFOHEADER));  // may be its own copy
    else
      ORVEX_LOG_E("MemAllocateFailed");
  }
  m_mutex.UnLock();
  ForgetDerived();
}

void CMemBuf::ZeroBuffer() {
  m_mutex.Lock();
  if (m_data && m_size) memset(m_data, 0, m_size);
  m_mutex.UnLock();
  ForgetDerived();
}

// The lookup is linear over the keys. m_derivedLock is held while make runs, so a second caller
// with the same key waits and then finds the stored bytes. Because this lock is not recursive,
// make must not call GetDerived or anything that clears the cache on this buffer.
CMemBuf::Derived CMemBuf::GetDerived(const std::string& key, const std::function<std::vector<unsigned char>()>& make) {
  std::lock_guard<std::mutex> hold(m_derivedLock);
  for (const auto& [k, bytes] : m_derived)
    if (k == key) return bytes;
  Derived bytes = std::make_shared<const std::vector<unsigned char>>(make());
  m_derived.emplace_back(key, bytes);
  return bytes;
}

void CMemBuf::ForgetDerived() {
  std::lock_guard<std::mutex> hold(m_derivedLock);
  m_derived.clear();
}

BOOL CMemBuf::Lock() { return m_mutex.Lock(); }
BOOL CMemBuf::Unlock() { return m_mutex.UnLock(); }

// These four act on the atomic count alone, without the buffer lock, and never delete the buffer.
long CMemBuf::AddRef() { return (long)(m_refCount.fetch_add(1) + 1); }
long CMemBuf::ReleaseRef() { return (long)(m_refCount.fetch_sub(1) - 1); }
long CMemBuf::RefCount() { return (long)m_refCount.load(); }
void CMemBuf::SetRefCount(long count) { m_refCount.store(count); }
