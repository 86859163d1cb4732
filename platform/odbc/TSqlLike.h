// T-SQL's LIKE under SQL Server's default (case-insensitive) collation: "%" any run, "_" one
// character, "[abc]", "[a-z]" and "[^abc]" sets. Registered in SQLite as tsql_like(pattern,
// text) so that a pattern the system sends is matched as SQL Server would match it.
#pragma once

#include <string>

namespace sqlstandin {

bool TSqlLike(const std::string& pattern, const std::string& text);

}  // namespace sqlstandin
