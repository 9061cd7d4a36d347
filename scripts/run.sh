#!/usr/bin/env bash
# Starts a program on the simulated card.
set -euo pipefail
exec "$@"
