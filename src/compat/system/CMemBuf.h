// The shared frame buffer: a reference-counted, lockable byte buffer that carries one picture
// (or coded frame) from the live stream to its consumers, with an optional private copy of
// the picture's 40-byte BITMAPINFOHEADER.
//
// The producer makes one with GetInstance(null, ...), fills it and hands it out; every
// consumer that keeps it takes its own reference with GetInstance(existing) and every holder
// gives it back with DestroyInstance. The last DestroyInstance deletes it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/system/Win32Types.h"

class CMemBuf {
 public:
  // Count 1, no bitmap header. Keeps data (freed with free() when ownsData is set), or, for
  // null data, allocates size bytes with malloc, which the object then always owns.
  CMemBuf(unsigned size, unsigned char* data, int ownsData);
  virtual ~CMemBuf();
  CMemBuf(const CMemBuf&) = delete;
  CMemBuf& operator=(const CMemBuf&) = delete;

  // p null: a new buffer that owns data (or a fresh malloc of size bytes); p set: one more
  // reference to it (a new buffer when its count already reached 0). Returns p.
  static CMemBuf* GetInstance(CMemBuf*& p, unsigned size, unsigned char* data);
  // Drops one reference and deletes the buffer at 0; p is null afterwards in every case.
  static void DestroyInstance(CMemBuf*& p);

  unsigned char* GetBuffer();
  unsigned GetBufferSize();
  tagBITMAPINFOHEADER* GetBih();
  // Copies n bytes into the buffer; FALSE (nothing copied) when n exceeds its size or there
  // is nothing to copy from or to.
  BOOL SetBuffer(unsigned char* src, unsigned n);
  // Null forgets the stored header; otherwise its 40 bytes are copied.
  void SetBih(tagBITMAPINFOHEADER* bih);
  void ZeroBuffer();

  // Held by a consumer while it reads the picture. The lock is recursive, so the holder may
  // call the accessors above.
  BOOL Lock();
  BOOL Unlock();

  // Bytes made from this buffer's picture, such as its JPEG at one size and quality, shared
  // by every holder: the first caller with a key runs make; later callers with that key get
  // the same bytes without running it (waiting while it runs). SetBuffer, SetBih and
  // ZeroBuffer forget them. Never null; empty when make gave nothing.
  using Derived = std::shared_ptr<const std::vector<unsigned char>>;
  Derived GetDerived(const std::string& key, const std::function<std::vector<unsigned char>()>& make);

  // The count without the lock (offered; the system uses GetInstance/DestroyInstance).
  long AddRef();
  long ReleaseRef();
  long RefCount();
  void SetRefCount(long count);

 private:
  std::atomic<int64_t> m_refCount;
  UINT m_size;
  unsigned char* m_data;
  int m_ownsData;
  tagBITMAPINFOHEADER* m_bih;
  CMutexrRecursive m_mutex;
  std::mutex m_derivedLock;  // held while a make runs
  std::vector<std::pair<std::string, Derived>> m_derived;
  void ForgetDerived();
};
