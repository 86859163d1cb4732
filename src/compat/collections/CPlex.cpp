/*
 * Allocates raw element blocks with global operator new, pushing each onto its owner's chain, and
 * frees whole chains.
 */
#include "compat/collections/CPlex.h"

#include <new>

CPlex* CPlex::Create(CPlex*& pHead, size_t nMax, size_t cbElement) {
  // Throws rather than let 8 + nMax * cbElement wrap size_t; an nMax of 0 gives a bare link.
  if (nMax != 0 && cbElement > (static_cast<size_t>(-1) - sizeof(CPlex)) / nMax) throw std::bad_alloc();
  CPlex* p = static_cast<CPlex*>(::operator new(sizeof(CPlex) + nMax * cbElement));
  p->pNext = pHead;
  pHead = p;
  return p;
}

void CPlex::FreeDataChain() {
  CPlex* p = this;
  while (p != nullptr) {
    CPlex* next = p->pNext;
    ::operator delete(static_cast<void*>(p));
    p = next;
  }
}
