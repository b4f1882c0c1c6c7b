#!/usr/bin/env bash
# End-to-end smoke test of the Advanced Trade demo: the real program on a virtual X server logs
# in to the simulator's Advanced Trade interface with its demo CDP key and shows a live price.
# Keeps the screenshot in the artifacts folder and checks that the private key never reached
# the settings file in the clear.
set -euo pipefail
source_dir=$1 build=$2 artifacts=$3
rm -rf "$artifacts"
mkdir -p "$artifacts"
export DEMO_DIR="$artifacts" DEMO_HEADLESS=1 XDG_DATA_HOME="$artifacts/data"
bash "$source_dir/scripts/demo" "$build" --advanced </dev/null

fail() { echo "e2e: $*" >&2; exit 1; }
[ -s "$artifacts/quickdesk.png" ] || fail "no screenshot"
grep -q '"path":"/api/v3/brokerage/accounts".*"auth":"ok".*"status":200' \
  "$artifacts/simulator.log" || fail "the simulator saw no signed account check"
grep -q '"channel":"ticker".*"auth":"ok"' "$artifacts/simulator.log" ||
  fail "the simulator saw no signed ticker subscription"
grep -q 'PRIVATE KEY' "$artifacts/quickdesk.ini" && fail "the private key is in the settings file"
echo "e2e: logged in to Advanced Trade, live price shown; screenshot $artifacts/quickdesk.png"
