/*
 * Strings are reference-counted and copy-on-write. Each CString points at the characters of a
 * CStringData block, whose header holds the count, the length and the capacity. Copies share the
 * block and raise its count, and every mutator first calls CopyBeforeWrite or AllocBeforeWrite so
 * that a shared block is duplicated before it changes. Blocks of up to 512 characters come from
 * four fixed-size pools and longer ones from the heap; FreeData returns each block to the place
 * its capacity names. An empty string points at the empty datum, which is never freed. A count of
 * -1 marks a locked buffer, which is copied rather than shared. Length sums are computed in long
 * long and throw std::bad_alloc when they overflow.
 */
#include "compat/strings/CString.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <utility>

#include "compat/system/Logger.h"

namespace {

// The longest string a buffer may hold: lengths are 32-bit signed and the heap block adds
// the header and the terminator.
constexpr long long kMaxLength = INT_MAX - 64;

// Throws std::bad_alloc for a negative length or one above kMaxLength, so that a sum computed in
// long long is checked before it is narrowed to int.
int CheckedLength(long long n) {
  if (n < 0 || n > kMaxLength) throw std::bad_alloc();
  return static_cast<int>(n);
}

// White space as isspace() has it in the C locale, whatever locale the process runs in.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A temporary copy of a text that lies inside the buffer about to change, so that an
// argument taken from the string itself stays valid while the buffer is rewritten.
class AliasGuard {
 public:
  // The copy is taken while the buffer is still intact. m_copy is declared before m_psz, so it is
  // constructed first and m_psz can point at its characters; a text outside the buffer is used as
  // it is.
  AliasGuard(const char* psz, bool inside) : m_copy(inside && psz ? CString(psz) : CString()) {
    m_psz = inside && psz ? static_cast<const char*>(m_copy) : psz;
  }
  const char* get() const { return m_psz; }

 private:
  CString m_copy;
  const char* m_psz;
};

}  // namespace

// --- pools -----------------------------------------------------------------------------

CFixedAlloc& _afxAlloc64() {
  // Allocated once and never destroyed, so strings released during static destruction still find
  // their pool. The element sizes are 16 bytes above the capacities 64, 128, 256 and 512 that
  // AllocBuffer records.
  static CFixedAlloc* const pool = new CFixedAlloc(80, 64);
  return *pool;
}
CFixedAlloc& _afxAlloc128() {
  static CFixedAlloc* const pool = new CFixedAlloc(144, 64);
  return *pool;
}
CFixedAlloc& _afxAlloc256() {
  static CFixedAlloc* const pool = new CFixedAlloc(272, 64);
  return *pool;
}
CFixedAlloc& _afxAlloc512() {
  static CFixedAlloc* const pool = new CFixedAlloc(528, 64);
  return *pool;
}

const CString& AfxGetEmptyString() {
  // Constant-initialized, so it is usable before any dynamic initialization has run.
  static constinit const CString empty;
  return empty;
}

// --- buffer management -----------------------------------------------------------------

int CString::SafeStrlen(const char* psz) { return psz == nullptr ? 0 : CheckedLength(strlen(psz)); }

// Gives '\0' as the character after the assertion hook.
char CString::IndexFault() {
  ORVEX_ASSERT_IGNORED();
  return '\0';
}

// Example of the size classes: a length of 100 takes a 128 pool element and records capacity 128,
// while 600 takes a heap block of the header plus 601 bytes and records 600. A length of zero or
// less leaves the empty datum. m_pchData is overwritten without a Release, so the caller must
// already have dealt with the old data.
void CString::AllocBuffer(int nLen) {
  if (nLen <= 0) {
    Init();
    return;
  }
  void* mem;
  int nAlloc;
  if (nLen <= 64) {
    mem = _afxAlloc64().Alloc();
    nAlloc = 64;
  } else if (nLen <= 128) {
    mem = _afxAlloc128().Alloc();
    nAlloc = 128;
  } else if (nLen <= 256) {
    mem = _afxAlloc256().Alloc();
    nAlloc = 256;
  } else if (nLen <= 512) {
    mem = _afxAlloc512().Alloc();
    nAlloc = 512;
  } else {
    CheckedLength(nLen);
    mem = ::operator new(sizeof(CStringData) + static_cast<size_t>(nLen) + 1);
    nAlloc = nLen;
  }
  // The new block starts with one reference. Only the terminator is written here; callers fill the
  // characters.
  CStringData* pData = new (mem) CStringData{{1}, nLen, nAlloc};
  pData->data()[nLen] = '\0';
  m_pchData = pData->data();
}

