#!/usr/bin/env bash
# Makes a server certificate in the given folder: ca.pem (the authority to trust, with SSL_CERT_FILE),
# server.pem, server.key. The certificate names localhost, 127.0.0.1 and ::1, and each further host
# name or address given (for a relay other machines reach).
# The authority is a throw-away one made in the folder, unless OVRA_RELAY_CA names a folder: then it
# is this machine's own, made there once (ca.pem, and ca.key readable by the user alone) and used for
# every later certificate, so that the copies other machines trust stay good; ca.pem is copied into
# the given folder.
#   make-test-certs.sh <folder> [name-or-address...]
set -euo pipefail
dir="${1:?usage: make-test-certs.sh <folder> [name-or-address...]}"
shift
names="DNS:localhost,IP:127.0.0.1,IP:::1"
for n in "$@"; do
  case "$n" in
    localhost | 127.0.0.1 | ::1) ;;
    *:* | [0-9]*.[0-9]*.[0-9]*.[0-9]*) names+=",IP:$n" ;;
    *) names+=",DNS:$n" ;;
  esac
done

# make_ca <folder> <subject> <days>
make_ca() {
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$3" \
    -subj "$2" -keyout "$1/ca.key" -out "$1/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null)
}

mkdir -p "$dir"
ca_dir="${OVRA_RELAY_CA:-}"
if [ -n "$ca_dir" ]; then
  if [ ! -e "$ca_dir" ]; then
    mkdir -p "$(dirname "$ca_dir")"
    made=$(mktemp -d "$ca_dir.new.XXXXXX")
    make_ca "$made" "/CN=ovra relay CA of $(hostname 2>/dev/null || echo this machine)" 3650
    # Two runs making it at once: the first to rename its own into place wins.
    mv -T "$made" "$ca_dir" 2>/dev/null || rm -rf "$made"
  fi
  if [ ! -s "$ca_dir/ca.pem" ] || [ ! -s "$ca_dir/ca.key" ]; then
    echo "the relay's authority in $ca_dir is incomplete (it needs ca.pem and ca.key): remove the folder to make a new one" >&2
    exit 1
  fi
  ca_key="$ca_dir/ca.key"
  cp "$ca_dir/ca.pem" "$dir/ca.pem"
  server_days=397
else
  make_ca "$dir" "/CN=ovra test CA" 2
  ca_key="$dir/ca.key"
  server_days=2
fi

cd "$dir"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$names" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey "$ca_key" -set_serial "0x$(openssl rand -hex 16)" \
  -days "$server_days" -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext
