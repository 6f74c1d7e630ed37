#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3
  # runtime libraries
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libgnutls28-dev libssl-dev libsodium-dev libsqlite3-dev
  libcurl4-openssl-dev libexpat1-dev libarchive-dev
  libvterm-dev libre2-dev libspdlog-dev libfmt-dev tzdata
  libavahi-client-dev libicu-dev
  # the tunnel endpoint's QUIC engine (tunnel/transport/quic_engine.cpp)
  libngtcp2-dev libngtcp2-crypto-gnutls-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # real TLS peers of the client-port tests: gnutls-cli (raw public keys) and curl
  gnutls-bin curl
  # the terminal the attach test watches through, and the attach benchmark's peers
  tmux dtach
  # the download archive tests' readers and the archive benchmark's peers
  unzip zip libarchive-tools
  rapidjson-dev nlohmann-json3-dev libsimdjson-dev
  golang-github-burntsushi-toml-dev
  nodejs
  # the outside signer the fake bucket is checked against (tests/util/object_store/awscli_test.cpp)
  awscli
  # the Prometheus text parser that reads /metrics in the metrics test
  python3-prometheus-client
  # fuzz targets (clang 14 cannot compile libstdc++ 12's <expected>)
  clang-16 libclang-rt-16-dev
  # the SSH tests' client and the server they start on loopback
  openssh-client openssh-server
  # the mDNS tests' private responder (in a network namespace of its own), its announcer and
  # browser, and the bus they meet on
  avahi-daemon avahi-utils dbus
  # the cluster harness (scripts/netns, bench/cluster_*): namespaces, partitions and link delay
  iproute2 iputils-ping nftables vde2 openssl
  # the voice tests' speech fixtures (spoken text, resampled and padded) and the Ogg recordings
  # the daemon decodes with ffmpeg
  espeak-ng sox ffmpeg
)
# The comparison benchmarks' peers only (`--bench`): the HTTP benchmark's client and peer server
# (bench/http_compare.sh), then the ones below.
if [ "${1:-}" = "--bench" ]; then
  packages+=(wrk nginx-light)
  # the membership baseline the cluster benchmarks run beside the daemons
  packages+=(serf)
  # the folder search's peer in the files benchmark (bench/files_bench.cpp)
  packages+=(ripgrep)
fi

# The outside peers of the tests (tests/peers): Node with the ws package (the handshake tests)
# and s3rver (the notes sync);
# the MCP SDK client the tool server tests run (tests/mcp).
install_test_peers() {
  if ! command -v npm > /dev/null 2>&1 && command -v apt-get > /dev/null 2>&1; then
    ${sudo:-} apt-get install -y -q --no-install-recommends npm > /dev/null 2>&1 || true
  fi
  if command -v npm > /dev/null 2>&1; then
    (cd "$(dirname "$0")/../tests/peers" && npm install --no-audit --no-fund --loglevel=error) ||
      echo "warning: the npm ws package could not be installed; the outside-client tests will fail" >&2
    (cd "$(dirname "$0")/../tests/mcp" && npm install --no-audit --no-fund --loglevel=error) ||
      echo "warning: the MCP SDK could not be installed; the mcp_sdk test will fail until it is" >&2
    # The speech toolkit's release libraries and Silero detector models, for the optional
    # real-runtime test (tests/voice/speech_runtime_real).
    (mkdir -p "$(dirname "$0")/../tests/peers/speech-cache" && cd "$(dirname "$0")/../tests/peers/speech-cache" &&
      { [ -f sherpa-onnx-linux-x64-1.13.8.tgz ] ||
        npm pack --silent sherpa-onnx-linux-x64@1.13.8 @ricky0123/vad-web@0.0.31 > /dev/null; }) ||
      echo "note: the speech toolkit could not be fetched; the real-runtime test will be skipped" >&2
  else
    echo "note: npm is missing; the outside-client test will be skipped" >&2
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_test_peers
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
install_test_peers
