/*
 * Elements are carved from CPlex blocks chained through m_pBlocks, and the free ones are linked
 * through their own first bytes in m_pNodeFree. Every operation takes the recursive mutex. An
 * element handed back by Free goes onto the free list, not to the heap; memory returns to the heap
 * only through FreeAll or the destructor.
 */
#include "compat/strings/CFixedAlloc.h"

CFixedAlloc::CFixedAlloc(UINT nAllocSize, UINT nBlockSize)
    : m_nAllocSize(nAllocSize < sizeof(CNode) ? static_cast<UINT>(sizeof(CNode)) : nAllocSize),
      m_nBlockSize(nBlockSize == 0 ? 1 : nBlockSize) {}

CFixedAlloc::~CFixedAlloc() { FreeAll(); }

void* CFixedAlloc::Alloc() {
  std::lock_guard<std::recursive_mutex> lock(m_protect);
  if (m_pNodeFree == nullptr) {
    CPlex* block = CPlex::Create(m_pBlocks, m_nBlockSize, m_nAllocSize);
    // Thread the elements from the last to the first, so the first is at the front.
    char* base = static_cast<char*>(block->data());
    // The loop counts down from nBlockSize - 1 to 0, and the i-- > 0 test stops it without
    // wrapping the unsigned index.
    for (UINT i = m_nBlockSize; i-- > 0;) {
      CNode* node = reinterpret_cast<CNode*>(base + static_cast<size_t>(i) * m_nAllocSize);
      node->pNext = m_pNodeFree;
      m_pNodeFree = node;
    }
  }
  CNode* node = m_pNodeFree;
  m_pNodeFree = node->pNext;
  return node;
}

void CFixedAlloc::Free(void* p) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_protect);
  CNode* node = static_cast<CNode*>(p);
  node->pNext = m_pNodeFree;
  m_pNodeFree = node;
}

void CFixedAlloc::FreeAll() {
  std::lock_guard<std::recursive_mutex> lock(m_protect);
  if (m_pBlocks != nullptr) m_pBlocks->FreeDataChain();
  m_pBlocks = nullptr;
  m_pNodeFree = nullptr;
}

bool CFixedAlloc::Owns(const void* p) const {
  std::lock_guard<std::recursive_mutex> lock(m_protect);
  const char* c = static_cast<const char*>(p);
  for (CPlex* b = m_pBlocks; b != nullptr; b = b->pNext) {
    const char* first = static_cast<const char*>(b->data());
    const char* end = first + static_cast<size_t>(m_nBlockSize) * m_nAllocSize;
    // A pointer inside a block counts only on an element boundary: with an element size of 80,
    // offset 160 is owned and offset 161 is not.
    if (c >= first && c < end) return (c - first) % m_nAllocSize == 0;
  }
  return false;
}
