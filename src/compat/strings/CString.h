// CString: the system's one string type. An 8-bit, NUL-terminated string with MFC semantics
// (indices and lengths in bytes) whose buffers are reference-counted and copied on write, so
// passing strings by value costs one atomic increment.
//
// A CString is one pointer to the first character of a buffer; a CStringData header of three
// 32-bit fields (reference count, data length, allocated length) precedes the characters.
// A reference count of -1 marks a locked buffer: it belongs to one object and is copied
// rather than shared. Every empty string points at the shared empty datum, which is never
// freed. Buffers of up to 512 characters come from four pools (see AllocBuffer).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "compat/strings/BSTR.h"
#include "compat/strings/CFixedAlloc.h"
#include "compat/system/Win32Types.h"

struct CStringData {
  std::atomic<int> nRefs;  // 1 or more: sharing objects; -1: locked
  int nDataLength;         // characters, without the terminator
  int nAllocLength;        // characters the buffer can hold, without the terminator

  char* data() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(CStringData) == 12, "the buffer header is three 32-bit fields");

// The shared empty string: {-1, 0, 0} and its NUL character.
struct CStringInitData {
  CStringData hdr;
  char nil[4];
};

inline constinit CStringInitData _afxInitData = {{{-1}, 0, 0}, {0, 0, 0, 0}};
inline constexpr CStringData* _afxDataNil = &_afxInitData.hdr;
inline constexpr char* _afxPchNil = _afxInitData.nil;
// The empty text (as in MFC, a character: &afxChNil is "").
inline constexpr char afxChNil = '\0';

// The pools of string buffers: elements of 80, 144, 272 and 528 bytes (the header, 64, 128,
// 256 or 512 characters and the terminator), 64 elements per block. Each pool is made on
// first use and never destroyed, so strings held by static objects of any file stay valid
// while static objects are built and torn down.
CFixedAlloc& _afxAlloc64();
CFixedAlloc& _afxAlloc128();
CFixedAlloc& _afxAlloc256();
CFixedAlloc& _afxAlloc512();

class CString {
 public:
  // Construction and destruction.
  constexpr CString() noexcept : m_pchData(_afxPchNil) {}
  CString(const CString& stringSrc);
  // Not noexcept: a locked source is copied, and the copy may fail to allocate.
  CString(CString&& stringSrc);
  CString(char ch, int nRepeat = 1);
  CString(const char* psz);
  CString(const char* pch, int nLength);  // exactly nLength bytes, NULs included
  ~CString();

  // Assignment.
  CString& operator=(const CString& stringSrc);
  CString& operator=(CString&& stringSrc);
  CString& operator=(const char* psz);
  CString& operator=(char ch);

  // Attributes and access.
  int GetLength() const { return GetData()->nDataLength; }
  int GetAllocLength() const { return GetData()->nAllocLength; }
  BOOL IsEmpty() const { return GetData()->nDataLength == 0; }
  void Empty();
  // The byte at nIndex (0 <= nIndex < length; the terminator at length). Out of range: 0.
  char GetAt(int nIndex) const {
    if (static_cast<unsigned>(nIndex) > static_cast<unsigned>(GetData()->nDataLength)) return IndexFault();
    return m_pchData[nIndex];
  }
  char operator[](int nIndex) const { return GetAt(nIndex); }
  // Stores ch at nIndex (0 <= nIndex < length); an index out of range changes nothing.
  void SetAt(int nIndex, char ch);
  operator const char*() const { return m_pchData; }
  const char* GetString() const { return m_pchData; }

  // Concatenation in place.
  const CString& operator+=(const CString& string);
  const CString& operator+=(char ch);
  const CString& operator+=(const char* psz);

  friend CString operator+(const CString& string1, const CString& string2);
  friend CString operator+(const CString& string, char ch);
  friend CString operator+(char ch, const CString& string);
  friend CString operator+(const CString& string, const char* psz);
  friend CString operator+(const char* psz, const CString& string);

  // Comparison: strcmp / strcasecmp (a null text compares as empty).
  int Compare(const char* psz) const { return strcmp(m_pchData, psz ? psz : ""); }
  int CompareNoCase(const char* psz) const { return strcasecmp(m_pchData, psz ? psz : ""); }

