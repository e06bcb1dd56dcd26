# tabcore reconcile: an error packet (made from CSV) settled against the delta's packet with each
# action, an action that cannot be carried out, packets that do not match, and the interactive
# prompt driven through a pseudo-terminal.
source "$(dirname "$0")/lib.sh"

types=(--type name:string\(20\) --type note:string\(20\))
run 0 import "$FIXTURES/products.csv" -o base.tcp --key id "${types[@]}"
run 0 edit base.tcp -o edited.tcp --where "name = 'hazelnut'" --set name=filbert --set qty=9
run 0 edit edited.tcp --where "qty > 20" --delete
run 0 edit edited.tcp --insert --set id=6 --set name=pistachio --set qty=3 --set price=1.25 --set active=true
run 0 delta edited.tcp -o delta.tcp
# Rows 2, 3 and 5 of the delta: the modification of 3, the deletion of 2, the insertion of 6.
run 0 import "$FIXTURES/errors.csv" -o errors.tcp "${types[@]}" --type ERROR_CONTEXT:string\(20\) \
  --type price:'bcd(5,2)' --type added:date --type active:bool16 --type id:int32 --type qty:int32

# For each action: the account of the error rows, then the rows, then the changes still pending.
for action in keep undo server reapply rebase; do
  run 0 reconcile edited.tcp delta.tcp errors.tcp --action $action -o $action.tcp
  cp out.txt expected.txt
  run 0 show $action.tcp --rows-only
  cat out.txt >> expected.txt
  run 0 show $action.tcp --rows-only --changes
  cat expected.txt out.txt > all.txt && mv all.txt out.txt
  same reconcile_$action.txt
done

# Written in place without -o.
cp edited.tcp inplace.tcp
run 0 reconcile inplace.tcp delta.tcp errors.tcp --action undo
run 0 diff inplace.tcp undo.tcp

# Reconciled already: nothing is pending any more.
run 5 reconcile undo.tcp delta.tcp errors.tcp
has err.txt "undo.tcp: no pending changes to reconcile"
# Changed after the delta was taken: the delta no longer matches the log.
run 0 edit edited.tcp -o later.tcp --where "id = 1" --set qty=13
run 3 reconcile later.tcp delta.tcp errors.tcp
has err.txt "delta.tcp and errors.tcp do not match the pending changes of later.tcp: Mismatch in datapacket. (status 16389)"
cmp -s later.tcp edited.tcp && fail "test setup: later.tcp should differ"
run 3 reconcile edited.tcp delta.tcp "$FIXTURES/garbage.tcp"
has err.txt "garbage.tcp: data packet refused"
run 3 reconcile edited.tcp delta.tcp base.tcp
has err.txt "do not match the pending changes of edited.tcp"
run 2 reconcile edited.tcp delta.tcp errors.tcp --action maybe
has err.txt "--action: one of keep, undo, server, reapply, rebase"

# The prompt, through a pseudo-terminal: help, then undo; take the server's (which a deletion
# without the server's values cannot do), so asked again, keep; take the server's.
printf '?\nu\ns\nk\ns\n' > answers.txt
script -qec "'$TABCORE' reconcile edited.tcp delta.tcp errors.tcp --interactive -o asked.tcp" /dev/null \
  < answers.txt > typescript.txt 2>&1 || fail "interactive reconcile failed: $(cat typescript.txt)"
tr -d '\r' < typescript.txt > out.txt
has out.txt "action? [k]eep, keep [a]ll, [u]ndo, take [s]erver, [r]eapply, re[b]ase: "
has out.txt "keep: leave the change pending"
has out.txt "server failed: Invalid parameter. (status 9986)"
has out.txt "error rows answered: 1 keep, 1 server, 1 undo; every other change accepted; 1 change still pending"
run 0 show asked.tcp --rows-only --changes
has out.txt " deleted |  2 | almond" ; has out.txt "(1 row)"
run 0 show asked.tcp --rows-only
lacks out.txt "filbert" ; has out.txt "| hazelnut     |" ; has out.txt "| server six   |"
# End of input keeps every change that is left.
printf 'u\n' > answers.txt
script -qec "'$TABCORE' reconcile edited.tcp delta.tcp errors.tcp --interactive -o eof.tcp" /dev/null \
  < answers.txt > typescript.txt 2>&1 || fail "interactive reconcile failed: $(cat typescript.txt)"
tr -d '\r' < typescript.txt > out.txt
has out.txt "error rows answered: 1 keep all (this and every later row), 1 undo; every other change accepted; 2 changes still pending"
