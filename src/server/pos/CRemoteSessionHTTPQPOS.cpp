// The POS transaction search of the HTTP session.
#include "server/pos/CInternalHelper.h"
#include "server/pos/CQposSearchCriteria.h"
#include "server/pos/CQposSearchRequestHandler.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/service/ProductVersion.h"

POS::CQposSearchCriteria CRemoteSessionHTTP::CreatePosSearchCriteria() { return POS::CreatePosSearchCriteria(m_request); }

int CRemoteSessionHTTP::SendQPOSResponse() {
  const CString orvex = GetORVEXVersion();
  CString xml;
  // Refused criteria and a silent service both give the empty "POSs" document.
  POS::CQposSearchRequestHandler::GetResponseXmlString(CreatePosSearchCriteria(), {GetStreamServerVersion(), orvex},
                                                       POS::CInternalHelper::GetQPOSSearchPort(orvex), xml);
  return SendHTML("200 OK", xml, 0);
}
