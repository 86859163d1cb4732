// CMap: chained hash map {bucket table (null until the first insertion), table size, count,
// free associations, association blocks, block size}. An association is {next in bucket,
// bucket index, key, value}. The table has 17 buckets unless InitHashTable says otherwise;
// a new association goes to the front of its bucket. Iteration walks the buckets in table
// order and each chain from its most recent insertion. When a removal leaves the map empty
// the table and every block are freed.
#pragma once

#include <new>

#include "compat/collections/CPlex.h"
#include "compat/collections/CollectionElements.h"
#include "compat/collections/HashKey.h"
#include "compat/system/Logger.h"
#include "compat/collections/POSITION.h"
#include "compat/system/Win32Types.h"

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
 protected:
  struct CAssoc {
    CAssoc* pNext;
    UINT nHashValue;  // the bucket index
    KEY key;
    VALUE value;
  };
  static_assert(alignof(CAssoc) <= sizeof(CPlex), "associations follow an 8-byte block link");

 public:
  explicit CMap(int nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
  ~CMap() { RemoveAll(); }
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;

  // Attributes.
  int GetCount() const { return m_nCount; }
  int GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  UINT GetHashTableSize() const { return m_nHashTableSize; }

  // TRUE and the value copied out when the key is present.
  BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
    UINT nHash;
    CAssoc* pAssoc = GetAssocAt(key, nHash);
    if (pAssoc == nullptr) return FALSE;
    rValue = pAssoc->value;
    return TRUE;
  }

  // TRUE and the map's own key when the key is present (for text keys, the map's own text).
  BOOL LookupKey(ARG_KEY key, ARG_KEY& rKey) const {
    UINT nHash;
    CAssoc* pAssoc = GetAssocAt(key, nHash);
    if (pAssoc == nullptr) return FALSE;
    rKey = pAssoc->key;
    return TRUE;
  }

  // The key's hash value; its bucket is the hash modulo the table size.
  UINT HashKey(ARG_KEY key) const { return ::HashKey(key); }

  // The value under key, inserted first with an empty (zero) value when absent.
  VALUE& operator[](ARG_KEY key);
  void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }

  BOOL RemoveKey(ARG_KEY key);
  void RemoveAll();

  // Iteration: the start position is BEFORE_START_POSITION, or null for an empty map.
  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
  void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const;

  // Sets the table size (and allocates the zeroed table when asked). Associations already
  // in the map move to their buckets in the new table; a size of 0 is refused.
  void InitHashTable(UINT nHashSize, BOOL bAllocNow = TRUE);

 protected:
  CAssoc** m_pHashTable = nullptr;
  UINT m_nHashTableSize = 17;
  int m_nCount = 0;
  CAssoc* m_pFreeList = nullptr;
  CPlex* m_pBlocks = nullptr;
  int m_nBlockSize;

  CAssoc* NewAssoc(ARG_KEY key);
  void FreeAssoc(CAssoc* pAssoc);
  CAssoc* GetAssocAt(ARG_KEY key, UINT& nHash) const;
};

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
typename CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::CAssoc* CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::GetAssocAt(
    ARG_KEY key, UINT& nHash) const {
  nHash = HashKey(key) % m_nHashTableSize;
  if (m_pHashTable == nullptr) return nullptr;
  for (CAssoc* pAssoc = m_pHashTable[nHash]; pAssoc != nullptr; pAssoc = pAssoc->pNext)
    if (CompareElements(&pAssoc->key, &key)) return pAssoc;
  return nullptr;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
typename CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::CAssoc* CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::NewAssoc(ARG_KEY key) {
  if (m_pFreeList == nullptr) {
    CPlex* pNewBlock = CPlex::Create(m_pBlocks, static_cast<size_t>(m_nBlockSize), sizeof(CAssoc));
    // Thread from the last association to the first, so the first is at the front.
    CAssoc* pAssoc = static_cast<CAssoc*>(pNewBlock->data()) + m_nBlockSize - 1;
    for (int i = m_nBlockSize - 1; i >= 0; --i, --pAssoc) {
      pAssoc->pNext = m_pFreeList;
      m_pFreeList = pAssoc;
    }
  }
  CAssoc* pAssoc = m_pFreeList;
  ::new (static_cast<void*>(&pAssoc->key)) KEY(key);
  ::new (static_cast<void*>(&pAssoc->value)) VALUE();
  m_pFreeList = m_pFreeList->pNext;
  ++m_nCount;
  return pAssoc;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::FreeAssoc(CAssoc* pAssoc) {
  pAssoc->key.~KEY();
  pAssoc->value.~VALUE();
  pAssoc->pNext = m_pFreeList;
  m_pFreeList = pAssoc;
  --m_nCount;
  if (m_nCount == 0) RemoveAll();
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
VALUE& CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::operator[](ARG_KEY key) {
  UINT nHash;
  CAssoc* pAssoc = GetAssocAt(key, nHash);
  if (pAssoc == nullptr) {
    if (m_pHashTable == nullptr) InitHashTable(m_nHashTableSize);
    pAssoc = NewAssoc(key);
    pAssoc->nHashValue = nHash;
    pAssoc->pNext = m_pHashTable[nHash];
    m_pHashTable[nHash] = pAssoc;
  }
  return pAssoc->value;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
BOOL CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::RemoveKey(ARG_KEY key) {
  if (m_pHashTable == nullptr) return FALSE;
  CAssoc** ppAssocPrev = &m_pHashTable[HashKey(key) % m_nHashTableSize];
  for (CAssoc* pAssoc = *ppAssocPrev; pAssoc != nullptr; pAssoc = pAssoc->pNext) {
    if (CompareElements(&pAssoc->key, &key)) {
      *ppAssocPrev = pAssoc->pNext;
      FreeAssoc(pAssoc);
      return TRUE;
    }
    ppAssocPrev = &pAssoc->pNext;
  }
  return FALSE;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::RemoveAll() {
  if (m_pHashTable != nullptr) {
    for (UINT nHash = 0; nHash < m_nHashTableSize; ++nHash) {
      for (CAssoc* pAssoc = m_pHashTable[nHash]; pAssoc != nullptr; pAssoc = pAssoc->pNext) {
        pAssoc->key.~KEY();
        pAssoc->value.~VALUE();
      }
    }
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
  }
  m_nCount = 0;
  m_pFreeList = nullptr;
  if (m_pBlocks != nullptr) m_pBlocks->FreeDataChain();
  m_pBlocks = nullptr;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
  CAssoc* pAssocRet = reinterpret_cast<CAssoc*>(rNextPosition);
  if (m_pHashTable == nullptr || pAssocRet == nullptr) {
    // No association to give: a null position, or a start position of an empty map.
    if (pAssocRet == nullptr) ORVEX_ASSERT_IGNORED();
    rNextPosition = nullptr;
    return;
  }
  if (pAssocRet == reinterpret_cast<CAssoc*>(BEFORE_START_POSITION)) {
    pAssocRet = nullptr;
    for (UINT nBucket = 0; nBucket < m_nHashTableSize && pAssocRet == nullptr; ++nBucket)
      pAssocRet = m_pHashTable[nBucket];
    if (pAssocRet == nullptr) {
      rNextPosition = nullptr;
      return;
    }
  }
  CAssoc* pAssocNext = pAssocRet->pNext;
  if (pAssocNext == nullptr) {
    for (UINT nBucket = pAssocRet->nHashValue + 1; nBucket < m_nHashTableSize && pAssocNext == nullptr; ++nBucket)
      pAssocNext = m_pHashTable[nBucket];
  }
  rNextPosition = reinterpret_cast<POSITION>(pAssocNext);
  rKey = pAssocRet->key;
  rValue = pAssocRet->value;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::InitHashTable(UINT nHashSize, BOOL bAllocNow) {
  if (nHashSize == 0) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (m_nCount != 0) {
    // A map that is not empty keeps its associations: they move to the new table.
    CAssoc** pNewTable = new CAssoc*[nHashSize]();
    for (UINT nHash = 0; nHash < m_nHashTableSize; ++nHash) {
      CAssoc* pAssoc = m_pHashTable[nHash];
      while (pAssoc != nullptr) {
        CAssoc* pNext = pAssoc->pNext;
        UINT nNewHash = HashKey(static_cast<ARG_KEY>(pAssoc->key)) % nHashSize;
        pAssoc->nHashValue = nNewHash;
        pAssoc->pNext = pNewTable[nNewHash];
        pNewTable[nNewHash] = pAssoc;
        pAssoc = pNext;
      }
    }
    delete[] m_pHashTable;
    m_pHashTable = pNewTable;
    m_nHashTableSize = nHashSize;
    return;
  }
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  if (bAllocNow) m_pHashTable = new CAssoc*[nHashSize]();
  m_nHashTableSize = nHashSize;
}
