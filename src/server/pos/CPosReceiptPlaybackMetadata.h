// Receipt playback: finds when a receipt happened and which camera watched its register, and
// answers with a playback window as XML or as the receipt playback page.
#pragma once

#include "compat/strings/CString.h"

class CFastParser;
class CHTTPRequest;

namespace POS {

class CPOSSettings;

class CPosReceiptPlaybackMetadata {
 public:
  struct ReceiptPlaybackMetaDataSearchCriteria {
    CString receiptNo;          // "receiptno=" (URL character set)
    CString start;              // "from=", "%Y-%m-%d %H:%M:%S", only when present
    CString end;                // "to=", likewise
    long secondsBefore = 15;    // "pretime="
    long secondsAfter = 15;     // "posttime="
    bool useRegisterTime = false;  // "useRegisterTime="
  };
  struct ReceiptPlaybackMetaData {
    CString receiptNo;
    CString camera;
    CString from;  // "%Y-%m-%d %H:%M:%S"
    CString to;
    bool registerTimeUsed = false;
  };

  // "receiptno=", "from=" and "to=" (only when present), "pretime=", "posttime=",
  // "useRegisterTime=".
  static ReceiptPlaybackMetaDataSearchCriteria CreatePosReceiptPlaybackSearchCriteria(CHTTPRequest& request);

  // port: the recorder's data service. settings: the camera map to use; null reads a fresh
  // one for every search.
  explicit CPosReceiptPlaybackMetadata(unsigned int port, const CPOSSettings* settings = nullptr)
      : m_nPort(port), m_pSettings(settings) {}

  // False for an empty receipt number, else the search's result.
  bool GetMetaData(const ReceiptPlaybackMetaDataSearchCriteria& criteria, ReceiptPlaybackMetaData& result);
  // The "root" document, printed compactly; the success flag (the XML is produced anyway).
  bool GetMetaDataXml(const ReceiptPlaybackMetaDataSearchCriteria& criteria, CString& xml);
  // The same document for a search already made: found is its result, null when it failed.
  static CString MetaDataXml(const ReceiptPlaybackMetaDataSearchCriteria& criteria,
                             const ReceiptPlaybackMetaData* found);
  bool ProecessPOSSearch(const ReceiptPlaybackMetaDataSearchCriteria& criteria, ReceiptPlaybackMetaData& result);

  // The receipt playback page with its four labels filled, every value HTML-escaped.
  static CString FillReceiptPlaybackPage(const CString& page, const ReceiptPlaybackMetaData& result);
  // The register key of the camera map: at least four characters, padded with leading zeros.
  static CString PadRegisterKey(const CString& registerNo);

 private:
  unsigned int m_nPort;
  const CPOSSettings* m_pSettings;
};

}  // namespace POS
