// The login of an HTTP request and the decoding of its credentials, as free functions of
// plain inputs so that a session only supplies what its request carries.
//
// Login: the manager's cache first (except for the server XML, which always asks the
// database so that it shows current rights), then the directory service when enabled, then
// "sp_validate_logon" on the DVR database, whose rows give the camera and feature rights.
// Every outcome updates the cache and the audit.
#pragma once

#include <memory>

#include "common/database/CODBCRecordSet.h"
#include "compat/strings/CString.h"
#include "server/http/_Authentication_Permissions.h"

class CHTTPAuthenticationManager;

// The marker between the two halves of an access token.
constexpr const char* ACCESS_TOKEN_MARKER = "KHCYNS5";

// 1 and the rights of a good login (rights and perms are written only then), else 0.
// isXml: the request is "get /xml". peerIPv4: the client's address, first component most
// significant. A missing manager fails the login.
int HTTPLogin(CHTTPAuthenticationManager* manager, const CString& user, const CString& password, int isXml,
              unsigned int peerIPv4, const CString& userAgent, int (&rights)[32], _Authentication_Permissions& perms);

// The Basic credentials (Base64 of "user:password") of the Authorization header, then the
// login. Text without ':' is an empty user with the whole text as password.
int HTTPLoginBasic(CHTTPAuthenticationManager* manager, const char* basic, int isXml, unsigned int peerIPv4,
                   const CString& userAgent, int (&rights)[32], _Authentication_Permissions& perms);

// The "access_token=" value: the encrypted user, the marker, the encrypted password. 0
// without a token, without the marker or with an empty half; else the login.
int HTTPLoginAccessToken(CHTTPAuthenticationManager* manager, const char* token, int isXml, unsigned int peerIPv4,
                         const CString& userAgent, int (&rights)[32], _Authentication_Permissions& perms);

// The decoding steps alone.
void DecodeBasicCredentials(const char* basic, CString& user, CString& password);
int DecodeAccessToken(const char* token, CString& user, CString& password);

// Applies one permission id of the logon procedure.
void ApplyLogonPermission(long permissionId, int (&rights)[32], _Authentication_Permissions& perms);
// Reads every row of a logon result into the rights: 1 when there was a row. A row of the
// "administrators" group grants everything and ends the reading.
int ReadLogonRights(std::shared_ptr<CODBCRecordSet>& rs, int (&rights)[32], _Authentication_Permissions& perms);
