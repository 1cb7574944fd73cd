#!/usr/bin/env bash
# Checks a built Debian package of the plug-in with lintian: no errors, and no warning but the
# accepted ones. Usage: scripts/lint-package.sh PACKAGE.deb
set -euo pipefail

deb=$1
package=tovi-dororuv-devoz

# lintian warnings accepted, each for its reason:
#   no-manual-page [usr/bin/tovi-dororuv-devoz]: the standalone application is started from
#   its desktop entry and has no command line to document; tovi-render has its page.
accepted_warnings=(
    "no-manual-page [usr/bin/tovi-dororuv-devoz]"
)

report=$(mktemp)
trap 'rm -f "$report"' EXIT

fail() {
    echo "lintian check FAILED for $(basename "$deb"): $*" >&2
    exit 1
}

# lintian exits non-zero on error tags and when it cannot check the package at all; warnings
# leave it at zero and are judged below.
lintian_status=0
lintian --tag-display-limit 0 "$deb" > "$report" 2>&1 || lintian_status=$?
cat "$report"
[ "$lintian_status" -eq 0 ] || fail "lintian exits with $lintian_status"
grep -q "^E: " "$report" && fail "lintian reports errors"
while IFS= read -r line; do
    tag=${line#W: $package: }
    accepted=no
    for known in "${accepted_warnings[@]}"; do
        [ "$tag" = "$known" ] && accepted=yes
    done
    [ "$accepted" = yes ] || fail "lintian warning not accepted: $tag"
done < <(grep "^W: " "$report" || true)
echo "lintian: $(basename "$deb") has no errors and no warning but the accepted ones"
