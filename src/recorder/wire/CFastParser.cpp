/*
 * Parses the record message text in place. EndData decrypts a text that starts with the encryption
 * header, counts records and fields, then overwrites each 0x04 and 0x05 with a NUL and fills a
 * flat field table (m_ppFields), reached per record through m_pnFirstField and m_pnSeparators.
 * Readers move a current-record cursor (1 is the first value record; record 0 holds the names) and
 * look names up in record 0. Whole-text views (GetData, GetRowData, GetLength) rebuild the
 * delimiters in a separate copy, so the parse stays usable. Edits (SetField, Excise) rebuild the
 * text as a string and parse it again through Reparse.
 */
#include "recorder/wire/CFastParser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "common/crypto/CCrypto.h"
#include "common/util/Conversions.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

namespace {

constexpr char kFieldSeparator = '\x04';
constexpr char kRecordEnd = '\x05';
// ReadFromFile refuses a file once it has read more than this many bytes.
constexpr size_t kMaxFileSize = 64u * 1024 * 1024;

// Only the first ENCRYPT_HEADER_LEN bytes are compared; a text shorter than the header fails at
// its NUL.
bool IsEncryptedText(const char* text) {
  return strncmp(text, CCrypto::ENCRYPT_B64_V0, CCrypto::ENCRYPT_HEADER_LEN) == 0;
}

// Copies a value cut to size - 1 characters.
void CopyCut(const char* value, char* out, size_t size) {
  // strnlen stops at size - 1, so size must be at least 1; with size 5 and value "abcdefg" the
  // output is "abcd".
  size_t n = strnlen(value, size - 1);
  memcpy(out, value, n);
  out[n] = '\0';
}

// Every value that SetField writes goes through here, so a value cannot open a new field or
// record; null becomes empty.
std::string Sanitized(const char* value) {
  std::string text(value ? value : "");
  for (char& c : text)
    if (c == kFieldSeparator || c == kRecordEnd) c = ' ';
  return text;
}

}  // namespace

CFastParser::CFastParser() = default;

CFastParser::~CFastParser() {
  FreeParse();
  free(m_pszText);
  free(m_pszRestored);
}

// Only the parse is dropped and the text buffer is left as it is, so a parsed text must get its
// delimiters back first (ReopenData) or its NULs stay in it.
void CFastParser::FreeParse() {
  free(m_ppFields);
  free(m_pnFirstField);
  free(m_pnSeparators);
  m_ppFields = nullptr;
  m_pnFirstField = nullptr;
  m_pnSeparators = nullptr;
  m_nRecords = 0;
  m_nColumns = 0;
  m_nCurrent = 1;
  m_bParsed = false;
  m_bLastTerminated = true;
}

// The buffer grows only when needed and never shrinks; memmove copes with a source inside the
// current buffer. m_nLength excludes the NUL written after the copy.
void CFastParser::TakeText(const char* text, size_t length) {
  if (length + 1 > m_nAlloc) {
    char* grown = static_cast<char*>(realloc(m_pszText, length + 1));
    if (!grown) throw std::bad_alloc();
    m_pszText = grown;
    m_nAlloc = length + 1;
  }
  memmove(m_pszText, text, length);
  m_pszText[length] = '\0';
  m_nLength = length;
}

void CFastParser::SetData(const char* text) {
  FreeParse();
  m_bEncrypted = FALSE;
  // A null text is taken as empty, which leaves a one-byte buffer rather than none.
  if (!text) text = "";
  TakeText(text, strlen(text));
}

void CFastParser::SetData(const wchar_t* text) {
  std::string narrow;
  for (const wchar_t* p = text; p && *p; ++p)
    narrow.push_back(*p > 0 && *p <= 255 ? static_cast<char>(*p) : '?');
  SetData(narrow.c_str());
}

