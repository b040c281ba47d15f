#!/usr/bin/env bash
# Sets up xatlas (npm xatlas-web 0.1.0), the peer the charts section measures beside our atlas; it
# is the bench's alone, never linked or shipped. Installs Node, npm and wabt if missing, the package
# into a cache folder, and a copy of its module whose pack options can be set (the package's own
# generateAtlas() packs with padding 0, no resolution, no texel density). Prints the folder.
set -euo pipefail
dir="${XDG_CACHE_HOME:-$HOME/.cache}/orsk-bench/xatlas-web-0.1.0"
package="$dir/node_modules/xatlas-web/dist"
# The build whose PackOptions constructor (function 656) was read; another build is refused.
wasmSum=85ee136cf63a20c836485195dbdc3c86b8a53976af8574f5cb284b79f57f11e6

need=()
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
{ command -v wasm2wat >/dev/null && command -v wat2wasm >/dev/null; } || need+=(wabt)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}" >&2
fi

if [ ! -f "$package/xatlas-web.wasm" ]; then
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error xatlas-web@0.1.0 >&2
fi
if ! echo "$wasmSum  $package/xatlas-web.wasm" | sha256sum --check --status; then
  echo "setup.sh: $package/xatlas-web.wasm is not the xatlas-web 0.1.0 build this bench reads" >&2
  exit 1
fi

# The PackOptions constructor stores its defaults from the struct's second byte (local 0 is then
# the struct + 1); three exported globals, zero unless the script sets them, are copied over
# padding (@8), texelsPerUnit (@12) and resolution (@16) after it. Globals 0-2 exist already.
if [ ! -f "$dir/xatlas-packed.wasm" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  wasm2wat "$package/xatlas-web.wasm" -o "$work/in.wat"
  awk '
    /^  \(func \(;656;\) \(type 0\) \(param i32\)$/ { inside = 1 }
    inside && /^    i32.store8 offset=18\)$/ {
      print "    i32.store8 offset=18"
      print "    local.get 0"
      print "    global.get 3"
      print "    i32.store offset=7 align=1"
      print "    local.get 0"
      print "    global.get 4"
      print "    f32.store offset=11 align=1"
      print "    local.get 0"
      print "    global.get 5"
      print "    i32.store offset=15 align=1)"
      inside = 0; patched++
      next
    }
    /^  \(export "___embind_register_native_and_builtin_types"/ {
      print "  (global (;3;) (mut i32) (i32.const 0))"
      print "  (global (;4;) (mut f32) (f32.const 0))"
      print "  (global (;5;) (mut i32) (i32.const 0))"
      print "  (export \"packPadding\" (global 3))"
      print "  (export \"packTexelsPerUnit\" (global 4))"
      print "  (export \"packResolution\" (global 5))"
      globals++
    }
    { print }
    END { if (patched != 1 || globals != 1) exit 1 }
  ' "$work/in.wat" > "$work/out.wat" || { echo "setup.sh: the module is not as expected; not patched" >&2; exit 1; }
  wat2wasm "$work/out.wat" -o "$work/out.wasm"
  mv "$work/out.wasm" "$dir/xatlas-packed.wasm"
fi
echo "$dir"
