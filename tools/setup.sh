#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing. Quiet when all are there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  nlohmann-json3-dev libcpp-httplib-dev libzstd-dev libssl-dev libpcre2-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgumbo-dev
  chromium fonts-dejavu-core wamerican
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "[setup] installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
