// Reader of the record message format: record 0 holds the field names, records 1..n the
// values (0x04 separates fields, 0x05 ends a record; a last record may lack its 0x05).
// Names are found without regard to case; fields missing from a short record read as empty.
// A text that begins with "QRTB640" is the encrypted form and is decrypted first.
//
// After EndData the text's delimiters are NULs and a records x columns table points into
// it; GetData and ReopenData put the delimiters back.
#pragma once

#include <cstddef>
#include <wchar.h>

#include "compat/strings/BSTR.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CFastParser {
 public:
  // A message with more fields than this is refused rather than allocated. Only the fields a
  // text really holds are kept (not records x widest record), so the table never outgrows
  // the text.
  static constexpr long MAX_TABLE_CELLS = 8L * 1024 * 1024;

  CFastParser();
  virtual ~CFastParser();
  CFastParser(const CFastParser&) = delete;
  CFastParser& operator=(const CFastParser&) = delete;

  // Takes a copy of the text (up to its first NUL) in place of the current one.
  void SetData(const char* text);
  // The same from a wide string; characters above 255 become '?'.
  void SetData(const wchar_t* text);
  // Appends text (after restoring the delimiters of a parsed text) and forgets the parse.
  void AppendData(const char* text);
  // Parses the text. FALSE (and no records) when it holds more than MAX_TABLE_CELLS fields
  // or memory runs out; TRUE otherwise, an empty text included.
  BOOL EndData();
  // Frees everything: the empty state, current record 1.
  void Clear();
  // Forgets the text and the parse, keeping the buffer for reuse.
  void Reset();
  // Restores the delimiters and forgets the parse, so that more text can be appended.
  void ReopenData();

  // Value records (the names record not counted).
  long GetRecordCount() const;
  long GetColumnCount() const { return m_nColumns; }
  BOOL IsEOF() const { return m_nCurrent >= m_nRecords; }
  void MoveFirst() { m_nCurrent = 1; }
  void MoveLast() { m_nCurrent = m_nRecords > 1 ? m_nRecords - 1 : 1; }
  void MoveNext() {
    if (m_nCurrent < m_nRecords) ++m_nCurrent;
  }
  void MovePrevious() {
    if (m_nCurrent > 1) --m_nCurrent;
  }
  // 0-based value record; SetCurrentRecord clamps to the records there are.
  long GetCurrentRecord() const { return m_nCurrent - 1; }
  void SetCurrentRecord(long n);

  // Fields of the current record by name. GetField(name, CString&): TRUE when found (the
  // string is emptied first). GetField(name, buffer, length): copies at most length - 1
  // characters and always NUL-terminates; returns the value's length + 1 (the size it
  // needs), or 0 with a zeroed buffer when missing; length 0 only asks for the size.
  // GetField(name): a new BSTR (SysFreeString) or null. GetFieldPointer: into the text.
  BOOL GetField(const char* name, CString& value);
  long GetField(const char* name, char* buffer, long length);
  BSTR GetField(const char* name);
  const char* GetFieldPointer(const char* name);

  // Typed fields of the current record, with the default when missing or at the end. The
  // value is cut to its first 12, 24, 8 and 40 characters before conversion.
  long GetLongField(const char* name, long defaultValue);
  LONGLONG GetInt64Field(const char* name, LONGLONG defaultValue);
  BOOL GetBoolField(const char* name, BOOL defaultValue);
  double GetDoubleField(const char* name, double defaultValue);

  // By column number (0-based).
  BOOL GetField(long column, CString& value);
  const char* GetFieldPointer(long column);
  BOOL GetFieldName(long column, CString& name);

  // The whole text with its delimiters; the parse stays usable. GetData(buffer, length)
  // copies at most length - 1 bytes, NUL-terminates and returns the text's length + 1.
  BOOL GetData(CString& text);
  long GetData(char* buffer, long length);
  const char* GetData();
  BOOL WasEncrypted() const { return m_bEncrypted; }

  // Bytes spanned by value records from..to (0-based; -1 = first or last), terminators
  // included; 0 for an empty range.
  long GetLength(long from, long to);
  // Moves to the first record (from the first, or from the current one) whose field equals
  // the value (contains it, when partial); FALSE leaves the current record as it was.
  BOOL FindRecord(const char* name, const char* value, BOOL fromStart, BOOL partial);
  // Replaces a field of the current record; 0x04 and 0x05 become spaces. A shorter value
  // is padded with spaces to the old value's length.
  BOOL SetField(const char* name, const char* value);
  // A malloc'd copy of value record n (0-based) with its delimiters; null for an empty or
  // missing record.
  char* GetRowData(long record);
  // Removes value records from..to (0-based, -1 as for GetLength).
  BOOL Excise(long from, long to);
  // The text in the "QRTB640" encrypted form.
  BOOL GetEncryptedData(CString& text);
  // Loads a text from a file and parses it.
  BOOL ReadFromFile(const char* path);

 private:
  // A field the record does not hold reads as "".
  const char* CellAt(long record, long column) const {
    return column >= 0 && column <= m_pnSeparators[record] ? m_ppFields[m_pnFirstField[record] + column] : "";
  }
  long FindColumn(const char* name) const;
  const char* CurrentValue(const char* name) const;
  void FreeParse();
  void RestoreDelimiters(char* base) const;
  // Byte offsets of a record's first byte and of the byte after its terminator.
  size_t RecordStart(long record) const;
  size_t RecordEnd(long record) const;
  BOOL ValueRange(long& from, long& to) const;
  BOOL Reparse(const char* text, size_t length);
  void TakeText(const char* text, size_t length);

  char* m_pszText = nullptr;  // owned, malloc
  size_t m_nLength = 0;
  size_t m_nAlloc = 0;
  const char** m_ppFields = nullptr;  // every record's fields in turn
  long* m_pnFirstField = nullptr;     // per record: the index of its first field
  long* m_pnSeparators = nullptr;     // per record: the 0x04 bytes it held
  long m_nRecords = 0;                // names record included
  long m_nColumns = 0;
  long m_nCurrent = 1;
  BOOL m_bEncrypted = FALSE;
  bool m_bParsed = false;
  bool m_bLastTerminated = true;
  char* m_pszRestored = nullptr;  // GetData()'s copy
};