void CFastParser::AppendData(const char* text) {
  // A parsed text has NULs where its delimiters were; restoring them first keeps the earlier
  // records whole once the new text follows.
  if (m_bParsed) ReopenData();
  FreeParse();
  // FreeParse has already run, so even an empty append leaves the text unparsed until the next
  // EndData.
  if (!text || !*text) return;
  size_t add = strlen(text);
  if (m_nLength + add + 1 > m_nAlloc) {
    size_t alloc = m_nLength + add + 1;
    char* grown = static_cast<char*>(realloc(m_pszText, alloc));
    if (!grown) throw std::bad_alloc();
    m_pszText = grown;
    m_nAlloc = alloc;
  }
  memcpy(m_pszText + m_nLength, text, add + 1);
  m_nLength += add;
}

void CFastParser::Clear() {
  FreeParse();
  free(m_pszText);
  free(m_pszRestored);
  m_pszText = nullptr;
  m_pszRestored = nullptr;
  m_nLength = 0;
  m_nAlloc = 0;
  m_bEncrypted = FALSE;
}

void CFastParser::Reset() {
  FreeParse();
  m_nLength = 0;
  if (m_pszText) m_pszText[0] = '\0';
  m_bEncrypted = FALSE;
}

void CFastParser::ReopenData() {
  // Restoring needs the field table, so it has to run before FreeParse discards it.
  if (m_bParsed && m_pszText) RestoreDelimiters(m_pszText);
  FreeParse();
}

BOOL CFastParser::EndData() {
  // A text that is already parsed gets its delimiters back first; otherwise the scan below would
  // see a single field.
  if (m_bParsed) ReopenData();
  FreeParse();
  m_bEncrypted = FALSE;
  // Gives the scans below a base pointer even when no text was ever set.
  if (!m_pszText) TakeText("", 0);

  // The decrypted text replaces the stored one, so GetData afterwards returns plain text, and
  // WasEncrypted records how the text arrived.
  if (IsEncryptedText(m_pszText)) {
    CCrypto crypto;
    CString plain = crypto.Decrypt(CString(m_pszText, static_cast<int>(m_nLength)), CString(CCrypto::ENCRYPT_HASH));
    TakeText(plain, strlen(plain));
    m_bEncrypted = TRUE;
  }

  // Count the records, the fields and the columns: per record, its separators plus one when
  // its last field is non-empty.
  long records = 0, columns = 0, separators = 0, fields = 0;
  const char* recordStart = m_pszText;
  const char* fieldStart = m_pszText;
  const char* end = m_pszText + m_nLength;
  for (const char* p = m_pszText; p < end; ++p) {
    if (*p == kFieldSeparator) {
      ++separators;
      fieldStart = p + 1;
    } else if (*p == kRecordEnd) {
      // A trailing empty field counts as a field but not toward the column count: "a\x04b\x05"
      // gives 2 columns, while "a\x04\x05" gives 1 column and still adds 2 fields.
      long n = separators + (p > fieldStart ? 1 : 0);
      if (n > columns) columns = n;
      ++records;
      fields += separators + 1;
      separators = 0;
      recordStart = fieldStart = p + 1;
    }
  }
  // A text that does not end in 0x05 has a last, unterminated record that is counted here.
  bool tail = end > recordStart;
  if (tail) {
    long n = separators + (end > fieldStart ? 1 : 0);
    if (n > columns) columns = n;
    ++records;
    fields += separators + 1;
  }

  // This limit is compared with the fields the text really holds, so the table is never sized
  // records x columns.
  if (fields > MAX_TABLE_CELLS) {
    // Refused input is the sender's fault; the receiving side says so, at its own pace.
    LogOutputLevel(7, __FILE__, __LINE__, __func__, "record message refused: %ld records x %ld columns", records,
                   columns);
    return FALSE;
  }
  // With no records no table is allocated; m_nRecords 0 makes IsEOF true and every lookup return
  // null.
  if (records > 0) {
    m_ppFields = static_cast<const char**>(malloc(sizeof(const char*) * fields));
    m_pnFirstField = static_cast<long*>(malloc(sizeof(long) * records));
    // calloc is used because the cutting pass below counts separators into this array by
    // incrementing.
    m_pnSeparators = static_cast<long*>(calloc(records, sizeof(long)));
    if (!m_ppFields || !m_pnFirstField || !m_pnSeparators) {
      LogOutputLevel(7, __FILE__, __LINE__, __func__, "record message refused: no memory for %ld records", records);
      FreeParse();
      return FALSE;
    }
  }
  m_nRecords = records;
  m_nColumns = columns;
  m_nCurrent = 1;
  // RestoreDelimiters reads this so that it never adds a 0x05 the text did not have.
  m_bLastTerminated = !tail;
  m_bParsed = true;

  // Cut the text at every delimiter and point the table at the fields.
  long record = 0, field = 0;
  char* start = m_pszText;
  if (records > 0) m_pnFirstField[0] = 0;
  // Each delimiter becomes the NUL that ends the field before it, and each 0x05 also records where
  // the next record's fields begin; "n\x04m\x05a\x04b" gives fields n, m, a, b with first fields 0
  // and 2.
  for (char* p = m_pszText; p < end; ++p) {
    if (*p == kFieldSeparator) {
      *p = '\0';
      m_ppFields[field++] = start;
      ++m_pnSeparators[record];
      start = p + 1;
    } else if (*p == kRecordEnd) {
      *p = '\0';
      m_ppFields[field++] = start;
      ++record;
      if (record < records) m_pnFirstField[record] = field;
      start = p + 1;
    }
  }
  // The unterminated last field already ends at the buffer's closing NUL.
  if (tail) m_ppFields[field] = start;
  return TRUE;
}

