// Record messages as they arrive from the recorder's services: the frame, the compressed
// form, the encrypted form, and every reading of the parsed records.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "compat/strings/BSTR.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

void Read(CFastParser& parser) {
  const long columns = parser.GetColumnCount();
  CString value;
  for (long c = 0; c < columns && c < 64; ++c) parser.GetFieldName(c, value);
  for (parser.MoveFirst(); !parser.IsEOF(); parser.MoveNext()) {
    for (long c = 0; c < columns && c < 64; ++c) parser.GetField(c, value);
    parser.GetLongField("Command", 0);
    parser.GetInt64Field("UncompressedLength", 0);
    parser.GetBoolField("Enabled", FALSE);
    parser.GetDoubleField("Rate", 0);
    char small[8];
    parser.GetField("Name", small, sizeof small);
    BSTR b = parser.GetField("Name");
    SysFreeString(b);
  }
  parser.MoveLast();
  parser.MovePrevious();
  const long records = parser.GetRecordCount();
  parser.GetLength(-1, -1);
  parser.GetLength(0, records / 2);
  if (records > 0) free(parser.GetRowData(records - 1));
  parser.FindRecord("Command", "1", TRUE, TRUE);
  parser.GetData();
}

// Edits must keep the text parseable and consistent with itself.
void Edit(CFastParser& parser) {
  parser.SetCurrentRecord(0);
  if (parser.GetColumnCount() > 0) {
    CString name;
    parser.GetFieldName(parser.GetColumnCount() - 1, name);
    parser.SetField(name, "edited\x04value\x05");
    parser.SetField(name, "");
  }
  if (parser.GetRecordCount() > 1) parser.Excise(0, 0);
  CString text;
  parser.GetData(text);
  // A plain text that itself looks encrypted would be decrypted again: not the same text.
  if (text.Left(7) == "QRTB640") return;
  CFastParser again;
  again.SetData(text);
  again.EndData();
  if (again.GetRecordCount() != parser.GetRecordCount()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  CSimpleSocket socket;
  if (!fuzz::Feed(socket, data, size)) return 0;
  CFastParser parser;
  // Every message the bytes hold, as a connection reads them one after the other.
  for (int i = 0; i < 16; ++i) {
    int compressed = 0;
    if (!ReceiveParserEx(&socket, &parser, compressed)) {
      if (!socket.IsConnected(nullptr, 0, 1)) break;
      continue;
    }
    Read(parser);
    Edit(parser);
  }
  return 0;
}
