# Sourced by the test and benchmark scripts: the name Wine gives a file of the build tree
# (drive Z: is the host's root).
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
