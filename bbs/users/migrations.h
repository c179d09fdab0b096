// The user base's numbered migrations. SQLite's user_version says which have
// run; each later one runs once, in order, in a transaction of its own with
// the version it brings, so a host and a sysop's command that open an older
// base at the same time bring it up once, and a step that fails leaves the
// base as it was. The base's older changes (the folded names, the last
// logon, the terminals table) came before this scheme and are made by
// looking for them (bbs/users/userbase.cpp); every later change is a step
// here, added at the end with the next number.
#pragma once
#include "bbs/users/sqlite.h"

namespace bbs {

// The version migrate() brings a base to.
int latestschema();
// Runs the steps the base lacks; throws sql::Error when one fails (a base
// that cannot be written: it stays at its version and is used as it is).
void migrate(sql::Database& db);
// The version the base is at.
int schemaversion(const sql::Database& db);

}  // namespace bbs
