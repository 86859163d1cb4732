// CList: doubly linked list {head, tail, count, free nodes, node blocks, block size}. A node
// is {next, previous, element}; a POSITION is a node pointer. Nodes are carved from blocks
// of block-size nodes (the lowest-addressed node is used first; a freed node goes to the
// front of the free list), and when a removal leaves the list empty every block is freed.
#pragma once

#include <new>
#include <utility>

#include "compat/collections/CPlex.h"
#include "compat/collections/CollectionElements.h"
#include "compat/system/Logger.h"
#include "compat/collections/POSITION.h"
#include "compat/system/Win32Types.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList {
 protected:
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    TYPE data;
  };
  static_assert(alignof(CNode) <= sizeof(CPlex), "nodes follow an 8-byte block link");

 public:
  explicit CList(int nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
  ~CList() { RemoveAll(); }
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  // Attributes.
  int GetCount() const { return m_nCount; }
  int GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  // Head and tail; on an empty list they are logged and give an empty value.
  TYPE& GetHead() { return m_pNodeHead ? m_pNodeHead->data : CollectionFaultElement<TYPE>(); }
  const TYPE& GetHead() const { return m_pNodeHead ? m_pNodeHead->data : CollectionFaultElement<TYPE>(); }
  TYPE& GetTail() { return m_pNodeTail ? m_pNodeTail->data : CollectionFaultElement<TYPE>(); }
  const TYPE& GetTail() const { return m_pNodeTail ? m_pNodeTail->data : CollectionFaultElement<TYPE>(); }

  // Removes the first / last node and returns its element. An empty list gives an empty
  // value (and a log line) instead of touching a missing node.
  TYPE RemoveHead();
  TYPE RemoveTail();

  POSITION AddHead(ARG_TYPE newElement);
  POSITION AddTail(ARG_TYPE newElement);
  // Copies every element of the other list to the front / back, keeping their order (the
  // list itself may be given: its elements are then doubled).
  void AddHead(const CList* pNewList);
  void AddTail(const CList* pNewList);

  void RemoveAll();

  // Iteration: the element at rPosition, which moves on to the next / previous node (null
  // at the end). A null position is logged and gives an empty value.
  POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
  POSITION GetTailPosition() const { return reinterpret_cast<POSITION>(m_pNodeTail); }
  TYPE& GetNext(POSITION& rPosition) { return Step(rPosition, true); }
  const TYPE& GetNext(POSITION& rPosition) const { return const_cast<CList*>(this)->Step(rPosition, true); }
  TYPE& GetPrev(POSITION& rPosition) { return Step(rPosition, false); }
  const TYPE& GetPrev(POSITION& rPosition) const { return const_cast<CList*>(this)->Step(rPosition, false); }

  TYPE& GetAt(POSITION position) {
    CNode* pNode = reinterpret_cast<CNode*>(position);
    return pNode ? pNode->data : CollectionFaultElement<TYPE>();
  }
  const TYPE& GetAt(POSITION position) const { return const_cast<CList*>(this)->GetAt(position); }
  void SetAt(POSITION pos, ARG_TYPE newElement) {
    CNode* pNode = reinterpret_cast<CNode*>(pos);
    if (pNode)
      pNode->data = newElement;
    else
      ORVEX_ASSERT_IGNORED();
  }
  void RemoveAt(POSITION position);

  // A null position inserts at the head (before) or the tail (after).
  POSITION InsertBefore(POSITION position, ARG_TYPE newElement);
  POSITION InsertAfter(POSITION position, ARG_TYPE newElement);

  // The node of the first element after startAfter (from the head when null) equal to
  // searchValue; null when there is none.
  POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const;
  // The nIndex-th node from the head; null when nIndex < 0 or nIndex >= count.
  POSITION FindIndex(int nIndex) const;

 protected:
  CNode* m_pNodeHead = nullptr;
  CNode* m_pNodeTail = nullptr;
  int m_nCount = 0;
  CNode* m_pNodeFree = nullptr;
  CPlex* m_pBlocks = nullptr;
  int m_nBlockSize;

  CNode* NewNode(CNode* pPrev, CNode* pNext);
  void FreeNode(CNode* pNode);

  TYPE& Step(POSITION& rPosition, bool forward) {
    CNode* pNode = reinterpret_cast<CNode*>(rPosition);
    if (pNode == nullptr) return CollectionFaultElement<TYPE>();
    rPosition = reinterpret_cast<POSITION>(forward ? pNode->pNext : pNode->pPrev);
    return pNode->data;
  }
};

