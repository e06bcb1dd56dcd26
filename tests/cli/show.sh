# tabcore show: the whole display, the orders, filters, ranges and limits, and its errors.
source "$(dirname "$0")/lib.sh"

run 0 import "$FIXTURES/products.csv" -o products.tcp --key id --type name:string\(20\) --type note:string\(20\)
run 0 show products.tcp
same show_products.txt

run 0 show products.tcp --rows-only --sort qty --desc --limit 3
same show_sorted.txt

run 0 show products.tcp --rows-only --filter "qty > 10 AND active = TRUE"
has out.txt "| walnut "
lacks out.txt "almond"
has out.txt "(1 row)"

# The range runs on the first sort field, both ends inclusive; an end may be left out.
run 0 show products.tcp --rows-only --sort qty --range 7..25
has out.txt "(3 rows)"
lacks out.txt "almond" ; lacks out.txt "cashew" ; has out.txt "| hazelnut"
run 0 show products.tcp --rows-only --sort price --range 10.00..
has out.txt "(2 rows)"
run 0 show products.tcp --rows-only --sort added --range ..2020-01-05
has out.txt "| pecan" ; has out.txt "| walnut" ; has out.txt "(3 rows)"   # NULL sorts first

run 0 show products.tcp --rows-only --order DEFAULT_ORDER --limit 0
has out.txt "(0 of 5 rows)"
run 0 show products.tcp --no-rows
lacks out.txt "walnut"

# Errors name what was wrong.
run 2 show products.tcp --filter "qty >"
has err.txt "--filter: syntax error at position"
run 2 show products.tcp --filter "nosuch = 1"
has err.txt "--filter 'nosuch = 1'"
run 2 show products.tcp --sort nosuch
has err.txt "no field named 'nosuch' (fields: id, name, qty, price, added, note, active)"
run 2 show products.tcp --order nosuch
has err.txt "--order nosuch:" ; has err.txt "(orders: DEFAULT_ORDER"
# Without --sort the range is on the default order's key.
run 0 show products.tcp --rows-only --range 2..3
has out.txt "| almond" ; has out.txt "| hazelnut" ; has out.txt "(2 rows)"
run 0 import "$FIXTURES/products.csv" -o unkeyed.tcp
run 2 show unkeyed.tcp --range 1..2
has err.txt "--range needs an order on a field"
run 2 show products.tcp --sort qty --range abc..
has err.txt "--range: 'abc' for field qty: not an integer"
run 3 show "$FIXTURES/garbage.tcp"
has err.txt "garbage.tcp: data packet refused: Mismatch in datapacket. (status 16389)"
run 3 show missing.tcp
has err.txt "missing.tcp: cannot open"
printf '' > empty.tcp
run 3 show empty.tcp
has err.txt "empty.tcp: empty file, not a data packet"
# A packet cut short is refused, not read past its end.
head -c 60 products.tcp > cut.tcp
run 3 show cut.tcp
has err.txt "cut.tcp: data packet refused:"
