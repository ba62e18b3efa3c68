#!/usr/bin/env bash
# Installs what building, running and testing need; idempotent: a machine that has
# everything gets no apt-get call at all.
set -euo pipefail
# Everything goes to stderr: `make run` hands stdout to an MCP client.
exec 1>&2

packages=(
    build-essential cmake ninja-build pkg-config git
    libsqlite3-dev libssl-dev libicu-dev zlib1g-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
    libcairo2-dev libfreetype-dev libharfbuzz-dev fonts-dejavu-core libpng-dev libturbojpeg0-dev
    libcpp-httplib-dev openssl
    libpulse-dev pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
    dbus-daemon gnome-keyring libsecret-tools python3-dbusmock
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 lld-16
    python3 python3-yaml
)
# The MCP client test needs Node and npm; a machine with its own Node (not Debian's) keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

# One dpkg-query for the whole list (each call reads dpkg's whole database): it prints a line
# for every package it knows and nothing for one it does not, which then counts as missing.
declare -A installed=()
while read -r name status; do
    [[ "$status" == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    echo "setup: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node packages of the interoperability test, from the committed lock file only.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root"/tests/interop; do
    if [[ -f "$dir/package-lock.json" ]]; then
        if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules" ]]; then
            (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
        fi
    fi
done