// Walks each record's fields with strlen, because each field now ends at a NUL, and writes 0x04
// after every field but the last and 0x05 after the last one, except on an unterminated last
// record. base can be the live text or a copy with the same layout, since the offsets come from
// RecordStart.
void CFastParser::RestoreDelimiters(char* base) const {
  for (long r = 0; r < m_nRecords; ++r) {
    char* p = base + RecordStart(r);
    for (long i = 0; i <= m_pnSeparators[r]; ++i) {
      char* fieldEnd = p + strlen(p);
      if (i < m_pnSeparators[r])
        *fieldEnd = kFieldSeparator;
      else if (r < m_nRecords - 1 || m_bLastTerminated)
        *fieldEnd = kRecordEnd;
      p = fieldEnd + 1;
    }
  }
}

size_t CFastParser::RecordStart(long record) const { return CellAt(record, 0) - m_pszText; }

size_t CFastParser::RecordEnd(long record) const {
  // The next record starts just past this record's 0x05, so the terminator counts as part of this
  // record.
  if (record + 1 < m_nRecords) return RecordStart(record + 1);
  return m_nLength;
}

long CFastParser::GetRecordCount() const { return m_nRecords > 0 ? m_nRecords - 1 : 0; }

// The 0-based n becomes a parse record and is clamped to the value records; with 3 value records,
// n = -5 gives the first and n = 100 the third.
void CFastParser::SetCurrentRecord(long n) {
  long record = n + 1;
  long last = m_nRecords > 1 ? m_nRecords - 1 : 1;
  if (record < 1) record = 1;
  if (record > last) record = last;
  m_nCurrent = record;
}

// A linear, case-insensitive search of record 0 where the first match wins, so of two equal names
// only the first is ever found.
long CFastParser::FindColumn(const char* name) const {
  if (!name || m_nRecords < 1) return -1;
  for (long c = 0; c < m_nColumns; ++c)
    if (strcasecmp(CellAt(0, c), name) == 0) return c;
  return -1;
}

const char* CFastParser::CurrentValue(const char* name) const {
  // At the end of the records a lookup gives null even for a name that exists.
  if (IsEOF()) return nullptr;
  long column = FindColumn(name);
  if (column < 0) return nullptr;
  return CellAt(m_nCurrent, column);
}

BOOL CFastParser::GetField(const char* name, CString& value) {
  value.Empty();
  const char* found = CurrentValue(name);
  if (!found) return FALSE;
  value = found;
  return TRUE;
}

long CFastParser::GetField(const char* name, char* buffer, long length) {
  const char* found = CurrentValue(name);
  if (!found) {
    if (buffer && length > 0) memset(buffer, 0, length);
    return 0;
  }
  // The size includes the NUL even when the buffer was too small, so a caller can retry with it;
  // an empty value gives 1, not 0.
  long needed = static_cast<long>(strlen(found)) + 1;
  if (buffer && length > 0) CopyCut(found, buffer, length);
  return needed;
}

