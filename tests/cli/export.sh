# tabcore export: CSV and JSON out, and a CSV round trip that gives the same packet content back.
source "$(dirname "$0")/lib.sh"

types=(--type name:string\(20\) --type note:string\(20\) --type price:'bcd(8,2)')
run 0 import "$FIXTURES/products.csv" -o products.tcp --key id "${types[@]}"
run 0 export products.tcp --csv
same export_products.csv
run 0 export products.tcp --csv -o products.out.csv
[ ! -s out.txt ] || fail "export -o wrote to standard output"
cmp -s products.out.csv "$EXPECTED/export_products.csv" || fail "export -o wrote other bytes"

# Back in: the same fields, keys and values; NULLs stay NULL and empty strings empty.
run 0 import products.out.csv -o again.tcp --key id "${types[@]}"
run 0 diff products.tcp again.tcp
same export_no_differences.txt

run 0 import "$FIXTURES/types.csv" -o types.tcp
run 0 export types.tcp --json
same export_types.json
run 0 export types.tcp --csv -o types.out.csv
run 0 import types.out.csv -o types.again.tcp --type code:string\(3\)
run 0 diff types.tcp types.again.tcp

run 0 import "$FIXTURES/header_only.csv" -o header.tcp
run 0 export header.tcp --json
[ "$(cat out.txt)" = "[]" ] || fail "an empty packet is not []"

run 2 export products.tcp
has err.txt "give one of --csv and --json"
run 2 export products.tcp --csv --json
run 3 export products.tcp --csv -o no/such/dir/out.csv
has err.txt "no/such/dir/out.csv: cannot write"
