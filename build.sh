#!/usr/bin/env bash
# Builds the client files and the server: build/zarvo.
set -euo pipefail
cd "$(dirname "$0")"
make deps build
