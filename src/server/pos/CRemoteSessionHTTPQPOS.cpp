// The POS transaction search of the HTTP session.
#include <memory>

#include "server/pos/CInternalHelper.h"
#include "server/pos/CPOSSettings.h"
#include "server/pos/POSRowFilter.h"
#include "server/pos/CQposSearchCriteria.h"
#include "server/pos/CQposSearchRequestHandler.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/service/ProductVersion.h"

// An empty function means every row is shown, and FillPOSs then skips the per-row check; this
// happens when every right is set, or when the rights are empty. Otherwise, a camera map read
// fresh from the settings decides per row. The map's 1-based camera number is shifted to the
// 0-based index HasCameraRight takes.
std::function<bool(const CString&, const CString&)> CRemoteSessionHTTP::VisiblePOSRows() {
  bool everyCamera = true;
  for (int right : m_nRights) everyCamera = everyCamera && right;
  if (everyCamera) return {};
  return POS::POSRowFilter(std::make_shared<const POS::CPOSSettings>(),
                           [this](long camera) { return HasCameraRight(camera - 1) != 0; });
}

POS::CQposSearchCriteria CRemoteSessionHTTP::CreatePosSearchCriteria() { return POS::CreatePosSearchCriteria(m_request); }

// The reported versions and the search port are both derived from the same product version text.
int CRemoteSessionHTTP::SendQPOSResponse() {
  const CString orvex = GetORVEXVersion();
  CString xml;
  // Refused criteria and a silent service both give the empty "POSs" document.
  POS::CQposSearchRequestHandler::GetResponseXmlString(CreatePosSearchCriteria(), {GetStreamServerVersion(), orvex},
                                                       POS::CInternalHelper::GetQPOSSearchPort(orvex), xml,
                                                       VisiblePOSRows());
  return SendHTML("200 OK", xml, 0);
}
