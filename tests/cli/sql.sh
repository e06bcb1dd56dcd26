# tabcore demo, fetch and apply against SQLite files: the round trip, a conflict between two
# packets fetched from the same table, settled with reconcile, and the errors of each; what apply
# refuses (another table, a system catalogue, columns outside --columns, more changes or
# deletions than the caps), its time-out, and passwords kept out of every message.
source "$(dirname "$0")/lib.sh"

# The demo on its own temporary database, then on a file kept for the steps below.
run 0 demo
has out.txt "1 refused"
has out.txt "-> rebase: make our change again on top of the database's values"
has out.txt "the dataset (0 changes pending):"
run 0 demo --db sqlite:shop.db
same sql_demo.txt

run 0 fetch --db sqlite:shop.db --table tabcore_demo -o a.tcp
run 0 show a.tcp --no-rows
has out.txt "table=tabcore_demo;key=id"
cp a.tcp b.tcp
# (The provider makes SQLite's INTEGER columns int64, which expressions cannot compare: the edits
# pick their rows by name.)
run 0 edit a.tcp --where "name = 'almond'" --set qty=41
run 0 edit b.tcp --where "name = 'almond'" --set qty=39
run 0 edit b.tcp --insert --set id=9 --set name=macadamia --set qty=1
run 0 delta a.tcp -o a.delta
run 0 apply --db sqlite:shop.db --table tabcore_demo a.delta -o a.errors
has out.txt "a.delta: 1 change applied, 0 refused; committed"
run 0 reconcile a.tcp a.delta a.errors
run 5 delta a.tcp -o x.tcp

# b changed the row a changed first: refused, the insertion goes in.
run 0 delta b.tcp -o b.delta
run 6 apply --db sqlite:shop.db --table tabcore_demo b.delta -o b.errors
has out.txt "b.delta: 1 change applied, 1 refused; committed"
run 0 show b.errors --rows-only
has out.txt "Record changed by another user"
run 0 reconcile b.tcp b.delta b.errors --action server
has out.txt "modification refused, code 8710"
run 0 fetch --db sqlite:shop.db --table tabcore_demo -o now.tcp
run 0 diff b.tcp now.tcp
run 1 diff a.tcp now.tcp
has out.txt "+ id=9: id=9, name=macadamia, qty=1, price=NULL"

# A query; its key and table given, so that its changes can go back.
run 0 fetch --db sqlite:shop.db --sql "SELECT id, name, qty FROM tabcore_demo WHERE qty > 20" -o q.tcp
run 0 show q.tcp --rows-only
has out.txt "| almond" ; lacks out.txt "hazelnut"
# All or nothing: one refused change rolls the others back.
run 0 edit q.tcp --where "name = 'almond'" --set qty=1
run 0 delta q.tcp -o q.delta
run 0 fetch --db sqlite:shop.db --table tabcore_demo -o c.tcp
run 0 edit c.tcp --where "name = 'almond'" --set qty=2
run 0 delta c.tcp -o c.delta
run 0 apply --db sqlite:shop.db --table tabcore_demo c.delta -o c.errors
run 6 apply --db sqlite:shop.db --table tabcore_demo q.delta -o q.errors --max-errors 0 --mode all
has out.txt "rolled back"

run 2 fetch --db sqlite:shop.db -o x.tcp
has err.txt "give one of --sql and --table"
run 4 fetch --db sqlite:shop.db --sql "SELECT nonsense FROM nowhere" -o x.tcp
has err.txt "sqlite:shop.db:"
run 3 fetch --db "mysql://ann:s3cret@db/prod" --table t -o x.tcp
has err.txt "cannot open the database" ; lacks err.txt "s3cret"
run 3 apply --db sqlite:shop.db --table tabcore_demo a.tcp -o x.tcp
has err.txt "a.tcp: not a delta packet"
run 2 apply --db sqlite:shop.db --table tabcore_demo a.delta -o x.tcp --mode sometimes
has err.txt "--mode: one of key, changed, all"

# The table a delta writes is the operator's: --table is required, a delta for another table is
# refused, and a system catalogue is never written, whoever names it.
run 2 apply --db sqlite:shop.db a.delta -o x.tcp
has err.txt "--table is required"
run 0 fetch --db sqlite:shop.db --sql "SELECT name, sql FROM sqlite_master" --target sqlite_master --key name -o m.tcp
run 0 edit m.tcp --where "name = 'tabcore_demo'" --set sql=x
run 0 delta m.tcp -o m.delta
run 3 apply --db sqlite:shop.db --table tabcore_demo m.delta -o x.tcp
has err.txt "m.delta: refused: The delta names the table sqlite_master, not tabcore_demo, the one it may write."
for table in sqlite_master main.SQLITE_MASTER sqlite_sequence; do
  run 2 apply --db sqlite:shop.db --table $table m.delta -o x.tcp
  has err.txt "--table $table: The table $table is a system catalogue of the database; no delta may write it."
