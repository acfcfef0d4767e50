#!/usr/bin/env bash
# The browser tests' pages: build/web/ as the web preset makes it, configured afresh (which is
# quick) and brought up to date. Usage: build_web_folder.sh SOURCE_DIR
set -euo pipefail
cd "$1"
cmake --preset web
cmake --build --preset web
