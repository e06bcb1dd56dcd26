# Text that comes from packets is printed escaped: values, field and dataset names in show and
# diff, the messages of an error packet in reconcile (its prompt too), and names quoted in error
# messages. Nothing in a packet can set the terminal's title, clear it or hide what came before.
source "$(dirname "$0")/lib.sh"

# A title, a cleared screen, a line wiped after a carriage return, in values and in a field name.
printf 'id,name,"no\033[2Jte"\n1,"\033]0;owned\007",plain\n2,"ok\r\033[Kfake",back\\slash\n' > evil.csv
run 0 import evil.csv -o evil.tcp --key id
run 0 show evil.tcp
clean out.txt
has out.txt ' 3 | no\x1b[2Jte | string(10)'
# Columns are as wide as the escaped text.
has out.txt ' status | id | name             | no\x1b[2Jte'
has out.txt '        |  1 | \x1b]0;owned\x07 | plain'
has out.txt '        |  2 | ok\r\x1b[Kfake   | back\\slash'
run 2 show evil.tcp --sort nosuch
clean err.txt
has err.txt "no field named 'nosuch' (fields: id, name, no\\x1b[2Jte)"

run 0 edit evil.tcp -o evil2.tcp --where "id = 2" --set $'name=\033[31mred'
run 1 diff evil.tcp evil2.tcp
clean out.txt
has out.txt '~ id=2: name: ok\r\x1b[Kfake -> \x1b[31mred'
run 0 import "$FIXTURES/products.csv" -o products.tcp --key id
run 1 diff evil.tcp products.tcp
clean out.txt
has out.txt 'field no\x1b[2Jte: only in evil.tcp'
has out.txt '~ id=1: name: \x1b]0;owned\x07 -> walnut'

# An error packet whose message, context and values carry escape sequences.
types=(--type name:string\(20\) --type note:string\(20\))
run 0 import "$FIXTURES/products.csv" -o base.tcp --key id "${types[@]}"
run 0 edit base.tcp -o edited.tcp --where "id = 3" --set qty=9
run 0 delta edited.tcp -o delta.tcp
{ head -1 "$FIXTURES/errors.csv"
  printf '2,"\033]0;owned\007\033[2Jgone\r\033[K",1,"ctx\033[8m",0,0,3,"srv\033[5m",8,0.95,,,true\n'; } > errors.csv
run 0 import errors.csv -o errors.tcp "${types[@]}" --type ERROR_CONTEXT:string\(20\) \
  --type price:'bcd(5,2)' --type added:date --type active:bool16 --type id:int32 --type qty:int32
run 0 reconcile edited.tcp delta.tcp errors.tcp --action keep -o kept.tcp
clean out.txt
has out.txt '  message: \x1b]0;owned\x07\x1b[2Jgone\r\x1b[K'
has out.txt '  context: ctx\x1b[8m'
has out.txt '| srv\x1b[5m'
printf 'k\n' > answers.txt
script -qec "'$TABCORE' reconcile edited.tcp delta.tcp errors.tcp --interactive -o asked.tcp" /dev/null \
  < answers.txt > typescript.txt 2>&1 || fail "interactive reconcile failed: $(cat typescript.txt)"
tr -d '\r' < typescript.txt > out.txt
clean out.txt
has out.txt '  message: \x1b]0;owned\x07\x1b[2Jgone\r\x1b[K'
has out.txt "action? [k]eep"
