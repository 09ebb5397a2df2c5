#!/usr/bin/env bash
# The bank's command, scripts/sign-document.sh, with the test build's keys:
# what it signs verifies against the document and carries no signed
# attributes, it prints the pin the build pinned, it refuses what is not a
# configuration document, and a failure leaves any earlier signature as it
# was and nothing half-written.
#   sign_document_test.sh SCRIPT KEYS_DIR DOCUMENT_PIN WORK_DIR
set -u
script=$1 keys=$2 pin=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sign() { bash "$script" "$@" >"$work/out" 2>"$work/err"; }
leftovers() { find "$work" -name '.*.p7s.*' | grep -q .; }
document="$work/item.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<checkitems>\n  <item name="x" type="other"/>\r\n</checkitems>' >"$document"
with_document_key=(--key "$keys/document.key" --cert "$keys/document.pem")

# Signed beside the document, the pin printed, no attributes signed.
if sign "${with_document_key[@]}" "$document"; then
    openssl cms -verify -binary -inform DER -in "$document.p7s" -content "$document" -CAfile "$keys/ca.pem" \
        -purpose any -out /dev/null 2>"$work/verify.err" || fail "the signature does not verify: $(cat "$work/verify.err")"
    openssl cms -cmsout -print -inform DER -in "$document.p7s" | grep -A1 '^ *signedAttrs:' | grep -q '<ABSENT>' ||
        fail "the signature carries signed attributes"
    grep -qx "Signer pin (for WAYFARER_DOCUMENT_SIGNERS): $pin" "$work/out" ||
        fail "the pin printed is not the build's: $(cat "$work/out")"
else
    fail "a configuration document was not signed: $(cat "$work/err")"
fi
leftovers && fail "a temporary file was left behind"

# Given a name for the signature.
sign "${with_document_key[@]}" "$document" "$work/named.sig" && [ -s "$work/named.sig" ] ||
    fail "no signature at the name given: $(cat "$work/err")"

# Refused with 3, and no signature written, when not the configuration
# document.
# name | content
refused=(
    "another root|<config type=\"registry\"/>"
    "not well-formed|<checkitems><item></checkitems>"
    "empty|"
    "a root of another namespace|<x:checkitems xmlns:x=\"urn:other\"/>"
    "text|checkitems"
)
for case in "${refused[@]}"; do
    IFS='|' read -r name content <<<"$case"
    printf '%s' "$content" >"$work/refused.xml"
    rm -f "$work/refused.xml.p7s"
    sign "${with_document_key[@]}" "$work/refused.xml"
    status=$?
    [ $status -eq 3 ] || fail "$name: exit $status, not 3"
    [ -e "$work/refused.xml.p7s" ] && fail "$name: a signature was written"
done

# A key that is not the certificate's: exit 1, the earlier signature kept.
cp "$document.p7s" "$work/before.p7s"
sign --key "$keys/other.key" --cert "$keys/document.pem" "$document"
status=$?
[ $status -eq 1 ] || fail "a key that is not the certificate's: exit $status, not 1"
cmp -s "$document.p7s" "$work/before.p7s" || fail "a failed signing changed the earlier signature"
leftovers && fail "a failed signing left a temporary file"

# Usage errors: 2.
sign --key "$keys/document.key" "$document"
[ $? -eq 2 ] || fail "no certificate given: not a usage error"
sign "${with_document_key[@]}" "$document" "$document"
[ $? -eq 2 ] || fail "the signature named as the document: not a usage error"
cmp -s "$document" <(printf '<?xml version="1.0" encoding="utf-8"?>\r\n<checkitems>\n  <item name="x" type="other"/>\r\n</checkitems>') ||
    fail "the document was overwritten"

[ $failures -eq 0 ] && echo "sign-document.sh: all cases passed"
[ $failures -eq 0 ]
