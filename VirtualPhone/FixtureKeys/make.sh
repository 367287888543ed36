#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates the virtual phone's fixture keys and certificates (test
# equipment, checked in so that no test process generates a key). The
# certificates are laid out as a host's pairing makes them: a root that
# issues the host's and the phone's certificates.
set -e
cd "$(dirname "$0")"
for name in root host device; do
    openssl genrsa -traditional -out "$name-key.pem" 2048
done
days=36500
openssl req -new -x509 -key root-key.pem -out root-cert.pem -days $days -sha256 -subj "/CN=Qivo virtual root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "subjectKeyIdentifier=hash"
for name in host device; do
    openssl req -new -key "$name-key.pem" -subj "/CN=Qivo virtual $name" -out "$name.csr"
    printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nsubjectKeyIdentifier=hash\n' > ext.cnf
    openssl x509 -req -in "$name.csr" -CA root-cert.pem -CAkey root-key.pem -set_serial 1 -days $days -sha256 \
        -extfile ext.cnf -out "$name-cert.pem"
    rm "$name.csr" ext.cnf
done
