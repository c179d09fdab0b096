// What the user base's own files share of its schema: whether the base has
// a table and the users table a column, and the step that brings a base up to the sysop's
// marks (userbase_board.cpp). Not for use outside bbs/users/.
#pragma once
#include "bbs/users/sqlite.h"

namespace bbs {

bool hastable(const sql::Database& db, const char* table);
bool hascolumn(const sql::Database& db, const char* column);
// Migration 2 (bbs/users/migrations.cpp), inside its transaction: the users'
// columns sysop, locked, lastfrom and failures, and the bans and settings
// tables. Each column is looked for first: a base that has one already
// (from a build before the step was numbered) keeps it.
void addboardmarks(sql::Database& db);

}  // namespace bbs
