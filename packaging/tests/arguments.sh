#!/usr/bin/env bash
# The program's arguments: --version and --help answer without a display, anything else is
# refused with the help text and exit status 2, and Qt's own options are left to Qt.
#   arguments.sh QUICKDESK VERSION
set -uo pipefail
app=$1
version=$2
fail=0
check() { # what, expected status, actual status, output, text the output must hold
  if [ "$2" != "$3" ] || ! grep -qF -- "$5" <<<"$4"; then
    echo "FAIL: $1: status $3 (expected $2), output:"
    echo "$4"
    fail=1
  fi
}
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

out=$("$app" --version 2>&1); check "--version" 0 $? "$out" "quickdesk $version"
[ "$out" = "quickdesk $version" ] || { echo "FAIL: --version says \"$out\""; fail=1; }
out=$("$app" --help 2>&1); check "--help" 0 $? "$out" "Usage: quickdesk [--version | --help]"
# Each refused argument: the help text on standard error, nothing on standard output, status 2.
for args in "-v" "--versions" "foo" "--help=1" "-platform" "--style" "-reverse=1" "--" "-" \
  "--platform=offscreen"; do
  # shellcheck disable=SC2086
  err=$("$app" $args 2>&1 >/dev/null); status=$?
  check "refuses $args" 2 $status "$err" "refused argument"
  check "help for $args" 2 $status "$err" "Usage: quickdesk"
  # shellcheck disable=SC2086
  [ -z "$("$app" $args 2>/dev/null)" ] || { echo "FAIL: $args writes to standard output"; fail=1; }
done
# Qt's own options pass: with a platform that has no screen the program gets as far as Qt's
# own refusal, which is not ours.
for args in "-platform nosuchplatform" "--platform nosuchplatform" \
  "-style=Fusion -platform nosuchplatform" "-reverse --style Fusion -platform nosuchplatform"; do
  # shellcheck disable=SC2086
  err=$(timeout 20 "$app" $args 2>&1 >/dev/null)
  if grep -q "refused argument" <<<"$err" || ! grep -q "nosuchplatform" <<<"$err"; then
    echo "FAIL: Qt's option in \"$args\" did not reach Qt: $err"
    fail=1
  fi
done
exit $fail