BSTR CFastParser::GetField(const char* name) {
  const char* found = CurrentValue(name);
  return found ? SysAllocString(found) : nullptr;
}

const char* CFastParser::GetFieldPointer(const char* name) { return CurrentValue(name); }

long CFastParser::GetLongField(const char* name, long defaultValue) {
  char text[12 + 1];
  // Only a missing field gives the default: an empty value returns 1 and converts to 0. A longer
  // value is cut first, so "1234567890123456" converts as 123456789012.
  if (!GetField(name, text, sizeof text)) return defaultValue;
  return strtol(text, nullptr, 10);
}

LONGLONG CFastParser::GetInt64Field(const char* name, LONGLONG defaultValue) {
  char text[24 + 1];
  if (!GetField(name, text, sizeof text)) return defaultValue;
  return strtoll(text, nullptr, 10);
}

BOOL CFastParser::GetBoolField(const char* name, BOOL defaultValue) {
  char text[8 + 1];
  if (!GetField(name, text, sizeof text)) return defaultValue;
  return StringToBool(text) ? TRUE : FALSE;
}

double CFastParser::GetDoubleField(const char* name, double defaultValue) {
  char text[40 + 1];
  if (!GetField(name, text, sizeof text)) return defaultValue;
  return _ttof(text);
}

BOOL CFastParser::GetField(long column, CString& value) {
  value.Empty();
  const char* found = GetFieldPointer(column);
  if (!found) return FALSE;
  value = found;
  return TRUE;
}

const char* CFastParser::GetFieldPointer(long column) {
  if (IsEOF() || column < 0 || column >= m_nColumns) return nullptr;
  return CellAt(m_nCurrent, column);
}

BOOL CFastParser::GetFieldName(long column, CString& name) {
  name.Empty();
  if (m_nRecords < 1 || column < 0 || column >= m_nColumns) return FALSE;
  name = CellAt(0, column);
  return TRUE;
}

const char* CFastParser::GetData() {
  // The copy lives in m_pszRestored and the next GetData overwrites it and may move it, so the
  // returned pointer must not be kept across such a call.
  char* copy = static_cast<char*>(realloc(m_pszRestored, m_nLength + 1));
  if (!copy) throw std::bad_alloc();
  m_pszRestored = copy;
  if (m_pszText)
    memcpy(copy, m_pszText, m_nLength + 1);
  else
    copy[0] = '\0';
  // Only a parsed text has NULs to undo; an unparsed text is copied as it is.
  if (m_bParsed) RestoreDelimiters(copy);
  return copy;
}

BOOL CFastParser::GetData(CString& text) {
  text = GetData();
  return TRUE;
}

long CFastParser::GetData(char* buffer, long length) {
  const char* text = GetData();
  if (buffer && length > 0) CopyCut(text, buffer, length);
  return static_cast<long>(m_nLength) + 1;
}

// -1 stands for the first or the last record: with 3 value records, (-1, -1) becomes (0, 2). A
// range past the last record, a reversed range or an empty message is rejected.
BOOL CFastParser::ValueRange(long& from, long& to) const {
  long count = GetRecordCount();
  if (from == -1) from = 0;
  if (to == -1) to = count - 1;
  return count > 0 && from >= 0 && to < count && from <= to;
}

long CFastParser::GetLength(long from, long to) {
  if (!ValueRange(from, to)) return 0;
  // Value record i is parse record i + 1; with the value records "a\x05" and "bc\x05",
  // GetLength(0, 1) is 5.
  return static_cast<long>(RecordEnd(to + 1) - RecordStart(from + 1));
}

