#!/usr/bin/env bash
# scripts/run on a fresh copy of the checkout (its tracked files only: no web/dist, no build directory), on a
# private X server: it must build the web interface, embed it rather than the "not built" page, and start
# the application, which quits cleanly at the end of the session.
#   tests/run_script/run_script_test.sh <checkout>
# Compiling goes through ccache, as scripts/run sets it up, so the copy's build mostly reuses the checkout's.
set -euo pipefail
source_root=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/nuv-run-script-XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "run_script_test: $*" >&2; exit 1; }

if ! git -C "$source_root" rev-parse --git-dir >/dev/null 2>&1; then
  echo "run_script_test: skipped (no git checkout)"
  exit 0
fi

# A fresh clone's files: what git tracks, as the checkout holds them now.
clone="$work/clone"
mkdir -p "$clone"
(cd "$source_root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | (cd "$clone" && tar -xf -)
[ ! -e "$clone/web/dist" ] || fail "the copy holds web/dist"
# The npm packages as the lock files give them (linked, not fetched again).
for dir in web tests/browser; do
  if [ -d "$source_root/$dir/node_modules" ]; then
    cp -al "$source_root/$dir/node_modules" "$clone/$dir/node_modules"
    touch "$clone/$dir/node_modules/.package-lock.json"
  fi
done

# A private X server (it picks a free display itself and names it) and a home of its own.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "no X server"
display=":$(head -1 "$work/display")"
home="$work/home"
mkdir -p "$home/Documents" "$work/run"
chmod 700 "$work/run"

export CCACHE_DIR=${CCACHE_DIR:-${HOME:-/tmp}/.cache/nuv-ccache}
(
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
  export XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" NO_AT_BRIDGE=1 CCACHE_DIR
  # The copy's paths count as relative to the copy (scripts/run's own default), not to the checkout that runs
  # this test: otherwise every compile line names another folder and misses the cache.
  unset DBUS_SESSION_BUS_ADDRESS CCACHE_BASEDIR
  [ "$(id -u)" = 0 ] && export WEBKIT_DISABLE_COMPOSITING_MODE=1
  exec "$clone/scripts/run"
) >"$work/run.log" 2>&1 &
app_pid=$!

# The program starts once the build is done: its service record appears in the demo data directory.
data="$home/.local/share/nuv-davo-demo/data"
for _ in $(seq 1800); do
  [ -e "$data/nuv-service.json" ] && break
  kill -0 "$app_pid" 2>/dev/null || { tail -40 "$work/run.log" >&2; fail "scripts/run ended before the application ran"; }
  sleep 0.5
done
[ -e "$data/nuv-service.json" ] || { tail -40 "$work/run.log" >&2; fail "the application never started its service"; }

[ -f "$clone/web/dist/index.html" ] || fail "scripts/run did not build the web interface"
table="$clone/build/src/nuv_assets_table.cpp"
grep -q '"/index.html"' "$table" || fail "no asset table"
! grep -q '"/placeholder.js"' "$table" || fail "the program embeds the placeholder page"
grep -q '"/assets/index-' "$table" || fail "the program does not embed the built interface"
[ -f "$home/Documents/nuv-davo/NUV Davo 示例/欢迎.md" ] || fail "no sample documents"
for dir in "$home/.local/share/nuv-davo-demo" "$data"; do
  mode=$(stat -c %a "$dir")
  [ "$mode" = 700 ] || fail "$dir has mode $mode (its owner's alone: 700)"
done

# The end of the session: the application quits with code 0 and stops its service.
sleep 2
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || { tail -40 "$work/run.log" >&2; fail "the application ended with $status"; }
[ ! -e "$data/nuv-service.json" ] || fail "the service still runs"
echo "run_script_test: scripts/run on a fresh copy built and embedded the interface and started the application"