void CString::FreeData(CStringData* pData) {
  // A heap block always records a capacity above 512, so only pool blocks match these cases.
  switch (pData->nAllocLength) {
    case 64: _afxAlloc64().Free(pData); break;
    case 128: _afxAlloc128().Free(pData); break;
    case 256: _afxAlloc256().Free(pData); break;
    case 512: _afxAlloc512().Free(pData); break;
    default: ::operator delete(static_cast<void*>(pData)); break;
  }
}

void CString::Release(CStringData* pData) {
  // A locked buffer (count -1) falls to -2 and is freed as well. The empty datum is never counted
  // down.
  if (pData != _afxDataNil && pData->nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) FreeData(pData);
}

void CString::Release() {
  Release(GetData());
  Init();
}

void CString::CopyBeforeWrite() {
  CStringData* pData = GetData();
  if (pData->nRefs.load(std::memory_order_acquire) > 1) {
    // The new buffer is made and filled before the old reference is given up.
    AllocBuffer(pData->nDataLength);
    if (!IsNil()) memcpy(m_pchData, pData->data(), static_cast<size_t>(pData->nDataLength) + 1);
    Release(pData);
  }
}

void CString::AllocBeforeWrite(int nLen) {
  CStringData* pData = GetData();
  // The old characters are discarded, not copied, because callers overwrite the whole text. An
  // unshared buffer with room is reused: assigning 10 characters to a buffer of capacity 64 keeps
  // it.
  if (pData->nRefs.load(std::memory_order_acquire) > 1 || nLen > pData->nAllocLength) {
    Release();
    AllocBuffer(nLen);
  }
}

void CString::AssignCopy(int nSrcLen, const char* pszSrcData) {
  // A source inside this buffer is copied out first, because AllocBeforeWrite may free that buffer
  // before the copy runs.
  if (nSrcLen > 0 && IsInside(pszSrcData)) {
    CString copy(pszSrcData, nSrcLen);
    AssignCopy(copy.GetLength(), copy.m_pchData);
    return;
  }
  AllocBeforeWrite(nSrcLen);
  // An empty text leaves the string either on the empty datum or in its own buffer at length 0.
  if (IsNil()) return;
  if (nSrcLen > 0) memcpy(m_pchData, pszSrcData, static_cast<size_t>(nSrcLen));
  GetData()->nDataLength = nSrcLen;
  m_pchData[nSrcLen] = '\0';
}

void CString::AllocCopy(CString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const {
  // nExtraLen reserves room beyond the copied characters; a total of 0 leaves dest on the empty
  // datum.
  int nNewLen = CheckedLength(static_cast<long long>(nCopyLen) + nExtraLen);
  if (nNewLen == 0) {
    dest.Init();
  } else {
    dest.AllocBuffer(nNewLen);
    if (nCopyLen > 0) memcpy(dest.m_pchData, m_pchData + nCopyIndex, static_cast<size_t>(nCopyLen));
  }
}

// m_pchData is overwritten without releasing the current data. Callers either start from an empty
// string or release the old block themselves, as ConcatInPlace does.
void CString::ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data) {
  int nNewLen = CheckedLength(static_cast<long long>(nSrc1Len) + nSrc2Len);
  if (nNewLen == 0) {
    Init();
    return;
  }
  AllocBuffer(nNewLen);
  if (nSrc1Len > 0) memcpy(m_pchData, pszSrc1Data, static_cast<size_t>(nSrc1Len));
  if (nSrc2Len > 0) memcpy(m_pchData + nSrc1Len, pszSrc2Data, static_cast<size_t>(nSrc2Len));
}

void CString::ConcatInPlace(int nSrcLen, const char* pszSrcData) {
  if (nSrcLen == 0) return;
  CStringData* pData = GetData();
  // The append happens in place only when the buffer is unshared and has room. Example: length 60
  // in a 64 buffer plus 4 fits; plus 5 moves to a new block of exactly 65 characters, which is a
  // 128 pool element.
  if (pData->nRefs.load(std::memory_order_acquire) > 1 ||
      static_cast<long long>(pData->nDataLength) + nSrcLen > pData->nAllocLength) {
    // A buffer of exactly the new length; the old one is given up only after the copy, so
    // the appended text may come from this string.
    ConcatCopy(pData->nDataLength, pData->data(), nSrcLen, pszSrcData);
    Release(pData);
  } else {
    // memmove lets the appended text come from this string's own buffer.
    memmove(m_pchData + pData->nDataLength, pszSrcData, static_cast<size_t>(nSrcLen));
    pData->nDataLength += nSrcLen;
    m_pchData[pData->nDataLength] = '\0';
  }
}

