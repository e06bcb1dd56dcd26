# --help everywhere, the exit codes listed, and argument errors answered with exit code 2.
source "$(dirname "$0")/lib.sh"

run 0 --help
for sub in show import export delta diff edit reconcile fetch apply demo; do has out.txt "  $sub"; done
has out.txt "Exit codes: 0 done; 1 diff found differences; 2 bad arguments"
for sub in show import export delta diff edit reconcile fetch apply demo; do
  run 0 $sub --help
  has out.txt "Usage:"
done
run 0 show --help
has out.txt "--filter" ; has out.txt "--range" ; has out.txt "--changes"
run 0 import --help
has out.txt "Price:bcd(10,2)" ; has out.txt "--key" ; has out.txt "at most 15 significant digits"
run 0 reconcile --help
has out.txt "--interactive" ; has out.txt "rebase"

run 2
run 2 frobnicate
run 2 show
has err.txt "FILE is required"
run 2 import x.csv
has err.txt "--output is required"
run 2 show x.tcp --limit -1
has err.txt "--limit: give a whole number, 0 or more"
