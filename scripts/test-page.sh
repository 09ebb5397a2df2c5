#!/usr/bin/env bash
# The page tests: the assistant's page in Debian's Chromium, driven by
# playwright-core (tests/page), and the page's script and style sheet checked
# against IE 7-11 by ESLint and stylelint (tests/page/lint.test.mjs). Installs
# what they need when it is missing (Chromium and the CJK font from Debian,
# the npm packages with `npm ci`), then runs them twice: as they are, and
# once more with every ECMAScript 5 and later built-in taken away from the
# page (WAYFARER_PAGE_ES3=1), through every state again; the linters and the
# screenshots (whose states the layout tests go through too) run once.
# Writes a JUnit report for each run: REPORT.xml and REPORT-es3.xml beside it.
# Usage: scripts/test-page.sh REPORT.xml
set -euo pipefail
report=${1:?usage: scripts/test-page.sh REPORT.xml}
mkdir -p "$(dirname "$report")"
report=$(cd "$(dirname "$report")" && pwd)/$(basename "$report")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
missing=()
[ -x /usr/bin/chromium ] || missing+=(chromium)
if [ "$(dpkg-query -W -f='${db:Status-Status}' fonts-wqy-microhei 2>/dev/null)" != "installed" ]; then
    missing+=(fonts-wqy-microhei) # Chinese text in the screenshots
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "test-page: installing ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# node_modules is rebuilt whenever the manifest or the lock file changed.
modules=tests/page/node_modules
stamp="$modules/.installed-from"
want=$(cat tests/page/package.json tests/page/package-lock.json | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "test-page: npm ci"
    (cd tests/page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$stamp"
fi

run() {  # run REPORT FILES...: one pass of the suite
    local out=$1
    shift
    node --test \
        --test-reporter=spec --test-reporter-destination=stdout \
        --test-reporter=junit --test-reporter-destination="$out" \
        "$@"
}

status=0
run "$report" tests/page/*.test.mjs || status=1
es3_files=()
for f in tests/page/*.test.mjs; do
    case $f in
        tests/page/lint.test.mjs | tests/page/screenshots.test.mjs) ;;
        *) es3_files+=("$f") ;;
    esac
done
echo "test-page: once more, with the built-ins of ES5 and later taken away from the page"
WAYFARER_PAGE_ES3=1 run "${report%.xml}-es3.xml" "${es3_files[@]}" || status=1
exit $status