// --- construction and assignment -------------------------------------------------------

CString::CString(const CString& stringSrc) {
  CStringData* pSrc = stringSrc.GetData();
  // A non-negative count marks a normal buffer, which is shared by taking one more reference.
  if (pSrc->nRefs.load(std::memory_order_relaxed) >= 0) {
    m_pchData = stringSrc.m_pchData;
    pSrc->nRefs.fetch_add(1, std::memory_order_relaxed);
  } else {
    // A locked buffer (or the empty datum) is never shared: copy its characters.
    Init();
    if (pSrc->nDataLength > 0) {
      AllocBuffer(pSrc->nDataLength);
      memcpy(m_pchData, stringSrc.m_pchData, static_cast<size_t>(pSrc->nDataLength));
    }
  }
}

CString::CString(CString&& stringSrc) : m_pchData(stringSrc.m_pchData) {
  // The buffer is taken over and the source falls back to the empty datum, with no change to the
  // count.
  if (stringSrc.GetData()->nRefs.load(std::memory_order_relaxed) >= 0) {
    stringSrc.Init();
  } else {
    // A locked buffer stays with its owner; this object gets its own characters.
    Init();
    int n = stringSrc.GetLength();
    if (n > 0) {
      AllocBuffer(n);
      memcpy(m_pchData, stringSrc.m_pchData, static_cast<size_t>(n));
    }
  }
}

CString::CString(char ch, int nRepeat) {
  Init();
  if (nRepeat > 0) {
    AllocBuffer(nRepeat);
    memset(m_pchData, ch, static_cast<size_t>(nRepeat));
  }
}

CString::CString(const char* psz) {
  Init();
  int nLen = SafeStrlen(psz);
  if (nLen != 0) {
    AllocBuffer(nLen);
    memcpy(m_pchData, psz, static_cast<size_t>(nLen));
  }
}

CString::CString(const char* pch, int nLength) {
  Init();
  if (nLength < 0 || (pch == nullptr && nLength > 0)) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (nLength != 0) {
    AllocBuffer(nLength);
    memcpy(m_pchData, pch, static_cast<size_t>(nLength));
  }
}

CString::~CString() { Release(GetData()); }

CString& CString::operator=(const CString& stringSrc) {
  // Strings that already share a buffer need nothing.
  if (m_pchData != stringSrc.m_pchData) {
    CStringData* pData = GetData();
    CStringData* pSrc = stringSrc.GetData();
    // When either side is locked, the characters are copied: a locked target keeps its own buffer
    // and a locked source is never shared.
    if ((pData->nRefs.load(std::memory_order_relaxed) < 0 && pData != _afxDataNil) ||
        pSrc->nRefs.load(std::memory_order_relaxed) < 0) {
      AssignCopy(pSrc->nDataLength, stringSrc.m_pchData);
    } else {
      // The count goes up before this string's own reference is dropped.
      pSrc->nRefs.fetch_add(1, std::memory_order_relaxed);
      Release();
      m_pchData = stringSrc.m_pchData;
    }
  }
  return *this;
}

CString& CString::operator=(CString&& stringSrc) {
  // A move onto itself or onto a string with the same buffer changes nothing.
  if (this == &stringSrc || m_pchData == stringSrc.m_pchData) return *this;
  CStringData* pData = GetData();
  if ((pData->nRefs.load(std::memory_order_relaxed) < 0 && pData != _afxDataNil) ||
      stringSrc.GetData()->nRefs.load(std::memory_order_relaxed) < 0) {
    AssignCopy(stringSrc.GetLength(), stringSrc.m_pchData);
  } else {
    Release();
    m_pchData = stringSrc.m_pchData;
    stringSrc.Init();
  }
  return *this;
}

CString& CString::operator=(const char* psz) {
  AssignCopy(SafeStrlen(psz), psz);
  return *this;
}

CString& CString::operator=(char ch) {
  AssignCopy(1, &ch);
  return *this;
}

void CString::Empty() {
  if (GetData()->nDataLength == 0) return;
  if (GetData()->nRefs.load(std::memory_order_relaxed) >= 0)
    Release();
  else
    AssignCopy(0, &afxChNil);  // a locked buffer is truncated in place
}

