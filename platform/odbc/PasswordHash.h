// Salted, iterated SHA-256 password hashes, stored as "sha256$<rounds>$<salt hex>$<hash hex>".
// Used for the SQL logins (UID/PWD of a connection) and the recorder users of the logon
// procedure, so that no plain password is ever stored.
#pragma once

#include <string>

namespace sqlstandin {

std::string HashPassword(const std::string& password);
// False for a wrong password and for a stored text that is not a hash of this form.
bool VerifyPassword(const std::string& password, const std::string& stored);

}  // namespace sqlstandin
