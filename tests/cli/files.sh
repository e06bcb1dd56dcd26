# Where tabcore writes its output: a FIFO stays a FIFO, a link planted at a name the program
# might use is not followed, a file edited in place keeps its mode, and a write that cannot
# finish leaves the old file whole and no temporary file behind.
source "$(dirname "$0")/lib.sh"

run 0 import "$FIXTURES/products.csv" -o base.tcp --key id

# A private file edited or reconciled in place stays private.
cp base.tcp private.tcp && chmod 600 private.tcp
run 0 edit private.tcp --where "id = 1" --set qty=13
[ "$(stat -c %a private.tcp)" = 600 ] || fail "edit in place made a 0600 file $(stat -c %a private.tcp)"
run 0 show private.tcp --rows-only --changes
has out.txt "modified"

# A FIFO is written while a reader reads it, and stays a FIFO.
mkfifo out.fifo
cat out.fifo > got.csv &
reader=$!
trap 'kill $reader 2>/dev/null' EXIT  # a reader left waiting must not hold the test up
run 0 export base.tcp --csv -o out.fifo
[ -p out.fifo ] || fail "the FIFO was replaced by a regular file"
wait $reader
run 0 export base.tcp --csv
cmp -s got.csv out.txt || fail "the FIFO's reader got other bytes than standard output"

# Links planted at names a writer might pick for its temporary file are left alone, and so is
# the file they point at; a link at the output name itself is refused.
printf 'precious' > victim
for name in copy.tcp.part .copy.tcp.part copy.tcp.tmp .copy.tcp.tmp copy.tcp~; do ln -s victim "$name"; done
run 0 edit base.tcp -o copy.tcp --where "id = 2" --set qty=1
run 0 edit copy.tcp --where "id = 2" --set qty=2
[ "$(cat victim)" = precious ] || fail "a planted link was followed"
[ -L copy.tcp.part ] && [ -L .copy.tcp.tmp ] || fail "a planted link was removed"
ln -s victim linked.tcp
run 3 edit base.tcp -o linked.tcp --where "id = 2" --set qty=1
has err.txt "linked.tcp: a symbolic link to a regular file; not followed (give the file's own path)"
[ "$(cat victim)" = precious ] && [ -L linked.tcp ] || fail "the link at the output name was followed or replaced"

# A file size limit stops the write: the old packet stays whole and nothing is left behind.
{ echo "id,text"; for i in $(seq 1 400); do echo "$i,a line of text long enough to fill the packet up"; done; } > big.csv
cp base.tcp full.tcp
before=$(ls -A | sort)
( ulimit -f 4; "$TABCORE" import big.csv -o full.tcp ) > out.txt 2> err.txt
[ $? = 3 ] || fail "a write past the file size limit did not fail with exit code 3"
has err.txt "full.tcp: cannot write: File too large"
cmp -s full.tcp base.tcp || fail "the old packet was changed"
[ "$(ls -A | sort)" = "$before" ] || fail "files left behind: $(ls -A)"