BOOL CFastParser::FindRecord(const char* name, const char* value, BOOL fromStart, BOOL partial) {
  long column = FindColumn(name);
  if (column < 0 || !value) return FALSE;
  // A search from the current record includes that record, so calling it again without moving
  // finds the same record.
  for (long r = fromStart ? 1 : m_nCurrent; r < m_nRecords; ++r) {
    const char* field = CellAt(r, column);
    if (partial ? strstr(field, value) != nullptr : strcmp(field, value) == 0) {
      m_nCurrent = r;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CFastParser::Reparse(const char* text, size_t length) {
  // EndData clears the cursor and the encrypted flag, so both are put back here; a cursor beyond
  // the new records moves to the last one.
  long current = m_nCurrent;
  BOOL encrypted = m_bEncrypted;
  FreeParse();
  TakeText(text, length);
  BOOL ok = EndData();
  m_bEncrypted = encrypted;
  m_nCurrent = current < m_nRecords ? current : (m_nRecords > 1 ? m_nRecords - 1 : 1);
  return ok;
}

BOOL CFastParser::SetField(const char* name, const char* value) {
  if (IsEOF()) return FALSE;
  long column = FindColumn(name);
  if (column < 0) return FALSE;
  // Edits work on a restored copy of the whole text, because the live text holds NULs.
  std::string text(GetData(), m_nLength);
  std::string replacement = Sanitized(value);

  // Locate the field in the restored text; a field beyond the record's last one is
  // appended with the separators it needs.
  size_t p = RecordStart(m_nCurrent);
  long separators = m_pnSeparators[m_nCurrent];
  // Each step passes one 0x04, which lands on the start of the target field.
  for (long i = 0; i < column && i < separators; ++i) p = text.find(kFieldSeparator, p) + 1;
  if (column <= separators) {
    size_t fieldEnd = text.find_first_of(std::string{kFieldSeparator, kRecordEnd}, p);
    if (fieldEnd == std::string::npos) fieldEnd = text.size();
    // In place: a shorter value keeps the field's length, padded with spaces.
    if (replacement.size() < fieldEnd - p) replacement.resize(fieldEnd - p, ' ');
    text.replace(p, fieldEnd - p, replacement);
  } else {
    size_t recordEnd = text.find(kRecordEnd, p);
    if (recordEnd == std::string::npos) recordEnd = text.size();
    // For a record of two fields (one separator) and column 3, two separators and the value go
    // before its 0x05, which leaves field 2 empty.
    text.insert(recordEnd, std::string(column - separators, kFieldSeparator) + replacement);
  }
  return Reparse(text.data(), text.size());
}

char* CFastParser::GetRowData(long record) {
  long count = GetRecordCount();
  if (record < 0 || record >= count) {
    ORVEX_ASSERT_IGNORED();
    return nullptr;
  }
  // Value record n is parse record n + 1.
  size_t start = RecordStart(record + 1), end = RecordEnd(record + 1);
  const char* text = GetData();
  size_t length = end - start;
  // A record that holds nothing but its 0x05 gives null, as a missing record does.
  if (length == 0 || (length == 1 && text[start] == kRecordEnd)) {
    ORVEX_ASSERT_IGNORED();
    return nullptr;
  }
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text + start, length);
  copy[length] = '\0';
  return copy;
}

BOOL CFastParser::Excise(long from, long to) {
  if (!ValueRange(from, to)) return FALSE;
  std::string text(GetData(), m_nLength);
  // The erased span runs from the first byte of record from through the 0x05 of record to.
  size_t start = RecordStart(from + 1), end = RecordEnd(to + 1);
  text.erase(start, end - start);
  return Reparse(text.data(), text.size());
}

BOOL CFastParser::GetEncryptedData(CString& text) {
  CCrypto crypto;
  text = crypto.Encrypt(CString(GetData()), CString(CCrypto::ENCRYPT_HASH), 1);
  return TRUE;
}

BOOL CFastParser::ReadFromFile(const char* path) {
  if (!path) return FALSE;
  std::string where = RedirectPath(path);
  FILE* file = fopen(where.c_str(), "rb");
  if (!file) return FALSE;
  std::string text;
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, n);
    // The size is checked after each 8 KiB chunk, so at most one chunk beyond the limit is read
    // before the file is refused.
    if (text.size() > kMaxFileSize) {
      fclose(file);
      ORVEX_LOG_E("record message file %s is larger than %zu bytes", where.c_str(), kMaxFileSize);
      return FALSE;
    }
  }
  fclose(file);
  Clear();
  // SetData keeps the text only up to its first NUL, so a file that contains a NUL is cut there.
  SetData(text.c_str());
  return EndData();
}