  // Extraction. A result that is the whole string shares its buffer.
  CString Mid(int nFirst, int nCount) const;
  CString Mid(int nFirst) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString SpanIncluding(const char* pszCharSet) const;
  CString SpanExcluding(const char* pszCharSet) const;

  // Modification (copy on write first).
  void MakeUpper();
  void MakeLower();
  void MakeReverse();
  int Replace(char chOld, char chNew);                // number replaced
  int Replace(const char* pszOld, const char* pszNew);  // number replaced
  int Remove(char chRemove);                          // number removed
  int Insert(int nIndex, char ch);                    // new length
  int Insert(int nIndex, const char* psz);            // new length
  int Delete(int nIndex, int nCount = 1);             // length before the deletion
  void TrimRight();
  void TrimLeft();
  void TrimRight(char chTarget);
  void TrimLeft(char chTarget);
  void TrimRight(const char* pszTargets);
  void TrimLeft(const char* pszTargets);

  // Searching: a 0-based index or -1.
  int Find(char ch) const;
  int Find(char ch, int nStart) const;
  int Find(const char* pszSub) const;
  int Find(const char* pszSub, int nStart) const;
  int ReverseFind(char ch) const;
  int FindOneOf(const char* pszCharSet) const;

  // printf formatting without a length cap. The text is formatted into a fresh buffer before
  // it replaces this string's, so an argument may be this string itself.
  void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* pszFormat, va_list argList) __attribute__((format(printf, 2, 0)));

  // A strdup copy of the characters (the caller frees it).
  BSTR AllocSysString() const;

  // Direct buffer access.
  char* GetBuffer(int nMinBufLength);
  void ReleaseBuffer(int nNewLength = -1);
  char* GetBufferSetLength(int nNewLength);
  void FreeExtra();
  char* LockBuffer();
  void UnlockBuffer();

 protected:
  char* m_pchData;

  CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pchData) - 1; }
  void Init() { m_pchData = _afxPchNil; }
  bool IsNil() const { return m_pchData == _afxPchNil; }
  // Whether p points into this string's buffer (its characters or its spare room).
  bool IsInside(const char* p) const {
    uintptr_t first = reinterpret_cast<uintptr_t>(m_pchData);
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return at >= first && at <= first + static_cast<uintptr_t>(GetData()->nAllocLength);
  }

  void AllocCopy(CString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const;
  void AllocBuffer(int nLen);
  void AssignCopy(int nSrcLen, const char* pszSrcData);
  void ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data);
  void ConcatInPlace(int nSrcLen, const char* pszSrcData);
  void CopyBeforeWrite();
  void AllocBeforeWrite(int nLen);
  void Release();
  static void Release(CStringData* pData);
  static int SafeStrlen(const char* psz);
  static void FreeData(CStringData* pData);

 private:
  static char IndexFault();
  void TrimRightRun(const char* pszSet, int nSetLen, bool whiteSpace);
  void TrimLeftRun(const char* pszSet, int nSetLen, bool whiteSpace);
};

static_assert(sizeof(CString) == sizeof(char*), "a CString is one pointer");

// The string holding the shared empty datum.
const CString& AfxGetEmptyString();

// Comparison as strcmp does it (bytes as unsigned values, up to the first NUL); a null text
// compares as the empty text.

inline bool operator==(const CString& s1, const CString& s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const CString& s1, const char* s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const char* s1, const CString& s2) { return s2.Compare(s1) == 0; }
inline bool operator!=(const CString& s1, const CString& s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const CString& s1, const char* s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const char* s1, const CString& s2) { return s2.Compare(s1) != 0; }
inline bool operator<(const CString& s1, const CString& s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const CString& s1, const char* s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const char* s1, const CString& s2) { return s2.Compare(s1) > 0; }
inline bool operator>(const CString& s1, const CString& s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const CString& s1, const char* s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const char* s1, const CString& s2) { return s2.Compare(s1) < 0; }
inline bool operator<=(const CString& s1, const CString& s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const CString& s1, const char* s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const char* s1, const CString& s2) { return s2.Compare(s1) >= 0; }
inline bool operator>=(const CString& s1, const CString& s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const CString& s1, const char* s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const char* s1, const CString& s2) { return s2.Compare(s1) <= 0; }
