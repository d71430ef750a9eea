#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the programs and runs their main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build

echo "Built: the protocol library, the client runtime, the platform layer, Jinglebay's audio"
echo "engine and the stand-in API server (build/tools/ko_standin_server)."
echo "The programs Jinglebay and Tonalis are not there yet: nothing to run."
