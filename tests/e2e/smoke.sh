#!/usr/bin/env bash
# End-to-end smoke test: the real program on a virtual X server logs in to the exchange
# simulator through its login dialog (Ok pressed with xdotool) and shows a live price. Keeps
# the screenshot in the artifacts folder and checks that no secret reached the settings file.
set -euo pipefail
source_dir=$1 build=$2 artifacts=$3
rm -rf "$artifacts"
mkdir -p "$artifacts"
export DEMO_DIR="$artifacts" DEMO_HEADLESS=1 XDG_DATA_HOME="$artifacts/data"
bash "$source_dir/scripts/demo" "$build" </dev/null | tee "$artifacts/demo.out"

fail() { echo "e2e: $*" >&2; exit 1; }
[ -s "$artifacts/quickdesk.png" ] || fail "no screenshot"
grep -q '"event":"feed_message".*"type":"subscribe".*"ticker"' "$artifacts/simulator.log" ||
  fail "the simulator saw no ticker subscription"
grep -q '"path":"/accounts".*"status":200' "$artifacts/simulator.log" ||
  fail "the simulator saw no account check"
secret=$(grep -m1 '^SECRET ' "$artifacts/simulator.log" | cut -d' ' -f2)
passphrase=$(grep -m1 '^PASSPHRASE ' "$artifacts/simulator.log" | cut -d' ' -f2-)
if grep -qF -e "$secret" -e "$passphrase" "$artifacts/quickdesk.ini"; then
  fail "a secret is in the settings file in the clear"
fi
# It ends by saying what ran and what to try, the bar's buttons carry the demo's templates, and
# Qt had nothing to warn about.
tail -n 2 "$artifacts/demo.out" | head -n 1 | grep -q '^Demo: ran: ' || fail "no line on what ran"
tail -n 1 "$artifacts/demo.out" | grep -q '^Demo: try: ' || fail "no line on what to try"
for caption in "Join Bid" "Bid -10t" "Buy Mkt" "Stop-50t"; do
  grep -qxF "Description=$caption" "$artifacts/quickdesk.ini" || fail "no demo template \"$caption\""
done
if grep -q "QStandardPaths\|^qt\.\|QXcb" "$artifacts/quickdesk.log"; then
  fail "Qt warned: $(head -n 3 "$artifacts/quickdesk.log")"
fi
echo "e2e: logged in, live price shown; screenshot $artifacts/quickdesk.png"