template <class TYPE, class ARG_TYPE>
typename CList<TYPE, ARG_TYPE>::CNode* CList<TYPE, ARG_TYPE>::NewNode(CNode* pPrev, CNode* pNext) {
  if (m_pNodeFree == nullptr) {
    CPlex* pNewBlock = CPlex::Create(m_pBlocks, static_cast<size_t>(m_nBlockSize), sizeof(CNode));
    // Thread from the last node to the first, so the first is at the front.
    CNode* pNode = static_cast<CNode*>(pNewBlock->data()) + m_nBlockSize - 1;
    for (int i = m_nBlockSize - 1; i >= 0; --i, --pNode) {
      pNode->pNext = m_pNodeFree;
      m_pNodeFree = pNode;
    }
  }
  CNode* pNode = m_pNodeFree;
  ::new (static_cast<void*>(&pNode->data)) TYPE();
  m_pNodeFree = m_pNodeFree->pNext;
  pNode->pPrev = pPrev;
  pNode->pNext = pNext;
  ++m_nCount;
  return pNode;
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::FreeNode(CNode* pNode) {
  pNode->data.~TYPE();
  pNode->pNext = m_pNodeFree;
  m_pNodeFree = pNode;
  --m_nCount;
  if (m_nCount == 0) RemoveAll();
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::RemoveAll() {
  for (CNode* pNode = m_pNodeHead; pNode != nullptr; pNode = pNode->pNext) pNode->data.~TYPE();
  m_nCount = 0;
  m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
  if (m_pBlocks != nullptr) m_pBlocks->FreeDataChain();
  m_pBlocks = nullptr;
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::AddHead(ARG_TYPE newElement) {
  CNode* pNewNode = NewNode(nullptr, m_pNodeHead);
  pNewNode->data = newElement;
  if (m_pNodeHead != nullptr)
    m_pNodeHead->pPrev = pNewNode;
  else
    m_pNodeTail = pNewNode;
  m_pNodeHead = pNewNode;
  return reinterpret_cast<POSITION>(pNewNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::AddTail(ARG_TYPE newElement) {
  CNode* pNewNode = NewNode(m_pNodeTail, nullptr);
  pNewNode->data = newElement;
  if (m_pNodeTail != nullptr)
    m_pNodeTail->pNext = pNewNode;
  else
    m_pNodeHead = pNewNode;
  m_pNodeTail = pNewNode;
  return reinterpret_cast<POSITION>(pNewNode);
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddHead(const CList* pNewList) {
  if (pNewList == nullptr) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  // Walk the other list from its tail for as many elements as it had, so that a list added
  // to itself ends.
  CNode* pNode = pNewList->m_pNodeTail;
  for (int n = pNewList->m_nCount; n > 0 && pNode != nullptr; --n) {
    CNode* pPrev = pNode->pPrev;
    AddHead(pNode->data);
    pNode = pPrev;
  }
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddTail(const CList* pNewList) {
  if (pNewList == nullptr) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  CNode* pNode = pNewList->m_pNodeHead;
  for (int n = pNewList->m_nCount; n > 0 && pNode != nullptr; --n) {
    CNode* pNext = pNode->pNext;
    AddTail(pNode->data);
    pNode = pNext;
  }
}

template <class TYPE, class ARG_TYPE>
TYPE CList<TYPE, ARG_TYPE>::RemoveHead() {
  CNode* pOldNode = m_pNodeHead;
  if (pOldNode == nullptr) {
    ORVEX_ASSERT_IGNORED();
    return TYPE();
  }
  TYPE returnValue(std::move(pOldNode->data));
  m_pNodeHead = pOldNode->pNext;
  if (m_pNodeHead != nullptr)
    m_pNodeHead->pPrev = nullptr;
  else
    m_pNodeTail = nullptr;
  FreeNode(pOldNode);
  return returnValue;
}

template <class TYPE, class ARG_TYPE>
TYPE CList<TYPE, ARG_TYPE>::RemoveTail() {
  CNode* pOldNode = m_pNodeTail;
  if (pOldNode == nullptr) {
    ORVEX_ASSERT_IGNORED();
    return TYPE();
  }
  TYPE returnValue(std::move(pOldNode->data));
  m_pNodeTail = pOldNode->pPrev;
  if (m_pNodeTail != nullptr)
    m_pNodeTail->pNext = nullptr;
  else
    m_pNodeHead = nullptr;
  FreeNode(pOldNode);
  return returnValue;
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::InsertBefore(POSITION position, ARG_TYPE newElement) {
  if (position == nullptr) return AddHead(newElement);
  CNode* pOldNode = reinterpret_cast<CNode*>(position);
  CNode* pNewNode = NewNode(pOldNode->pPrev, pOldNode);
  pNewNode->data = newElement;
  if (pOldNode->pPrev != nullptr)
    pOldNode->pPrev->pNext = pNewNode;
  else
    m_pNodeHead = pNewNode;
  pOldNode->pPrev = pNewNode;
  return reinterpret_cast<POSITION>(pNewNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::InsertAfter(POSITION position, ARG_TYPE newElement) {
  if (position == nullptr) return AddTail(newElement);
  CNode* pOldNode = reinterpret_cast<CNode*>(position);
  CNode* pNewNode = NewNode(pOldNode, pOldNode->pNext);
  pNewNode->data = newElement;
  if (pOldNode->pNext != nullptr)
    pOldNode->pNext->pPrev = pNewNode;
  else
    m_pNodeTail = pNewNode;
  pOldNode->pNext = pNewNode;
  return reinterpret_cast<POSITION>(pNewNode);
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::RemoveAt(POSITION position) {
  CNode* pOldNode = reinterpret_cast<CNode*>(position);
  if (pOldNode == nullptr) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (pOldNode == m_pNodeHead)
    m_pNodeHead = pOldNode->pNext;
  else
    pOldNode->pPrev->pNext = pOldNode->pNext;
  if (pOldNode == m_pNodeTail)
    m_pNodeTail = pOldNode->pPrev;
  else
    pOldNode->pNext->pPrev = pOldNode->pPrev;
  FreeNode(pOldNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::FindIndex(int nIndex) const {
  if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
  CNode* pNode = m_pNodeHead;
  while (nIndex--) pNode = pNode->pNext;
  return reinterpret_cast<POSITION>(pNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::Find(ARG_TYPE searchValue, POSITION startAfter) const {
  CNode* pNode = reinterpret_cast<CNode*>(startAfter);
  pNode = pNode == nullptr ? m_pNodeHead : pNode->pNext;
  for (; pNode != nullptr; pNode = pNode->pNext)
    if (CompareElements(&pNode->data, &searchValue))
      return reinterpret_cast<POSITION>(pNode);
  return nullptr;
}
