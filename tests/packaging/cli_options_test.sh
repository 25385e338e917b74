#!/usr/bin/env bash
# Usage: cli_options_test.sh ROTAMARK_CLI MAN_PAGE COMPLETION
# Fails when the man page or the bash completion offers an option that rotamark-cli --help does
# not list, or leaves out one that it does.
set -euo pipefail
cli=$1 man=$2 completion=$3

help_options=$("$cli" --help | grep -oE '(^|[[:space:],])--[[:alnum:]][[:alnum:]-]*' |
  sed -E 's/^[[:space:],]*//' | sort -u)
# In roff a hyphen of an option is written "\-".
man_options=$(grep -oE '\\-\\-[[:alnum:]]([[:alnum:]]|\\-)*' "$man" | sed 's/\\-/-/g' | sort -u)

# What the completion offers after "--".
source "$completion"
COMP_WORDS=("$cli" "--")
COMP_CWORD=1
COMPREPLY=()
_rotamark_cli
completed=$(printf '%s\n' "${COMPREPLY[@]}" | sort -u)

status=0
if [[ -z $help_options ]]; then
  echo "rotamark-cli --help lists no options" >&2
  exit 1
fi
if ! diff -u <(echo "$help_options") <(echo "$man_options") >&2; then
  echo "the man page's options (+) differ from rotamark-cli --help (-)" >&2
  status=1
fi
if ! diff -u <(echo "$help_options") <(echo "$completed") >&2; then
  echo "the completion's options (+) differ from rotamark-cli --help (-)" >&2
  status=1
fi
exit $status
