# shellcheck shell=bash
# Sourced by the scripts that configure, build or use build folders (build.sh, run.sh, test.sh,
# stress-tests.sh, fuzz.sh):
#   ko_hold_build_folders DIR... -- "$@"
# runs the calling script again under the locks of those folders (scripts/with-build-lock.sh),
# unless it holds them already.
ko_hold_build_folders() {
  local missing=() dir
  while [ "$1" != -- ]; do
    dir=$(realpath -m "$1")
    shift
    case ":${KO_HELD_BUILD_LOCKS:-}:" in *":$dir:"*) ;; *) missing+=("$dir") ;; esac
  done
  shift
  [ ${#missing[@]} -eq 0 ] && return 0
  KO_BUILD_LOCK_HOLDER="scripts/$(basename "$0") $*" \
    exec bash "$(dirname "${BASH_SOURCE[0]}")/with-build-lock.sh" "${missing[@]}" -- \
    bash "$0" "$@"
}
