#!/usr/bin/env bash
# SQL through a gene against the same statements from the engines' own command-line clients,
# in one run: n INSERTs in one transaction, then n point queries by primary key, on SQLite
# (sqlite3), PostgreSQL (psql) and MariaDB (mariadb), the servers throw-away ones on loopback.
#   bench/sql.sh [build dir] [n]     (needs the genes: scripts/test.d/10-genes <build dir>)
# Prints rows per second for each and the gene's share of the client's rate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-5000}
work=$(mktemp -d)
. "$root/scripts/sql-servers"
trap 'sql_servers_stop; rm -rf "$work"' EXIT
sql_servers_start "$work"

# The gene's statements as the clients' scripts: setup and n inserts in one transaction; n lookups.
script() {
  echo "DROP TABLE IF EXISTS bench;"
  echo "CREATE TABLE bench (id BIGINT PRIMARY KEY, v TEXT);"
  echo "BEGIN;"
  for ((i = 1; i <= n; i++)); do echo "INSERT INTO bench (id, v) VALUES ($i, 'value $i');"; done
  echo "COMMIT;"
}
lookups() {
  for ((i = 1; i <= n; i++)); do echo "SELECT v FROM bench WHERE id = $i;"; done
}
script >"$work/insert.sql"
lookups >"$work/lookup.sql"

now() { date +%s.%N; }
rate() { python3 -c "print(round($n / ($2 - $1)))"; }

run_client() {  # name, command reading SQL on stdin
  local name=$1; shift
  "$@" <"$work/insert.sql" >/dev/null  # warm: creates the table
  local t0 t1 t2
  t0=$(now); "$@" <"$work/insert.sql" >/dev/null; t1=$(now)
  "$@" <"$work/lookup.sql" >/dev/null; t2=$(now)
  client_insert=$(rate "$t0" "$t1")
  client_lookup=$(rate "$t1" "$t2")
}

run_gene() {  # driver dsn placeholder
  local out
  out=$("$build/bench/sql_gene" "$1" "$2" "$3" "$n" "$work/gene")
  gene_insert=$(echo "$out" | awk '/^insert/ {print $2}')
  gene_lookup=$(echo "$out" | awk '/^lookup/ {print $2}')
}

report() {
  printf '%-9s insert: gene %8s rows/s, %-8s %8s rows/s, ratio %s\n' "$1" "$gene_insert" "$2" \
    "$client_insert" "$(python3 -c "print(round($gene_insert / $client_insert, 2))")"
  printf '%-9s lookup: gene %8s rows/s, %-8s %8s rows/s, ratio %s\n' "$1" "$gene_lookup" "$2" \
    "$client_lookup" "$(python3 -c "print(round($gene_lookup / $client_lookup, 2))")"
}

echo "bench/sql: n=$n"
mkdir -p "$work/gene"
run_client sqlite sqlite3 "$work/cli.db"
run_gene sqlite bench.db "?"
report sqlite sqlite3

export PGPASSWORD=$ORLUNE_TEST_SQL_PASSWORD
run_client postgres psql -q -X -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$ORLUNE_TEST_PG_PORT user=orlune dbname=postgres"
run_gene pgx "$ORLUNE_TEST_PG_DSN" '$1'
report postgres psql

run_client mariadb mariadb --no-defaults -h 127.0.0.1 -P "$ORLUNE_TEST_MYSQL_PORT" -u orlune \
  "-p$ORLUNE_TEST_SQL_PASSWORD" orlune
run_gene mysql "$ORLUNE_TEST_MYSQL_DSN" '?'
report mariadb mariadb
