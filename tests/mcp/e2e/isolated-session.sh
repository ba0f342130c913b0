#!/bin/sh
# Runs a command as the only user of a home of its own. The bridge reads the person's home from
# the password database and ignores HOME, so a test can't hand it a throwaway home through the
# environment: here a private user and mount namespace gives the account a password entry whose
# home is a folder of the test's.
#   isolated-session.sh COMMAND [ARGUMENT]...
#     a new home in a private /tmp, with private /run/user folders and a network of its own (X
#     displays and abstract sockets included), so that nothing of the machine's real session (its
#     settings, its Parvel instance) is seen or touched. A path under /tmp among the arguments (a
#     build folder there) stays reachable: its top folder in /tmp is carried into the private one;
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
    # The real /tmp stays reachable as the working folder of this subshell while the private
    # one covers it: what the command needs from there is bound into the private one.
    (
      cd /tmp
      mount -t tmpfs -o mode=1777 tmpfs /tmp
      for arg in "$@"; do
        case $arg in /tmp/?*) ;; *) continue ;; esac
        top=${arg#/tmp/}
        top=${top%%/*}
        [ -e "/tmp/$top" ] && continue # carried already
        if [ -d "./$top" ]; then mkdir "/tmp/$top"
        elif [ -e "./$top" ]; then : > "/tmp/$top"
        else continue
        fi
        mount --no-canonicalize --bind "./$top" "/tmp/$top"
      done
    )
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
