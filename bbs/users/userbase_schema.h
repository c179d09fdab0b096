// What the user base's own files share of its schema: whether the base has
// a table and the users table a column, and the step that brings a base up to the sysop's
// marks (userbase_board.cpp). Not for use outside bbs/users/.
#pragma once
#include "bbs/users/sqlite.h"

namespace bbs {

bool hastable(const sql::Database& db, const char* table);
bool hascolumn(const sql::Database& db, const char* column);
// A base from before the sysop's marks gets the users' columns for them
// (sysop, locked, lastfrom, failures) and the bans and settings tables, in
// one transaction; a base that has them is left as it is.
void upgradeboard(sql::Database& db);

}  // namespace bbs
