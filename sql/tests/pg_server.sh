#!/bin/sh
# The PostgreSQL server of a test run: a fresh cluster in a temporary directory, reachable only
# through a Unix socket in that directory, with a random password for its one role.
#
#   pg_server.sh start STATE   starts it; STATE/conninfo then holds the connection string
#                              (the password stays in STATE/pgpass, mode 0600)
#   pg_server.sh stop STATE    stops it and removes its directory
#
# PostgreSQL refuses to run as root: run as root, the server runs as the postgres system user.
# A watchdog stops the server when the process that started this script (ctest) ends, so that
# an interrupted run leaves no server behind.
set -eu

action=$1
state=$2
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "no PostgreSQL server binaries under /usr/lib/postgresql" >&2
  exit 1
fi
if [ "$(id -u)" = 0 ]; then
  as="runuser -u postgres --"
  base=/tmp  # a TMPDIR of root's may be out of the postgres user's reach
else
  as=""
  base=${TMPDIR:-/tmp}
fi

stop_dir() {
  dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ -f "$dir/data/postmaster.pid" ]; then
    $as "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      $as "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case $action in
  start)
    # A server an interrupted run of this build left behind goes first.
    if [ -f "$state/dir" ]; then stop_dir "$(cat "$state/dir")"; fi
    mkdir -p "$state"
    rm -f "$state/dir" "$state/conninfo" "$state/pgpass"
    dir=$(mktemp -d "$base/tabcore-pg.XXXXXX")
    echo "$dir" >"$state/dir"
    password=$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')
    umask 077
    printf '%s\n' "$password" >"$dir/pwfile"
    if [ -n "$as" ]; then chown -R postgres: "$dir"; fi
    if ! $as "$bindir/initdb" -D "$dir/data" -U tabcore --auth=scram-sha-256 \
        --pwfile="$dir/pwfile" -E UTF8 --no-locale >"$state/initdb.log" 2>&1; then
      cat "$state/initdb.log" >&2
      rm -f "$dir/pwfile"
      stop_dir "$dir"
      exit 1
    fi
    rm -f "$dir/pwfile"
    {
      echo "listen_addresses = ''"
      echo "unix_socket_directories = '$dir'"
      echo "port = 5432"
      echo "max_connections = 60"
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    } | $as sh -c "cat >> '$dir/data/postgresql.conf'"
    if ! $as "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        </dev/null >/dev/null 2>&1; then
      cat "$dir/server.log" >&2 || true
      stop_dir "$dir"
      exit 1
    fi
    printf '*:*:*:tabcore:%s\n' "$password" >"$state/pgpass"
    chmod 600 "$state/pgpass"
    echo "host=$dir port=5432 user=tabcore dbname=postgres passfile=$state/pgpass" \
      >"$state/conninfo"
    # The watchdog: stops this very server once ctest is gone.
    parent=$PPID
    (
      while kill -0 "$parent" 2>/dev/null; do sleep 2; done
      stop_dir "$dir"
    ) </dev/null >/dev/null 2>&1 &
    echo "PostgreSQL started on a socket in $dir"
    ;;
  stop)
    if [ -f "$state/dir" ]; then stop_dir "$(cat "$state/dir")"; fi
    rm -f "$state/dir" "$state/conninfo" "$state/pgpass"
    ;;
  *)
    echo "usage: $0 start|stop STATE" >&2
    exit 2
    ;;
esac
