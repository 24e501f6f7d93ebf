#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with.
# Idempotent: when every package is already present it touches no network.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  libspdlog-dev libfmt-dev libasio-dev libeigen3-dev
  libnanomsg-dev nanomsg-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev valgrind
)

# One query for all of them: every demo start runs this.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx "$p install ok installed" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
