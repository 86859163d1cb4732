/*
 * Tokenizes with a cursor holding the index of the last consumed character, so a character remains
 * while the cursor is below length minus one. HasMoreTokens skips delimiters and caches where the
 * next token starts. NextToken reuses that cached start, then scans the token and returns its
 * characters. CountTokens repeats the same skip-and-scan loop on a local cursor.
 */
#include "compat/strings/CStringTokenizer.h"

#include <cstring>

CStringTokenizer::CStringTokenizer(const char* text, const char* delimiters, int returnDelimiters)
    : m_str(text),
      m_delimiters(delimiters != nullptr ? delimiters : kDefaultDelimiters),
      m_retDelims(returnDelimiters) {
  m_maxPosition = m_str.GetLength();
  SetMaxDelimChar();
}

void CStringTokenizer::SetMaxDelimChar() {
  // Starting from 0 means bytes above 127, which are negative as signed char, never raise the
  // bound. They still reach the memchr search, since they are never above it. For the default set
  // the bound is the blank, 32.
  signed char m = 0;
  const char* d = m_delimiters;
  for (int i = 0; i < m_delimiters.GetLength(); ++i)
    if (static_cast<signed char>(d[i]) > m) m = static_cast<signed char>(d[i]);
  m_maxDelimChar = m;
}

bool CStringTokenizer::IsDelimiter(char c) const {
  // A character above the largest delimiter is never one.
  if (static_cast<signed char>(c) > m_maxDelimChar) return false;
  return memchr(static_cast<const char*>(m_delimiters), c, static_cast<size_t>(m_delimiters.GetLength())) != nullptr;
}

long CStringTokenizer::SkipDelimiters(long position) const {
  // Returned delimiters are tokens in their own right, so they are not skipped.
  if (m_delimiters.IsEmpty() || m_retDelims) return position;
  const char* text = m_str;
  while (position < m_maxPosition - 1 && IsDelimiter(text[position + 1])) ++position;
  return position;
}

long CStringTokenizer::ScanToken(long position) const {
  const char* text = m_str;
  long start = position;
  while (position < m_maxPosition - 1 && !IsDelimiter(text[position + 1])) ++position;
  // With delimiters returned, a delimiter standing where a token would start is the token.
  if (m_retDelims && start == position && position < m_maxPosition - 1 && IsDelimiter(text[position + 1]))
    ++position;
  return position;
}

BOOL CStringTokenizer::HasMoreTokens() {
  m_newPosition = SkipDelimiters(m_currentPosition);
  return m_newPosition < m_maxPosition - 1;
}

CString CStringTokenizer::NextToken(const char* newDelimiters) {
  if (newDelimiters != nullptr && *newDelimiters != '\0') {
    m_delimiters = newDelimiters;
    m_delimsChanged = true;
    SetMaxDelimChar();
  }
  // A start cached by HasMoreTokens was found with the old delimiters, so after a change the skip
  // is redone with the new set.
  m_currentPosition =
      (m_newPosition != kNoPosition && !m_delimsChanged) ? m_newPosition : SkipDelimiters(m_currentPosition);
  m_delimsChanged = false;
  m_newPosition = kNoPosition;
  if (m_currentPosition >= m_maxPosition - 1) return CString();
  long start = m_currentPosition;
  m_currentPosition = ScanToken(m_currentPosition);
  // In "  ab c" the cursor goes from -1 to 1 by skipping, then to 3 by scanning, so Mid(2, 2) is
  // "ab".
  return m_str.Mid(static_cast<int>(start + 1), static_cast<int>(m_currentPosition - start));
}

int CStringTokenizer::CountTokens() const {
  int count = 0;
  long position = m_currentPosition;
  while (position < m_maxPosition - 1) {
    position = SkipDelimiters(position);
    if (position >= m_maxPosition - 1) break;
    position = ScanToken(position);
    ++count;
  }
  return count;
}

void CStringTokenizer::Explode(CStringList& out, const char* text, const char* delimiters, int /*keepEmpty*/,
                               int unique) {
  out.RemoveAll();
  CStringTokenizer tokenizer(text, delimiters, 0);
  while (tokenizer.HasMoreTokens()) {
    CString token = tokenizer.NextToken();
    if (unique && out.Find(token) != nullptr) continue;
    out.AddTail(token);
  }
}

CString CStringTokenizer::Implode(const CStringList& list, const char* glue) {
  CString result;
  POSITION pos = list.GetHeadPosition();
  while (pos != nullptr) {
    result += list.GetNext(pos);
    // After the last GetNext pos is null, so glue goes only between elements.
    if (pos != nullptr) result += glue;
  }
  return result;
}
