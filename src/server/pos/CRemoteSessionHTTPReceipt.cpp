// Receipt playback page and metadata of the HTTP session.
#include <cstdlib>

#include "server/local/CDvrPorts.h"
#include "server/pos/CPosReceiptPlaybackMetadata.h"
#include "server/http/CRemoteSessionHTTP.h"

using POS::CPosReceiptPlaybackMetadata;

namespace {

const char kNotFoundStatus[] = "404 Not Found";
const char kNotFoundBody[] = "404: Not Found";

}  // namespace

int CRemoteSessionHTTP::SendRUDPosReceiptPlayback() {
  CPosReceiptPlaybackMetadata metadata(Ports::CDvrPorts::GetPort(Ports::DataPort));
  CPosReceiptPlaybackMetadata::ReceiptPlaybackMetaData result;
  // A receipt seen by a camera the user may not see is answered as not found: the page would
  // lead to that camera's footage.
  if (!metadata.GetMetaData(CPosReceiptPlaybackMetadata::CreatePosReceiptPlaybackSearchCriteria(m_request), result) ||
      !HasCameraRight(atol(result.camera) - 1))
    return SendHTML(kNotFoundStatus, kNotFoundBody, 1);
  CString page = CPosReceiptPlaybackMetadata::FillReceiptPlaybackPage(GetHTML(HTTP_PAGE_RUD_RECEIPT_PLAYBACK, ""), result);
  return SendHTML("200 OK", page, 1);
}

int CRemoteSessionHTTP::SendPosReceiptPlaybackMetaData() {
  CPosReceiptPlaybackMetadata metadata(Ports::CDvrPorts::GetPort(Ports::DataPort));
  auto criteria = CPosReceiptPlaybackMetadata::CreatePosReceiptPlaybackSearchCriteria(m_request);
  // The camera is checked on the search's own result before any XML names it.
  CPosReceiptPlaybackMetadata::ReceiptPlaybackMetaData result;
  if (!metadata.GetMetaData(criteria, result) || !HasCameraRight(atol(result.camera) - 1))
    return SendHTML(kNotFoundStatus, kNotFoundBody, 1);
  return SendHTML("200 OK", CPosReceiptPlaybackMetadata::MetaDataXml(criteria, &result), 0);
}
