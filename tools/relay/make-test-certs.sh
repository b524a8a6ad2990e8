#!/usr/bin/env bash
# Makes a throw-away CA and a server certificate in the given folder: ca.pem (trust it with
# SSL_CERT_FILE), server.pem, server.key. The certificate names localhost, 127.0.0.1 and ::1, and
# each further host name or address given (for a relay other machines reach).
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
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=ovra test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$names" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
