#!/bin/sh
# Invoke-HSAPKIHelper -install against the openssl command-line pipeline that makes the same
# key store (an RSA 2048 key and self-signed certificate, then a PKCS#12 store with the
# 3DES key bag, the 40-bit RC2 certificate bag, 2048 iterations and a one-iteration SHA-1
# MAC), each run at least 20 times by hyperfine; prints both medians and their ratio.
# Key generation dominates both and varies a lot from run to run, so medians are compared.
#
#   bench/pki/run.sh [BUILD_DIR]      (default: build; RUNS=n for another number of runs)
#
# Runs as root: the tool writes its key store to /etc/cim/varden/sysmgmt/HSA, which the
# script gives it in a private mount namespace (an overlay over /etc), so the machine's
# own /etc is never written. The tool runs on a platform directory of its own (default
# platform), so its -install includes the probe, the read back and the whole transfer.
set -eu
build=${1:-build}
runs=${RUNS:-20}
if [ "$runs" -lt 20 ]; then
  echo "RUNS must be 20 or more"
  exit 2
fi
tool="$(cd "$build/bin" && pwd)/Invoke-HSAPKIHelper"
[ -x "$tool" ] || { echo "No $tool: build first"; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (Debian package hyperfine)"; exit 2; }
command -v openssl >/dev/null || { echo "openssl is missing (Debian package openssl)"; exit 2; }
[ "$(id -u)" = 0 ] || { echo "Run as root (private mount namespace)"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qxhsa-pkibench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc-upper" "$work/etc-work" "$work/openssl"

# The default platform's key store password (platform/README.md, agent crypto library).
password=Qx4k
pipeline="openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
-subj '/C=US/O=Varden Inc./CN=HSA-Client' -keyout $work/openssl/key.pem -out $work/openssl/cert.pem \
2>/dev/null && openssl pkcs12 -export -legacy -in $work/openssl/cert.pem -inkey $work/openssl/key.pem \
-name hsaclient -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-RC2-40 -iter 2048 -macalg sha1 -nomaciter \
-passout pass:$password -out $work/openssl/rceclient.p12"
install="QXHSA_PLATFORM_DIR=$work/platform $tool -install"

unshare -m sh -eu -c '
  work=$1 runs=$2 install=$3 pipeline=$4
  mount --make-rprivate /
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc
  mkdir -p /etc/cim/varden/sysmgmt/HSA
  sh -c "$install" || { echo "-install failed: $?"; exit 1; }
  hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/result.json" \
    -n "Invoke-HSAPKIHelper -install" "$install" -n "openssl req + openssl pkcs12" "$pipeline"
' sh "$work" "$runs" "$install" "$pipeline"

medians=$(grep -o '"median": *[0-9.eE+-]*' "$work/result.json" | sed 's/.*: *//')
tool_median=$(echo "$medians" | sed -n 1p)
pipeline_median=$(echo "$medians" | sed -n 2p)
awk -v t="$tool_median" -v p="$pipeline_median" -v n="$runs" 'BEGIN {
  printf "\nMedians over %d runs each:\n", n
  printf "  Invoke-HSAPKIHelper -install   %8.1f ms\n", t * 1000
  printf "  openssl req + openssl pkcs12   %8.1f ms\n", p * 1000
  printf "  ratio (tool / pipeline)        %8.2f\n", t / p
}'
