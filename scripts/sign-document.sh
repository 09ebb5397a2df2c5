#!/usr/bin/env bash
# Signs the bank's configuration document with the bank's document key: a
# detached CMS signature (DER) beside the document, which the program checks
# against the pins of WAYFARER_DOCUMENT_SIGNERS before it reads the document.
# Needs only openssl and python3.
set -u

me=$(basename "$0")
usage() {
    cat <<EOF
usage: $me --key KEY.pem --cert CERT.pem [--pass-file FILE] DOCUMENT [SIGNATURE]

Writes the detached signature of DOCUMENT to SIGNATURE (default DOCUMENT.p7s),
through a temporary file in the same folder that is renamed into place, and
prints the pin of CERT: the value to put in WAYFARER_DOCUMENT_SIGNERS.

  --key KEY.pem       the document signing key (PEM, RSA of 2048 bits or more)
  --cert CERT.pem     its certificate (PEM); it travels inside the signature
  --pass-file FILE    a file holding the key's password, for an encrypted key

DOCUMENT must be well-formed XML whose root element is <checkitems>.
Publish DOCUMENT and SIGNATURE together, and sign again after every change.

Exit codes: 0 signed; 1 signing failed (key, certificate, password, or the
signature did not verify); 2 usage; 3 DOCUMENT is not a configuration
document; 4 openssl or python3 is missing.
EOF
}
fail() {  # fail CODE MESSAGE
    echo "$me: $2" >&2
    exit "$1"
}

key="" cert="" pass_file=""
positional=()
while [ $# -gt 0 ]; do
    case $1 in
    -h | --help) usage; exit 0 ;;
    --key | --cert | --pass-file)
        [ $# -ge 2 ] || { usage >&2; fail 2 "$1 needs a file"; }
        case $1 in
        --key) key=$2 ;;
        --cert) cert=$2 ;;
        --pass-file) pass_file=$2 ;;
        esac
        shift 2
        ;;
    --) shift; positional+=("$@"); break ;;
    -*) usage >&2; fail 2 "unknown option $1" ;;
    *) positional+=("$1"); shift ;;
    esac
done
if [ -z "$key" ] || [ -z "$cert" ] || [ ${#positional[@]} -lt 1 ] || [ ${#positional[@]} -gt 2 ]; then
    usage >&2
    exit 2
fi
document=${positional[0]}
signature=${positional[1]:-$document.p7s}
for file in "$key" "$cert" "$document" ${pass_file:+"$pass_file"}; do
    [ -f "$file" ] && [ -r "$file" ] || fail 2 "cannot read $file"
done
[ "$(realpath -m -- "$signature")" != "$(realpath -m -- "$document")" ] ||
    fail 2 "the signature would overwrite the document"
[ -d "$(dirname -- "$signature")" ] || fail 2 "no folder for $signature"
command -v openssl >/dev/null 2>&1 || fail 4 "openssl is missing (Debian: apt-get install openssl)"
command -v python3 >/dev/null 2>&1 || fail 4 "python3 is missing (Debian: apt-get install python3)"

# A quick check that this is the configuration document, not any file that
# happened to be named like it.
python3 - "$document" <<'EOF' || exit 3
import sys
import xml.etree.ElementTree as ElementTree

name = sys.argv[1]
try:
    root = ElementTree.parse(name).getroot()
except (ElementTree.ParseError, ValueError, LookupError) as error:
    sys.exit(f"sign-document.sh: {name} is not well-formed XML: {error}")
if root.tag != "checkitems":
    sys.exit(f"sign-document.sh: the root element of {name} is <{root.tag}>, not <checkitems>")
EOF

# RSA is what the program's check was measured with on every system it is
# tested on (Wine's crypt32 cannot verify an ECDSA signature).
certificate_text=$(openssl x509 -in "$cert" -noout -text 2>&1) || fail 1 "$cert is not a PEM certificate: $certificate_text"
grep -q "Public Key Algorithm: rsaEncryption" <<<"$certificate_text" ||
    fail 1 "the key of $cert is not an RSA key; sign the document with an RSA key of 2048 bits or more"
bits=$(sed -n 's/.*Public-Key: (\([0-9]*\) bit).*/\1/p' <<<"$certificate_text" | head -n 1)
[ "${bits:-0}" -ge 2048 ] || fail 1 "the RSA key of $cert has ${bits:-an unknown number of} bits; use 2048 or more"

folder=$(dirname -- "$signature")
temporary=$(mktemp "$folder/.$(basename -- "$signature").XXXXXX") || fail 1 "cannot write in $folder"
trap 'rm -f -- "$temporary"' EXIT

# -binary: the document's bytes as they are, no conversion of line ends.
# -noattr: the signature covers the document's digest itself, not a set of
# signed attributes carrying it; the program refuses the latter (Wine's
# crypt32 checks a signature over attributes without comparing their digest
# with the document).
# The signer's certificate is included, as the program takes the key from it.
# tests/e2e/fake_bank_server.py signs with the same options.
passin=()
[ -n "$pass_file" ] && passin=(-passin "file:$pass_file")
error=$(openssl cms -sign -binary -noattr -md sha256 -outform DER -signer "$cert" -inkey "$key" "${passin[@]}" \
    -in "$document" -out "$temporary" 2>&1) || fail 1 "openssl could not sign $document: $error"
# The signature is checked against the document before it is put in place;
# the chain is not (the program pins the key, not a certificate authority).
error=$(openssl cms -verify -binary -inform DER -in "$temporary" -content "$document" -noverify \
    -out /dev/null 2>&1) || fail 1 "the signature made does not verify against $document: $error"
chmod 644 -- "$temporary"
mv -f -- "$temporary" "$signature" || fail 1 "cannot put the signature at $signature"
trap - EXIT

pin=$(openssl x509 -in "$cert" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r |
    cut -d' ' -f1)
echo "Signed $document into $signature."
echo "Signer pin (for WAYFARER_DOCUMENT_SIGNERS): $pin"
