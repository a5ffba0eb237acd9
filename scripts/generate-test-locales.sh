#!/usr/bin/env bash
# Generates the system locales the tests switch to (the C library knows only C and C.UTF-8 on a
# fresh machine). Only missing ones are built, so a second run costs nothing. A locale that
# cannot be built is reported and skipped: the tests then take the "not installed" paths.
set -euo pipefail

LOCALES=(en_US fr_FR ar_SA de_DE pt_BR)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
have="$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')"
for l in "${LOCALES[@]}"; do
  want="$(printf '%s.utf8' "$l" | tr '[:upper:]' '[:lower:]')"
  if ! grep -qx "$want" <<<"$have"; then
    echo "Generating locale $l.UTF-8"
    "${SUDO[@]}" localedef -i "$l" -c -f UTF-8 "$l.UTF-8" || echo "Could not generate $l.UTF-8" >&2
  fi
done
