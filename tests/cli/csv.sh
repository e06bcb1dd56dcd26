# tabcore import: type inference and given types, and the CSV edge cases: quotes, line breaks
# inside values, empty values against empty strings, a header alone, ragged rows, bad quoting.
source "$(dirname "$0")/lib.sh"

run 0 import "$FIXTURES/types.csv" -o types.tcp
run 0 show types.tcp
same csv_types.txt

# Guessed types keep every digit: BCD where a double would round, text past 64 digits or past a
# double's range, and nan or inf text unless --type says float.
run 0 import "$FIXTURES/numbers.csv" -o numbers.tcp
run 0 show numbers.tcp
same csv_numbers.txt
run 0 import "$FIXTURES/numbers.csv" -o numbers.tcp --type words:float
run 0 export numbers.tcp --json
has out.txt '"words":"NaN"' ; has out.txt '"words":"-Infinity"'
run 3 import "$FIXTURES/numbers.csv" -o x.tcp --type far:float
has err.txt "numbers.csv: line 2, column 4 (far): '1e400': beyond the range of a float"

# Quotes, doubled quotes, line breaks and spaces come through as they were; an empty unquoted
# value is NULL and "" an empty string.
run 0 import "$FIXTURES/products.csv" -o products.tcp
run 0 export products.tcp --json
same csv_products.json

# CRLF line ends; a CRLF inside quotes belongs to the value; a blank line is skipped.
run 0 import "$FIXTURES/crlf.csv" -o crlf.tcp
run 0 export crlf.tcp --json
same csv_crlf.json

run 0 import "$FIXTURES/header_only.csv" -o header.tcp
run 0 show header.tcp --rows-only
has out.txt "(0 rows)"
run 0 show header.tcp --no-rows
has out.txt " 3 | c     | string(1) |"

run 3 import "$FIXTURES/ragged.csv" -o x.tcp
has err.txt "ragged.csv: line 3: 2 values, the header has 3"
run 3 import "$FIXTURES/unclosed.csv" -o x.tcp
has err.txt "unclosed.csv: line 2, column 2: a quoted value is not closed before the end of the file"
run 3 import "$FIXTURES/stray_quote.csv" -o x.tcp
has err.txt "stray_quote.csv: line 2, column 2:"
[ ! -e x.tcp ] || fail "a refused import wrote its output"

# A value that does not fit the given type names its line and column; line counts run on across
# a value with line breaks.
run 3 import "$FIXTURES/products.csv" -o x.tcp --type qty:uint8
has err.txt "products.csv: line 7, column 3 (qty): '-3': not an integer from 0 to 255"
run 3 import "$FIXTURES/products.csv" -o x.tcp --type price:'bcd(3,1)'
has err.txt "products.csv: line 3, column 4 (price): '12.25': more than 1 decimal"
run 3 import "$FIXTURES/products.csv" -o x.tcp --type price:'bcd(4,2)'
has err.txt "line 5, column 4 (price): '100.00': more than 2 digits before the decimal point"
run 3 import "$FIXTURES/products.csv" -o x.tcp --type name:string\(5\)
has err.txt "line 2, column 2 (name): 'walnut': longer than the field's 5 characters"
run 0 import "$FIXTURES/products.csv" -o given.tcp --type price:'bcd(10,3)' --type qty:int16 --type name:string
run 0 show given.tcp --no-rows
has out.txt "| price  | bcd(10,3)  |" ; has out.txt "| qty    | int16      |" ; has out.txt "| name   | string(12) |"
run 0 show given.tcp --rows-only --limit 1
has out.txt "| 3.500 |"
run 2 import "$FIXTURES/products.csv" -o x.tcp --type price:money
has err.txt "--type: unknown type 'money'"
run 2 import "$FIXTURES/products.csv" -o x.tcp --type price:'bcd(64,64)'
has err.txt "--type: type 'bcd(64,64)': precision 1 to 64, scale at most the precision and 63"
run 2 import "$FIXTURES/products.csv" -o x.tcp --type cost:int32
has err.txt "the CSV has no field 'cost'"

run 3 import "$FIXTURES/duplicate_key.csv" -o x.tcp --key id
has err.txt "duplicate_key.csv: line 4: row refused: Key violation. (status 9729)"
run 2 import "$FIXTURES/duplicate_key.csv" -o x.tcp --key nosuch
has err.txt "no field named 'nosuch'"

printf 'a,,c\n1,2,3\n' > noname.csv
run 3 import noname.csv -o x.tcp
has err.txt "noname.csv: line 1, column 2: the header names no field"
printf 'a,A\n1,2\n' > twice.csv
run 3 import twice.csv -o x.tcp
has err.txt "twice.csv: line 1, column 2: field 'A' named twice"
printf '' > empty.csv
run 3 import empty.csv -o x.tcp
has err.txt "empty.csv: no header line"
run 3 import missing.csv -o x.tcp
has err.txt "missing.csv: cannot open"
printf 'a;b\n1;x,y\n' > semi.csv
run 0 import semi.csv -o semi.tcp --delimiter ';'
run 0 export semi.tcp --csv
same csv_semicolon.csv

# Every field type a value can be given for, from text and back.
run 0 import "$FIXTURES/alltypes.csv" -o all.tcp --type i8:int8 --type u8:uint8 --type i16:int16 --type u16:uint16 \
  --type u32:uint32 --type u64:uint64 --type b8:bool8 --type b32:bool32 --type vb:varbytes --type by:bytes \
  --type uni:unicode
run 0 show all.tcp --no-rows
same csv_alltypes_fields.txt
run 0 export all.tcp --json
same csv_alltypes.json
run 0 export all.tcp --csv -o all.csv
run 0 import all.csv -o all.again.tcp --type i8:int8 --type u8:uint8 --type i16:int16 --type u16:uint16 \
  --type u32:uint32 --type u64:uint64 --type b8:bool8 --type b32:bool32 --type vb:varbytes\(2\) --type by:bytes\(4\) \
  --type uni:unicode
run 0 diff all.tcp all.again.tcp
run 3 import "$FIXTURES/alltypes.csv" -o x.tcp --type i8:int8 --type u64:int64
has err.txt "line 2, column 6 (u64): '18446744073709551615': not an integer from"
run 3 import "$FIXTURES/alltypes.csv" -o x.tcp --type by:bytes\(2\)
has err.txt "line 2, column 10 (by): '0xdeadbeef': 4 bytes, the field takes 2"
