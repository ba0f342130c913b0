#!/bin/sh
# Runs a command on a private session bus with a throwaway keyring, unlocked with a throwaway
# password, so tests never see (or write to) the keyring of the person running them.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/parvel-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
status=0
# Only a keyring that came up is announced; otherwise the keyring cases skip.
dbus-run-session -- sh -c '
  if printf "%s" "throwaway-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  then export PARVEL_THROWAWAY_KEYRING=1
  fi
  exec "$@"
' sh "$@" || status=$?
exit $status
