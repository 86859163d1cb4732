// The POS transaction search of the HTTP session.
#include "server/CInternalHelper.h"
#include "server/CQposSearchCriteria.h"
#include "server/CQposSearchRequestHandler.h"
#include "server/CRemoteSessionHTTP.h"
#include "server/ProductVersion.h"

POS::CQposSearchCriteria CRemoteSessionHTTP::CreatePosSearchCriteria() { return POS::CreatePosSearchCriteria(m_request); }

int CRemoteSessionHTTP::SendQPOSResponse() {
  const CString orvex = GetORVEXVersion();
  CString xml;
  // Refused criteria and a silent service both give the empty "POSs" document.
  POS::CQposSearchRequestHandler::GetResponseXmlString(CreatePosSearchCriteria(), {GetStreamServerVersion(), orvex},
                                                       POS::CInternalHelper::GetQPOSSearchPort(orvex), xml);
  return SendHTML("200 OK", xml, 0);
}
