// Where the stand-in keeps its databases: one SQLite file per database in a data
// directory, $ORVEX_SQL_DATA_DIR when set, else "$ORVEX_SYSROOT/var/opt/mssql/standin"
// (an empty or unset ORVEX_SYSROOT gives "/var/opt/mssql/standin"). The directory and the
// schema of a database are created on first use.
#pragma once

#include <string>

#include <sqlite3.h>

#include "Catalog.h"

namespace sqlstandin {

std::string DataDirectory();
// The TCP port the stand-in answers on, as SQL Server would: $ORVEX_SQL_PORT when it holds
// a port number, else 1433. Set beside ORVEX_SQL_DATA_DIR by whoever starts the stand-in.
int ServerPort();

// Opens a database's file (creating the directory, the file and its schema as needed).
// The caller closes the handle with sqlite3_close.
sqlite3* OpenDatabase(const DatabaseDefinition& def);

}  // namespace sqlstandin
