#!/usr/bin/env bash
# Installs every Debian package Lexivore needs to build, run and test.
# Only what is missing is installed, so a second run costs about a second.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkgconf gettext
  # frame
  libspdlog-dev libfmt-dev libpcre2-dev libboost-dev libboost-stacktrace-dev libicu-dev
  libglib2.0-dev libcli11-dev nlohmann-json3-dev libmsgpack-cxx-dev libcurl4-openssl-dev
  libssl-dev libcpp-httplib-dev liburiparser-dev iso-codes
  # sounds and icons: SDL2 audio, sounds made with sox, icons rendered from Adwaita; the HTML
  # user guide made with pandoc
  libsdl2-dev sox librsvg2-bin adwaita-icon-theme pandoc
  # speech: name-based UUIDs of voice profile files; eSpeak NG linked, its program the peer of
  # the speech benchmark
  uuid-dev libespeak-ng-dev espeak-ng
  # speech: the OneCore bridge on speech-dispatcher, and a private server for its tests
  speech-dispatcher speech-dispatcher-espeak-ng speech-dispatcher-audio-plugins
  # global media keys on X11 (XRecord), pressed in tests with xdotool
  libxtst-dev xdotool
  # documents
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libharfbuzz-dev
  libfreetype-dev libjpeg-dev zlib1g-dev libpoppler-cpp-dev libxml2-dev libzip-dev
  libmobi-dev libarchive-dev libmd4c-dev libmd4c-html0-dev libcld2-dev libsqlite3-dev libgsf-1-dev antiword
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  librust-blake3-dev b3sum
  # reader
  libsqlitecpp-dev
  # annotations: the HTML export's copy script, inlined; the sqlite3 shell as a benchmark floor
  node-clipboard sqlite3
  # gui
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libgtk-3-dev libatspi2.0-dev libspeechd-dev fonts-opendyslexic
  # OCR: Tesseract from Debian with its English and orientation models
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-osd
  # the credential store of the OCR secrets
  libsecret-1-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus at-spi2-core python3-pyatspi
  fonts-dejavu-core locales qpdf zip mupdf-tools poppler-utils hyperfine
  python3-msoffcrypto-tool orca
  tesseract-ocr-ara tesseract-ocr-chi-sim tesseract-ocr-chi-tra
  # cloud OCR and downloads: test certificates, and bsdtar as the extraction benchmark's peer
  openssl libarchive-tools
  # the web viewer's end-to-end test
  chromium
  # file associations on the desktop
  desktop-file-utils xdg-utils shared-mime-info
  # fuzzing: clang with libFuzzer and its sanitizers
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
