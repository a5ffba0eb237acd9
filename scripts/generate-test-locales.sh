#!/usr/bin/env bash
# Generates the system locales the tests switch to (the C library knows only C and C.UTF-8 on a
# fresh machine). Only missing ones are built, so a second run costs nothing.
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
    "${SUDO[@]}" localedef -i "$l" -c -f UTF-8 -A /usr/share/locale/locale.alias "$l.UTF-8"
  fi
done
