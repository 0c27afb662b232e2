#!/usr/bin/env bash
# Installs the system packages the build and the tests need, only those that
# are missing, then the client's npm modules when package-lock.json changed.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(g++ cmake ninja-build pkg-config make ccache lld
      libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev
      libssl-dev libfmt-dev zlib1g-dev libgtest-dev libbenchmark-dev
      nodejs npm chromium zbar-tools)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node may come from elsewhere than Debian; then npm came with it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm modules: reinstall only when the lock file is newer than the last install.
if [[ ! -f web/node_modules/.package-lock.json || web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
  echo "setup: npm ci in web/"
  (cd web && npm ci --no-audit --no-fund)
fi
