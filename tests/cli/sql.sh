# tabcore demo, fetch and apply against SQLite files: the round trip, a conflict between two
# packets fetched from the same table, settled with reconcile, and the errors of each.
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
run 0 apply --db sqlite:shop.db a.delta -o a.errors
has out.txt "a.delta: 1 change applied, 0 refused; committed"
run 0 reconcile a.tcp a.delta a.errors
run 5 delta a.tcp -o x.tcp

# b changed the row a changed first: refused, the insertion goes in.
run 0 delta b.tcp -o b.delta
run 6 apply --db sqlite:shop.db b.delta -o b.errors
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
run 0 apply --db sqlite:shop.db c.delta -o c.errors
run 6 apply --db sqlite:shop.db q.delta -o q.errors --max-errors 0 --mode all
has out.txt "rolled back"

run 2 fetch --db sqlite:shop.db -o x.tcp
has err.txt "give one of --sql and --table"
run 4 fetch --db sqlite:shop.db --sql "SELECT nonsense FROM nowhere" -o x.tcp
has err.txt "sqlite:shop.db:"
run 3 fetch --db "mysql://ann:s3cret@db/prod" --table t -o x.tcp
has err.txt "cannot open the database" ; lacks err.txt "s3cret"
run 3 apply --db sqlite:shop.db a.tcp -o x.tcp
has err.txt "a.tcp: not a delta packet"
run 2 apply --db sqlite:shop.db a.delta -o x.tcp --mode sometimes
has err.txt "--mode: one of key, changed, all"
