#!/bin/sh
# Runs a command on a private session bus of its own.
exec dbus-run-session -- "$@"
