// The settings database ("ORVEX-SETTINGS"): the registry look-alike of the recorder. Keys
// form a tree per registry user ("Local Machine" or a login name); each key holds named
// values whose text carries the type ("dword:5", "string:abc", "hex:0a,ff", "hex(7):...").
// Paths are key names joined and ended by "\" and compare without regard to case, as the
// default collation of SQL Server would compare them.
//
// Procedures (every result column is "key_value"):
//   sp_get_registry_key @user, @path, @name, @default  -> the stored value text, else @default
//   sp_set_registry_key @user, @path, @name, @value    -> stores it, creating the key and its parents
//   sp_check_registry_key @user, @path, @name          -> "1" when the value exists, else "0"
//   sp_delete_registry_key @user, @path                -> deletes the key's values, and the key
//                                                         itself unless sub-keys remain
//   sp_delete_registry_value @user, @path, @name       -> deletes one value
//   sp_clear_registry_key @user, @path                 -> deletes the key and everything below it
//   sp_enum_registry_key @user, @path, @index          -> name of the index-th sub-key (by name,
//                                                         from 0), else "0"
// and the view vw_registry (idx, user_name, path_name, value_name, key_value): one row per
// value, and one for each key without values.
#pragma once

#include "Catalog.h"
#include "TSqlParser.h"

namespace sqlstandin {

DatabaseDefinition SettingsDatabase();

// SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM vw_registry WHERE path_name like
// ... AND user_name = ...
ResultSet RegistryCount(sqlite3* db, const RegistryCountQuery& q);

}  // namespace sqlstandin
