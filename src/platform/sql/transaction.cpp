/*
 * Runs work between BEGIN IMMEDIATE, which takes the write lock up front, and COMMIT, rolling back
 * if either fails.
 */
#include "platform/sql/sql.h"

namespace platform::sql {

base::Status InTransaction(Connection& db, const std::function<base::Status()>& work) {
  TRY(db.Exec("BEGIN IMMEDIATE"));
  base::Status result = work();
  if (result.ok()) {
    auto commit = db.Exec("COMMIT");
    if (!commit.ok()) result = std::move(commit).error();
  }
  if (!result.ok()) (void)db.Exec("ROLLBACK");
  return result;
}

}  // namespace platform::sql
