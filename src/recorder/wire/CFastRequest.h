// Writer of the record message format spoken with the recorder's services and the cloud
// service: record 0 holds the field names, records 1..n the values; fields are separated by
// 0x04 and every record ends with 0x05. There is no escaping: 0x04 and 0x05 inside a value
// become spaces. Every request names its command in the field "Command".
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"
#include "recorder/wire/CColumnData.h"

class CFastRequest {
 public:
  // Number of entries of the command table (0..180).
  static constexpr long COMMAND_COUNT = 181;
  // The command names, as the recorder's services spell them.
  static const char* const c_lpszCommand[COMMAND_COUNT];

  CFastRequest();
  virtual ~CFastRequest();
  CFastRequest(const CFastRequest&) = delete;
  CFastRequest& operator=(const CFastRequest&) = delete;

  // Clears all columns and rows, remembers n and adds "Command" with the name of entry n.
  // A number outside the table is refused: logged, nothing added, FALSE.
  BOOL ServerCommand(long n);
  long ServerCommand() const { return m_nCommand; }

  // Adds a value to the current row, or (with none) to the column's own next row, so that
  // naming a field again starts a new row for it. The column is created on first use.
  void AddParam(const char* name, const char* value);
  void AddParam(const char* name, long value);
  void AddParam(const char* name, int value) { AddParam(name, static_cast<long>(value)); }
  void AddParam(const char* name, double value);

  void NewRow();
  // Makes row n current (0 = none, back to per-column rows); a larger n starts a new row.
  void CurrentRow(long n);
  long CurrentRow() const { return m_nCurrentRow; }
  long RowCount() const { return m_nRowCount; }

  void EncryptData(int encrypt) { m_bEncrypt = encrypt; }
  int EncryptData() const { return m_bEncrypt; }

  // The serialised message (NUL-terminated), in the "QRTB640" encrypted form when asked.
  // The text belongs to the request and stays valid until its next change or destruction.
  const char* Data();

  // The name of entry n ("" and a log line for a number outside the table).
  static const char* CommandString(long n);
  // The number of a command name among entries 0..179, compared exactly; unknown: logged, 0.
  static long CommandEnum(const char* name);

  // Not implemented on this platform.
  BOOL AddParamFromFile(const char* name, const char* path);
  // Bucket count of the row map.
  void InitRowDataHashTable(long n);

 private:
  void ClearAll();
  void Invalidate();
  void Append(const char* text, size_t length);

  std::unordered_map<std::string, size_t> m_mapColumns;  // exact name -> index in m_columns
  std::vector<CColumnData> m_columns;                    // in order of first use
  std::unordered_map<long, std::unordered_map<long, CString>> m_mapRows;  // row -> column -> value
  long m_nCommand = -1;
  long m_nCurrentRow = 0;
  long m_nRowCount = 0;
  size_t m_nSizeEstimate = 0;
  int m_bEncrypt = 0;
  char* m_pszData = nullptr;  // serialised text, grown in steps of 2048 bytes
  size_t m_nDataLength = 0;
  size_t m_nDataAlloc = 0;
  CString m_strEncrypted;
};