// An index outside the text is ignored after the assertion hook. CopyBeforeWrite keeps the other
// strings that share the buffer unchanged.
void CString::SetAt(int nIndex, char ch) {
  if (nIndex < 0 || nIndex >= GetData()->nDataLength) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  CopyBeforeWrite();
  m_pchData[nIndex] = ch;
}

// --- concatenation ---------------------------------------------------------------------

const CString& CString::operator+=(const CString& string) {
  ConcatInPlace(string.GetData()->nDataLength, string.m_pchData);
  return *this;
}

const CString& CString::operator+=(char ch) {
  ConcatInPlace(1, &ch);
  return *this;
}

const CString& CString::operator+=(const char* psz) {
  ConcatInPlace(SafeStrlen(psz), psz);
  return *this;
}

// Each operator builds a new string of exactly the combined length through ConcatCopy; neither
// operand changes.
CString operator+(const CString& string1, const CString& string2) {
  CString s;
  s.ConcatCopy(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
  return s;
}

CString operator+(const CString& string, char ch) {
  CString s;
  s.ConcatCopy(string.GetLength(), string.m_pchData, 1, &ch);
  return s;
}

CString operator+(char ch, const CString& string) {
  CString s;
  s.ConcatCopy(1, &ch, string.GetLength(), string.m_pchData);
  return s;
}

CString operator+(const CString& string, const char* psz) {
  CString s;
  s.ConcatCopy(string.GetLength(), string.m_pchData, CString::SafeStrlen(psz), psz);
  return s;
}

CString operator+(const char* psz, const CString& string) {
  CString s;
  s.ConcatCopy(CString::SafeStrlen(psz), psz, string.GetLength(), string.m_pchData);
  return s;
}

// --- extraction ------------------------------------------------------------------------

CString CString::Mid(int nFirst) const {
  // The count runs to the end and is computed in long long, so a negative nFirst cannot overflow
  // it: length 10 and nFirst 3 give Mid(3, 7).
  return Mid(nFirst, static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(GetLength()) - nFirst)));
}

CString CString::Mid(int nFirst, int nCount) const {
  int nLen = GetData()->nDataLength;
  if (nFirst < 0) nFirst = 0;
  if (nCount < 0) nCount = 0;
  // Example on "abcdef": Mid(4, 10) cuts the count to 2 and gives "ef". Mid(8, 1) first gets a
  // count of -2, which the next line turns into 0.
  if (static_cast<long long>(nFirst) + nCount > nLen) nCount = nLen - nFirst;
  if (nFirst > nLen) nCount = 0;
  // A request for the whole text returns a copy that shares this buffer.
  if (nFirst == 0 && nFirst + nCount == nLen) return *this;
  CString dest;
  AllocCopy(dest, nCount, nFirst, 0);
  return dest;
}

CString CString::Left(int nCount) const {
  if (nCount < 0) nCount = 0;
  // A count at or above the length returns a copy that shares this buffer.
  if (nCount >= GetData()->nDataLength) return *this;
  CString dest;
  AllocCopy(dest, nCount, 0, 0);
  return dest;
}

CString CString::Right(int nCount) const {
  if (nCount < 0) nCount = 0;
  int nLen = GetData()->nDataLength;
  if (nCount >= nLen) return *this;
  CString dest;
  AllocCopy(dest, nCount, nLen - nCount, 0);
  return dest;
}

CString CString::SpanIncluding(const char* pszCharSet) const {
  // A null set is taken as "", so SpanIncluding yields an empty string and SpanExcluding the whole
  // text. Both stop at the first NUL.
  return Left(static_cast<int>(strspn(m_pchData, pszCharSet ? pszCharSet : "")));
}

CString CString::SpanExcluding(const char* pszCharSet) const {
  return Left(static_cast<int>(strcspn(m_pchData, pszCharSet ? pszCharSet : "")));
}

// --- modification ----------------------------------------------------------------------

