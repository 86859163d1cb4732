// CStringTokenizer: splits a text into tokens at delimiter characters, optionally returning
// each delimiter as a token of its own; Explode and Implode split a text into a list and
// join a list into a text.
//
// Positions are the index of the last character consumed, starting at -1.
#pragma once

#include "compat/strings/CString.h"
#include "compat/strings/CStringList.h"

class CStringTokenizer {
 public:
  // Blank, tab, carriage return, line feed, form feed and vertical tab.
  static constexpr const char* kDefaultDelimiters = " \t\r\n\f\v";

  // A null text is the empty text; null delimiters are the default set.
  CStringTokenizer(const char* text, const char* delimiters = nullptr, int returnDelimiters = 0);
  virtual ~CStringTokenizer() = default;

  // Skips delimiters from the current position, remembers where, and says whether a token
  // follows.
  BOOL HasMoreTokens();
  // The next token, or the empty string when none is left. Non-empty newDelimiters replace
  // the delimiter set first.
  CString NextToken(const char* newDelimiters = nullptr);
  // The number of tokens left, without moving.
  int CountTokens() const;

  // Empties the list and appends each token of the text (tokens are never empty, so
  // keepEmpty has no effect); with unique set, a token equal to one already in the list is
  // skipped.
  static void Explode(CStringList& out, const char* text, const char* delimiters, int keepEmpty, int unique);
  // The elements joined in order with glue between them (a null glue joins with nothing).
  static CString Implode(const CStringList& list, const char* glue);

 protected:
  void SetMaxDelimChar();
  long SkipDelimiters(long position) const;
  long ScanToken(long position) const;
  bool IsDelimiter(char c) const;

  long m_currentPosition = -1;
  long m_newPosition = kNoPosition;
  long m_maxPosition;  // the text length
  CString m_str;
  CString m_delimiters;
  int m_retDelims;
  bool m_delimsChanged = false;
  signed char m_maxDelimChar = 0;

 private:
  static constexpr long kNoPosition = -2;  // nothing remembered by HasMoreTokens
};
