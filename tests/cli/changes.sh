# tabcore edit, delta and diff: pending changes made from the command line, the delta packet
# they give (unchanged fields marked), and packets compared record by record.
source "$(dirname "$0")/lib.sh"

types=(--type name:string\(20\) --type note:string\(20\))
run 0 import "$FIXTURES/products.csv" -o base.tcp --key id "${types[@]}"
run 5 delta base.tcp -o d.tcp
has err.txt "base.tcp: no pending changes"

run 0 edit base.tcp -o edited.tcp --where "name = 'hazelnut'" --set name=filbert --set qty=9
has err.txt "modified 1 record"
run 0 edit edited.tcp --where "qty > 20" --delete
has err.txt "deleted 2 records"
run 0 edit edited.tcp --insert --set id=6 --set name=pistachio --set qty=3 --set price=1.25 --set active=true
run 0 edit edited.tcp --where "id = 1" --null note --set 'price=3.75'
run 0 show edited.tcp --changes
same changes_show.txt

run 0 delta edited.tcp -o delta.tcp
has err.txt "delta.tcp: 7 delta records"
run 0 show delta.tcp --rows-only
same changes_delta.txt
run 0 export delta.tcp --json
same changes_delta.json
run 2 delta delta.tcp -o x.tcp
has err.txt "delta.tcp: is a delta packet already"

# Paired by the default order's key; by position when there is none; by --key when given.
run 1 diff base.tcp edited.tcp
same changes_diff.txt
run 0 diff edited.tcp edited.tcp
has out.txt "no differences"
run 0 import "$FIXTURES/products.csv" -o unkeyed.tcp "${types[@]}"
run 1 diff unkeyed.tcp edited.tcp
has out.txt "~ row 1: price: 3.50 -> 3.75; note: has, comma -> NULL"
run 1 diff unkeyed.tcp edited.tcp --key name
has out.txt "- name=pecan:" ; has out.txt "+ name=pistachio:" ; has out.txt "- name=hazelnut:" ; has out.txt "+ name=filbert:"
run 0 import "$FIXTURES/types.csv" -o types.tcp
run 1 diff types.tcp base.tcp
has out.txt "field small: only in types.tcp" ; has out.txt "field id: only in base.tcp"
run 3 diff base.tcp nosuch.tcp
has err.txt "nosuch.tcp: cannot open"
printf 'k,v\n1,a\n1,b\n' > dup.csv
run 0 import dup.csv -o dup.tcp
run 3 diff dup.tcp dup.tcp --key k
has err.txt "dup.tcp: two records with k=1; give a unique --key"

# Edits that the dataset refuses leave the file as it was.
cp edited.tcp before.tcp
run 4 edit edited.tcp --insert --set id=3 --set name=again
has err.txt "--insert: Key violation. (status 9729)"
cmp -s edited.tcp before.tcp || fail "a refused edit changed the file"
run 2 edit edited.tcp --where "id = 2" --set qty=lots
has err.txt "--set qty=lots: not an integer"
run 2 edit edited.tcp --where "id = 2" --set nosuch=1
has err.txt "no field named 'nosuch'"
run 2 edit edited.tcp --where "id =" --delete
has err.txt "--where: syntax error"
run 2 edit edited.tcp
has err.txt "say what to do"

# Hostile packets whose fields without a width once made the delta write past its work record:
# shown and turned into a delta like any other packet (the sanitizer builds run this too).
for packet in "$FIXTURES"/../../../fuzz/regressions/packet/delta_of_*; do
  cp "$packet" hostile.tcp
  "$TABCORE" show hostile.tcp >out.txt 2>err.txt
  rc=$?
  [ "$rc" = 0 ] || fail "show $(basename "$packet") exited $rc"
  "$TABCORE" delta hostile.tcp -o hostile_delta.tcp >out.txt 2>err.txt
  rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 5 ] || fail "delta $(basename "$packet") exited $rc"
  if [ "$rc" = 0 ]; then run 0 show hostile_delta.tcp; fi
done