void CString::MakeUpper() {
  // Only ASCII letters change, whatever the locale. The loop stops at the first NUL, so characters
  // behind an embedded NUL stay as they are.
  CopyBeforeWrite();
  for (char* p = m_pchData; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

void CString::MakeLower() {
  CopyBeforeWrite();
  for (char* p = m_pchData; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

void CString::MakeReverse() {
  CopyBeforeWrite();
  // strlen limits the reversal to the text before the first NUL.
  size_t n = strlen(m_pchData);
  if (n > 1) std::reverse(m_pchData, m_pchData + n);
}

int CString::Replace(char chOld, char chNew) {
  // Equal characters return 0 without unsharing the buffer. The loop walks the stored length, so
  // characters behind an embedded NUL are replaced too.
  if (chOld == chNew) return 0;
  CopyBeforeWrite();
  int nCount = 0;
  int nLen = GetData()->nDataLength;
  for (int i = 0; i < nLen; ++i) {
    if (m_pchData[i] == chOld) {
      m_pchData[i] = chNew;
      ++nCount;
    }
  }
  return nCount;
}

namespace {

// Walks the matches of pszOld in [data, data + nLen) from left to right without overlap; at
// a NUL the search goes on behind it. Writes the result to dest (which may be data itself
// when the result is not longer) unless dest is null; returns the number of matches.
int ReplaceMatches(const char* data, int nLen, const char* pszOld, int nOldLen, const char* pszNew, int nNewLen,
                   char* dest) {
  int nCount = 0;
  const char* p = data;
  const char* end = data + nLen;
  char* d = dest;
  while (p < end) {
    // strstr stops at a NUL, so a match never spans an embedded NUL.
    const char* target = strstr(p, pszOld);
    if (target != nullptr) {
      ++nCount;
      if (d != nullptr) {
        size_t keep = static_cast<size_t>(target - p);
        memmove(d, p, keep);
        d += keep;
        if (nNewLen > 0) memcpy(d, pszNew, static_cast<size_t>(nNewLen));
        d += nNewLen;
      }
      // The search resumes behind the match, so replacing "aa" in "aaa" finds one match.
      p = target + nOldLen;
    } else {
      // The rest of this NUL-terminated run, its NUL included unless it is the terminator.
      size_t run = strlen(p) + 1;
      if (run > static_cast<size_t>(end - p)) run = static_cast<size_t>(end - p);
      if (d != nullptr) {
        memmove(d, p, run);
        d += run;
      }
      p += run;
    }
  }
  // dest is always terminated, including when no characters were written.
  if (d != nullptr) *d = '\0';
  return nCount;
}

}  // namespace

int CString::Replace(const char* pszOld, const char* pszNew) {
  int nOldLen = SafeStrlen(pszOld);
  if (nOldLen == 0) return 0;
  int nNewLen = SafeStrlen(pszNew);
  int nLen = GetData()->nDataLength;
  // This first pass only counts, because dest is null. Nothing changes when there is no match or
  // the old text is empty or null.
  int nCount = ReplaceMatches(m_pchData, nLen, pszOld, nOldLen, nullptr, 0, nullptr);
  if (nCount == 0) return 0;

  // The texts may come from this string's own buffer, which is about to change.
  AliasGuard oldText(pszOld, IsInside(pszOld));
  AliasGuard newText(pszNew, IsInside(pszNew));
  // Checked before anything changes. Example: length 7 with 2 matches of "--" replaced by "+"
  // gives 7 + 2 × (1 − 2) = 5. An overflowing total throws while the buffer is still untouched.
  int nNewTotal = CheckedLength(static_cast<long long>(nLen) + static_cast<long long>(nCount) * (nNewLen - nOldLen));

  CopyBeforeWrite();
  CStringData* pData = GetData();
  if (nNewLen <= nOldLen) {
    // Not longer: the matches are replaced in place from left to right.
    ReplaceMatches(m_pchData, nLen, oldText.get(), nOldLen, newText.get(), nNewLen, m_pchData);
    pData->nDataLength = nNewTotal;
    return nCount;
  }
  // A longer result is built in a separate block of exactly the new length.
  CString result;
  result.AllocBuffer(nNewTotal);
  ReplaceMatches(m_pchData, nLen, oldText.get(), nOldLen, newText.get(), nNewLen, result.m_pchData);
  if (nNewTotal <= pData->nAllocLength) {
    // The unshared buffer has room: it keeps its capacity.
    memcpy(m_pchData, result.m_pchData, static_cast<size_t>(nNewTotal) + 1);
    pData->nDataLength = nNewTotal;
  } else {
    // The new block is swapped in, and the old one is released when result is destroyed.
    std::swap(m_pchData, result.m_pchData);
  }
  return nCount;
}

int CString::Remove(char chRemove) {
  // The buffer is compacted in one pass, and the count is the gap between the read and write
  // positions: "a,b,,c" without ',' becomes "abc" and returns 3.
  CopyBeforeWrite();
  int nLen = GetData()->nDataLength;
  if (nLen == 0) return 0;
  char* src = m_pchData;
  char* dst = m_pchData;
  char* end = m_pchData + nLen;
  while (src < end) {
    if (*src != chRemove) *dst++ = *src;
    ++src;
  }
  *dst = '\0';
  int nCount = static_cast<int>(src - dst);
  GetData()->nDataLength -= nCount;
  return nCount;
}

int CString::Insert(int nIndex, char ch) {
  CopyBeforeWrite();
  // The index is clamped into the text: Insert(5, 'x') on "abc" appends and gives "abcx",
  // returning 4.
  if (nIndex < 0) nIndex = 0;
  int nLen = GetData()->nDataLength;
  if (nIndex > nLen) nIndex = nLen;
  int nNewLen = CheckedLength(static_cast<long long>(nLen) + 1);
  // Without room, the buffer grows to exactly the new length (a pool takes the next size class
  // up), and the old block is released after the copy.
  if (GetData()->nAllocLength < nNewLen) {
    CStringData* pOld = GetData();
    AllocBuffer(nNewLen);
    memcpy(m_pchData, pOld->data(), static_cast<size_t>(pOld->nDataLength) + 1);
    Release(pOld);
  }
  // The tail moves up together with its NUL: nNewLen - nIndex is nLen - nIndex + 1 bytes.
  memmove(m_pchData + nIndex + 1, m_pchData + nIndex, static_cast<size_t>(nNewLen - nIndex));
  m_pchData[nIndex] = ch;
  GetData()->nDataLength = nNewLen;
  return nNewLen;
}

int CString::Insert(int nIndex, const char* psz) {
  int nInsertLen = SafeStrlen(psz);
  // An empty or null text changes nothing and returns the current length.
  if (nInsertLen == 0) return GetLength();
  // The guard copies the text before the buffer can be unshared or reallocated, because the text
  // may lie in this buffer.
  AliasGuard text(psz, IsInside(psz));
  CopyBeforeWrite();
  if (nIndex < 0) nIndex = 0;
  int nLen = GetData()->nDataLength;
  if (nIndex > nLen) nIndex = nLen;
  int nNewLen = CheckedLength(static_cast<long long>(nLen) + nInsertLen);
  if (GetData()->nAllocLength < nNewLen) {
    CStringData* pOld = GetData();
    AllocBuffer(nNewLen);
    memcpy(m_pchData, pOld->data(), static_cast<size_t>(pOld->nDataLength) + 1);
    Release(pOld);
  }
  memmove(m_pchData + nIndex + nInsertLen, m_pchData + nIndex, static_cast<size_t>(nLen - nIndex) + 1);
  memcpy(m_pchData + nIndex, text.get(), static_cast<size_t>(nInsertLen));
  GetData()->nDataLength = nNewLen;
  return nNewLen;
}

int CString::Delete(int nIndex, int nCount) {
  if (nIndex < 0) nIndex = 0;
  int nLen = GetData()->nDataLength;
  // The count is clamped to the text: "abcdef" Delete(2, 10) removes 4 characters and leaves "ab".
  // A count of zero or less, or an index at or past the end, changes nothing.
  if (nCount > 0 && nIndex < nLen) {
    if (nCount > nLen - nIndex) nCount = nLen - nIndex;
    CopyBeforeWrite();
    // The one extra byte carries the terminator down with the tail.
    size_t nBytesToCopy = static_cast<size_t>(nLen - (nIndex + nCount)) + 1;
    memmove(m_pchData + nIndex, m_pchData + nIndex + nCount, nBytesToCopy);
    GetData()->nDataLength = nLen - nCount;
  }
  return nLen;
}

// All six trim methods come through here or TrimLeftRun. With whiteSpace, IsSpace decides;
// otherwise a character is trimmed when it appears among the nSetLen bytes of pszSet. The buffer
// is unshared even when nothing is trimmed.
void CString::TrimRightRun(const char* pszSet, int nSetLen, bool whiteSpace) {
  CopyBeforeWrite();
  int nLen = GetData()->nDataLength;
  int nNewLen = nLen;
  while (nNewLen > 0) {
    char c = m_pchData[nNewLen - 1];
    bool trim = whiteSpace ? IsSpace(c) : memchr(pszSet, c, static_cast<size_t>(nSetLen)) != nullptr;
    if (!trim) break;
    --nNewLen;
  }
  if (nNewLen != nLen) {
    m_pchData[nNewLen] = '\0';
    GetData()->nDataLength = nNewLen;
  }
}

void CString::TrimLeftRun(const char* pszSet, int nSetLen, bool whiteSpace) {
  CopyBeforeWrite();
  int nLen = GetData()->nDataLength;
  int nSkip = 0;
  while (nSkip < nLen) {
    char c = m_pchData[nSkip];
    bool trim = whiteSpace ? IsSpace(c) : memchr(pszSet, c, static_cast<size_t>(nSetLen)) != nullptr;
    if (!trim) break;
    ++nSkip;
  }
  if (nSkip != 0) {
    // The remaining text moves down together with its NUL.
    memmove(m_pchData, m_pchData + nSkip, static_cast<size_t>(nLen - nSkip) + 1);
    GetData()->nDataLength = nLen - nSkip;
  }
}

void CString::TrimRight() { TrimRightRun(nullptr, 0, true); }
void CString::TrimLeft() { TrimLeftRun(nullptr, 0, true); }
void CString::TrimRight(char chTarget) { TrimRightRun(&chTarget, 1, false); }
void CString::TrimLeft(char chTarget) { TrimLeftRun(&chTarget, 1, false); }

void CString::TrimRight(const char* pszTargets) {
  int nSetLen = SafeStrlen(pszTargets);
  // An empty or null set trims nothing.
  if (nSetLen == 0) return;
  // Trimming rewrites the buffer, and the set may lie inside that buffer.
  AliasGuard set(pszTargets, IsInside(pszTargets));
  TrimRightRun(set.get(), nSetLen, false);
}

void CString::TrimLeft(const char* pszTargets) {
  int nSetLen = SafeStrlen(pszTargets);
  if (nSetLen == 0) return;
  AliasGuard set(pszTargets, IsInside(pszTargets));
  TrimLeftRun(set.get(), nSetLen, false);
}

// --- searching -------------------------------------------------------------------------

int CString::Find(char ch) const {
  // strchr stops at the first NUL, so text behind an embedded NUL is not searched.
  if (GetData()->nDataLength == 0) return -1;
  const char* p = strchr(m_pchData, ch);
  return p == nullptr ? -1 : static_cast<int>(p - m_pchData);
}

int CString::Find(char ch, int nStart) const {
  if (nStart < 0) nStart = 0;  // a negative start would read before the buffer
  if (nStart >= GetData()->nDataLength) return -1;
  const char* p = strchr(m_pchData + nStart, ch);
  return p == nullptr ? -1 : static_cast<int>(p - m_pchData);
}

int CString::Find(const char* pszSub) const { return Find(pszSub, 0); }

int CString::Find(const char* pszSub, int nStart) const {
  if (pszSub == nullptr) return -1;
  if (nStart < 0) nStart = 0;
  // A start equal to the length is allowed, so Find("", GetLength()) returns the length.
  if (nStart > GetData()->nDataLength) return -1;
  const char* p = strstr(m_pchData + nStart, pszSub);
  return p == nullptr ? -1 : static_cast<int>(p - m_pchData);
}

int CString::ReverseFind(char ch) const {
  // This finds the last occurrence before the first NUL.
  const char* p = strrchr(m_pchData, ch);
  return p == nullptr ? -1 : static_cast<int>(p - m_pchData);
}

int CString::FindOneOf(const char* pszCharSet) const {
  if (pszCharSet == nullptr) return -1;
  const char* p = strpbrk(m_pchData, pszCharSet);
  return p == nullptr ? -1 : static_cast<int>(p - m_pchData);
}

// --- formatting ------------------------------------------------------------------------

void CString::Format(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  FormatV(pszFormat, args);
  va_end(args);
}

void CString::FormatV(const char* pszFormat, va_list argList) {
  if (pszFormat == nullptr) {
    ORVEX_ASSERT_IGNORED();
    Empty();
    return;
  }
  va_list measure;
  va_copy(measure, argList);
  // The measuring pass works on a va_copy because vsnprintf consumes the list; the second call
  // below uses the original.
  int n = vsnprintf(nullptr, 0, pszFormat, measure);
  va_end(measure);
  if (n < 0) {
    // The C library could not format the arguments (an invalid conversion).
    Empty();
    return;
  }
  CheckedLength(n);
  if (n == 0) {
    // An empty result keeps an unshared buffer at length 0; any other buffer is dropped back to
    // the empty datum.
    if (!IsNil() && GetData()->nRefs.load(std::memory_order_acquire) < 2) {
      GetData()->nDataLength = 0;
      m_pchData[0] = '\0';
    } else {
      Release();
    }
    return;
  }
  // Formatting goes into a fresh buffer: an argument may point into this string's buffer.
  CString result;
  result.AllocBuffer(n);
  vsnprintf(result.m_pchData, static_cast<size_t>(n) + 1, pszFormat, argList);
  // A NUL produced by the format ends the string.
  int nActual = static_cast<int>(strnlen(result.m_pchData, static_cast<size_t>(n)));
  // Example: Format("a%cb", 0) measures 3 characters and keeps "a" with length 1.
  result.m_pchData[nActual] = '\0';
  result.GetData()->nDataLength = nActual;

  CStringData* pData = GetData();
  if (!IsNil() && pData->nRefs.load(std::memory_order_acquire) < 2 && pData->nAllocLength >= n) {
    // An unshared buffer with room is kept (a locked buffer keeps its address).
    memcpy(m_pchData, result.m_pchData, static_cast<size_t>(nActual) + 1);
    pData->nDataLength = nActual;
  } else {
    // The new block is swapped in, and result releases the old one when it is destroyed.
    std::swap(m_pchData, result.m_pchData);
  }
}

// A heap copy of the text up to its first NUL, to be released with SysFreeString.
BSTR CString::AllocSysString() const { return SysAllocString(m_pchData); }

// --- direct buffer access --------------------------------------------------------------

char* CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength < 0) nMinBufLength = 0;
  CStringData* pData = GetData();
  // A new block is taken only when the buffer is shared or too small, and a request below the text
  // length is raised to that length. Example: "abc" with GetBuffer(100) moves into a 128 pool
  // element, and its length stays 3 until ReleaseBuffer.
  if (pData->nRefs.load(std::memory_order_acquire) > 1 || nMinBufLength > pData->nAllocLength) {
    int nOldLen = pData->nDataLength;
    if (nMinBufLength < nOldLen) nMinBufLength = nOldLen;
    AllocBuffer(nMinBufLength);
    if (!IsNil()) {
      memcpy(m_pchData, pData->data(), static_cast<size_t>(nOldLen) + 1);
      GetData()->nDataLength = nOldLen;
    }
    Release(pData);
  }
  return m_pchData;
}

void CString::ReleaseBuffer(int nNewLength) {
  CopyBeforeWrite();
  if (IsNil()) return;  // nothing may be written into the empty datum
  CStringData* pData = GetData();
  if (nNewLength < 0) {
    // The caller's text ends at its NUL; never look beyond the buffer for it.
    nNewLength = static_cast<int>(strnlen(m_pchData, static_cast<size_t>(pData->nAllocLength)));
  } else if (nNewLength > pData->nAllocLength) {
    ORVEX_ASSERT_IGNORED();
    nNewLength = pData->nAllocLength;
  }
  pData->nDataLength = nNewLength;
  m_pchData[nNewLength] = '\0';
}

char* CString::GetBufferSetLength(int nNewLength) {
  if (nNewLength < 0) nNewLength = 0;
  // After GetBuffer the length is set as asked; characters between the old and the new length hold
  // whatever the buffer held.
  GetBuffer(nNewLength);
  if (!IsNil()) {
    GetData()->nDataLength = nNewLength;
    m_pchData[nNewLength] = '\0';
  }
  return m_pchData;
}

void CString::FreeExtra() {
  CStringData* pData = GetData();
  // The block is rebuilt when the length differs from the capacity. A pooled buffer gets a new
  // element of its size class (length 10 in a 64 buffer still gets a 64 element), and a heap block
  // shrinks to the exact length.
  if (pData->nDataLength != pData->nAllocLength) {
    AllocBuffer(pData->nDataLength);
    if (!IsNil()) memcpy(m_pchData, pData->data(), static_cast<size_t>(pData->nDataLength));
    Release(pData);
  }
}

char* CString::LockBuffer() {
  // GetBuffer(0) unshares the buffer first. The count of -1 then makes copies and assignments copy
  // the characters, and CopyBeforeWrite writes in place. The empty datum is never marked.
  char* p = GetBuffer(0);
  if (!IsNil()) GetData()->nRefs.exchange(-1, std::memory_order_relaxed);
  return p;
}

void CString::UnlockBuffer() {
  // Only a locked buffer goes back to counting; a shared count must not be overwritten.
  if (!IsNil()) {
    int expected = -1;
    // The exchange turns -1 into 1 and leaves any other count untouched.
    GetData()->nRefs.compare_exchange_strong(expected, 1, std::memory_order_relaxed);
  }
}
