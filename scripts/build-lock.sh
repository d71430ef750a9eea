# shellcheck shell=bash
# Sourced by the scripts that configure, build or use build folders (build.sh, test.sh,
# stress-tests.sh, fuzz.sh, and the demos of run.sh for their build):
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

# For a run that needs a build folder only for a while (a demo: set-up, build, then its own links
# to the binaries), not for as long as it runs:
#   ko_take_build_folder DIR NAME
# waits for DIR's lock as with-build-lock.sh does (saying so, NAME naming this run in the message
# of the next one to wait) and holds it until ko_let_go_build_folder, or until this script ends.
# The lock is held by a process of its own, which ends with this script: nothing this script
# starts keeps it. A folder the caller holds already (test.sh starting run.sh) is not taken again
# and stays held.
ko_take_build_folder() {
  local dir keeper said keeper_pid holder_pid
  dir=$(realpath -m "$1")
  case ":${KO_HELD_BUILD_LOCKS:-}:" in *":$dir:"*) return 0 ;; esac
  # The keeper says "held" with the pid of the process that holds it, which lives as long as
  # this script (checked every 0.2 s) or until it is ended.
  # shellcheck disable=SC2016 # expanded by the keeper's shell
  exec {keeper}< <(KO_BUILD_LOCK_HOLDER=$2 KO_BUILD_LOCK_PID=$$ exec bash \
    "$(dirname "${BASH_SOURCE[0]}")/with-build-lock.sh" "$dir" -- \
    bash -c 'echo "held $$"; exec tail --pid="$1" -s 0.2 -f /dev/null >/dev/null' \
    ko-build-keeper "$$")
  keeper_pid=$!
  if ! read -r said holder_pid <&"$keeper" || [ "$said" != held ]; then
    echo "could not take the lock of $dir" >&2
    return 1
  fi
  exec {keeper}<&-
  ko_build_taken="$keeper_pid $holder_pid $dir"
  export KO_HELD_BUILD_LOCKS="${KO_HELD_BUILD_LOCKS:-}:$dir"
}

# Lets go of the folder ko_take_build_folder took, at once (a later build of it goes on without
# waiting); nothing when it took none.
ko_let_go_build_folder() {
  [ -n "${ko_build_taken:-}" ] || return 0
  local keeper_pid holder_pid dir
  read -r keeper_pid holder_pid dir <<<"$ko_build_taken"
  ko_build_taken=""
  kill "$holder_pid" 2>/dev/null || true
  wait "$keeper_pid" 2>/dev/null || true
  local held=$KO_HELD_BUILD_LOCKS:
  held=${held/":$dir:"/:}
  KO_HELD_BUILD_LOCKS=${held%:}
}
