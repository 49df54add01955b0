# What the benchmark scripts share, for scripts that source this file:
#
#   say TEXT...               a line on standard error
#   as_root COMMAND...        the command as root (directly, or through sudo)
#   ensure_packages PKG...    installs the Debian packages that are missing

say() { printf '%s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get install -y -q "${missing[@]}" >&2 ||
    { as_root apt-get update -q >&2 && as_root apt-get install -y -q "${missing[@]}" >&2; }
}
