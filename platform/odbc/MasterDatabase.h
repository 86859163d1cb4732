// The "master" database: the SQL logins that connections authenticate with (UID/PWD of
// the connection string), their passwords kept as hashes. It is also the database of a
// connection string without "Database=".
#pragma once

#include <string>

#include "Catalog.h"

namespace sqlstandin {

DatabaseDefinition MasterDatabase();

// Creates the login or replaces its password.
void SetLogin(const std::string& name, const std::string& password);
// Throws SqlError 28000/18456 "Login failed for user '...'." unless the login exists and
// the password matches.
void CheckLogin(const std::string& name, const std::string& password);

}  // namespace sqlstandin
