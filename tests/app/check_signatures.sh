#!/usr/bin/env bash
# The build's signatures are the ones the program's pins expect.
#   check_signatures.sh OSSLSIGNCODE CA_PEM FILE=[CERT[,CERT]] ...
# Each FILE must carry a valid signature chaining to CA_PEM whose signer is
# the first CERT, with the second CERT as its nested signature's signer when
# given; "FILE=" means the file must carry no signature at all. The signer
# is told by subject and serial, which are unique under the test CA.
set -u
osslsigncode=$1 ca=$2
shift 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# "subject serial" of a certificate, in osslsigncode's notation.
identity() {
    local subject serial
    subject=$(openssl x509 -in "$1" -noout -subject -nameopt compat) || return 1
    serial=$(openssl x509 -in "$1" -noout -serial) || return 1
    echo "${subject#subject=} ${serial#serial=}"
}

# "subject serial" of each signature's signer, primary first.
signers() {
    awk '/Signer.s certificate:/ { want = 1; subject = ""; next }
         want && /Subject:/ { sub(/^[ \t]*Subject: */, ""); subject = $0; next }
         want && /Serial *:/ { sub(/^[ \t]*Serial *: */, ""); print subject " " $0; want = 0 }' "$1"
}

for spec in "$@"; do
    file=${spec%%=*} certs=${spec#*=}
    if [ ! -f "$file" ]; then
        fail "$file is missing (build it first)"
        continue
    fi
    out=$(mktemp)
    "$osslsigncode" verify -CAfile "$ca" -in "$file" >"$out" 2>&1
    status=$?
    if [ -z "$certs" ]; then
        if [ $status -eq 0 ] || grep -q "Signer.s certificate:" "$out"; then
            fail "$file carries a signature; it should carry none"
        else
            echo "ok: $file is unsigned"
        fi
        rm -f "$out"
        continue
    fi
    expected=""
    IFS=, read -ra cert_list <<<"$certs"
    for cert in "${cert_list[@]}"; do
        expected+="$(identity "$cert")"$'\n'
    done
    actual=$(signers "$out")$'\n'
    if [ $status -ne 0 ]; then
        fail "$file: osslsigncode verify failed ($status):"
        sed 's/^/    /' "$out"
    elif [ "$actual" != "$expected" ]; then
        fail "$file: signed by"$'\n'"$actual""expected"$'\n'"$expected"
    else
        echo "ok: $file signed by $(printf %s "$actual" | paste -sd';')"
    fi
    rm -f "$out"
done

if [ $failures -ne 0 ]; then
    echo "$failures file(s) not signed as expected"
    exit 1
fi
echo "every file signed as expected"
