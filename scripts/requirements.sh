# shellcheck shell=bash
# Sourced by scripts/test-all and scripts/test-packages: finds what is missing
# of a list of requirements and installs the Debian packages that bring it,
# with apt-get, as root or through sudo.

missing=()

# need "COMMAND-OR-FILE PACKAGE"...: adds PACKAGE to missing when COMMAND is
# not found on PATH, or FILE (an absolute path) does not exist.
need() {
  local r
  for r in "$@"; do
    set -- $r
    if [[ $1 == /* ]]; then [[ -e $1 ]] && continue
    else command -v "$1" >/dev/null 2>&1 && continue
    fi
    [[ " ${missing[*]} " == *" $2 "* ]] || missing+=("$2")
  done
}

# install_missing: installs the packages in missing, if any; exits when it
# cannot.
install_missing() {
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}"
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
  if ((EUID != 0)); then
    command -v sudo >/dev/null 2>&1 ||
      { echo "installing needs root or sudo: apt-get install ${missing[*]}" >&2; exit 1; }
    apt=(sudo "${apt[@]}")
  fi
  "${apt[@]}" update -qq && "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null ||
    { echo "installing ${missing[*]} failed" >&2; exit 1; }
  missing=()
}
