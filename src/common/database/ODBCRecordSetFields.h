// The column count of a record set, shared with whoever keeps it beyond the record set.
#pragma once

struct ODBCRecordSetFields {
  explicit ODBCRecordSetFields(short count) : m_nCount(count) {}
  short m_nCount;
};
