#!/bin/sh
# Runs a command as the only user of a home of its own. The bridge reads the person's home from
# the password database and ignores HOME, so a test can't hand it a throwaway home through the
# environment: here a private user and mount namespace gives the account a password entry whose
# home is a folder of the test's.
#   isolated-session.sh COMMAND [ARGUMENT]...
#     a new home in a private /tmp, with private /run/user folders and a network of its own (X
#     displays and abstract sockets included), so that nothing of the machine's real session (its
#     settings, its Parvel instance) is seen or touched;
#   isolated-session.sh --home DIR COMMAND [ARGUMENT]...
#     DIR as the home, and nothing else changed.
set -eu
home=
if [ "${1:-}" = "--home" ]; then
  home=$2
  shift 2
fi
network=--net
[ -n "$home" ] && network=
exec unshare --user --map-root-user --mount $network -- /bin/sh -c '
  set -eu
  home=$1
  shift
  if [ -z "$home" ]; then
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 tmpfs /run/user; fi
    home=$(mktemp -d /tmp/parvel-e2e-home.XXXXXX)
  fi
  passwd=$(mktemp "$home/.passwd.XXXXXX")
  awk -F: -v OFS=: -v uid="$(id -u)" -v home="$home" "\$3 == uid { \$6 = home } { print }" \
    /etc/passwd > "$passwd"
  mount --bind "$passwd" /etc/passwd
  rm -f "$passwd"
  export HOME="$home" PARVEL_E2E_ISOLATED=1
  exec "$@"' isolated-session "$home" "$@"