done
run 0 fetch --db sqlite:shop.db --table tabcore_demo -o now.tcp
cp now.tcp before.tcp

# Only the columns of --columns are written; caps on changes and deletions; a refused delta
# runs nothing.
run 0 edit now.tcp --where "name = 'walnut'" --set name=WALNUT --set qty=16
run 0 delta now.tcp -o cols.delta
run 3 apply --db sqlite:shop.db --table tabcore_demo --columns qty cols.delta -o x.tcp
has err.txt "cols.delta: refused: The delta writes the column name (delta row 2), which is not among those it may write: qty."
run 0 edit now.tcp --delete --where "name = 'almond' OR name = 'hazelnut'"
run 0 delta now.tcp -o caps.delta
run 3 apply --db sqlite:shop.db --table tabcore_demo --max-deletes 1 caps.delta -o x.tcp
has err.txt "caps.delta: refused: The delta deletes 2 rows, more than the 1 a delta may delete. (--max-deletes; -1: no limit)"
run 3 apply --db sqlite:shop.db --table tabcore_demo --max-changes 2 caps.delta -o x.tcp
has err.txt "caps.delta: refused: The delta holds 3 changes, more than the 2 a delta may hold. (--max-changes; -1: no limit)"
run 0 fetch --db sqlite:shop.db --table tabcore_demo -o same.tcp
run 0 diff before.tcp same.tcp
run 0 apply --db sqlite:shop.db --table tabcore_demo --columns name,qty --max-changes 3 --max-deletes 2 caps.delta -o x.tcp
has out.txt "caps.delta: 3 changes applied, 0 refused; committed"
run 2 apply --db sqlite:shop.db --table tabcore_demo --max-changes -2 caps.delta -o x.tcp
has err.txt "--max-changes: give a whole number, 0 or more, or -1 for no limit"
run 2 apply --db sqlite:shop.db --table tabcore_demo --timeout -1 caps.delta -o x.tcp
has err.txt "--timeout: give the seconds, 0 or more (0: no time-out)"
run 0 apply --help
has out.txt "--table TEXT REQUIRED" ; has out.txt "--columns" ; has out.txt "default 10000, -1: no limit"
has out.txt "N deletions; default 1000, -1: no limit" ; has out.txt "default 10, 0: no time-out"

# The time-out: while another connection holds SQLite's write lock, apply gives up after it.
if command -v sqlite3 >/dev/null; then
  rm -f lock.in lock.out && mkfifo lock.in
  sqlite3 shop.db <lock.in >lock.out 2>&1 &
  exec 3>lock.in
  echo "BEGIN IMMEDIATE; SELECT 'locked';" >&3
  for _ in $(seq 100); do grep -q locked lock.out && break; sleep 0.1; done
  run 4 apply --db sqlite:shop.db --table tabcore_demo --timeout 0.2 c.delta -o x.tcp
  has err.txt "c.delta: The transaction cannot begin within the time-out of 0.2 s: database is locked (--timeout)"
  echo "ROLLBACK;" >&3
  exec 3>&-
  wait
else
  echo "(no sqlite3 program: the time-out is tested by the SQL tests alone)"
fi

# Passwords stay out of messages, whatever they hold and however libpq would answer.
run 3 fetch --db "postgresql://ann:pa/ss@nohost/db" --table t -o x.tcp
has err.txt "postgresql://ann:***@nohost/db: cannot open the database" ; lacks err.txt "pa/ss" ; lacks err.txt "ss@"
run 3 fetch --db "postgresql://ann:100%@/db?host=/nonexistent" --table t -o x.tcp
lacks err.txt "100%"
run 3 fetch --db $'host=/nonexistent user=ann password=\'two words\'\ndbname=x' --table t -o x.tcp
has err.txt "password=***" ; lacks err.txt "two" ; lacks err.txt "words"
run 3 fetch --db $'host=/nonexistent user=ann\npassword=n3wl1ne dbname=x' --table t -o x.tcp
has err.txt "No such file or directory" ; lacks err.txt "n3wl1ne"
run 3 apply --db "postgresql://ann:s%40cr%2Ft@/db?host=/nonexistent" --table t c.delta -o x.tcp
has err.txt "postgresql://ann:***@/db" ; lacks err.txt "s%40cr%2Ft" ; lacks err.txt "s@cr/t"
