#!/bin/sh
# Fails when the folders of src/ include each other in a circle (a -> b -> ... -> a).
# An include of the display port ui/ui.h is allowed from every folder and not counted.
set -eu
cd "$(dirname "$0")/.."
edges=$(for file in src/*/*.cc src/*/*.h; do
  from=${file#src/}; from=${from%%/*}
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/\([^"]*\)".*/\1 \1\/\2/p' "$file" |
  while read -r to header; do
    [ "$to" = "$from" ] && continue
    [ "$header" = "ui/ui.h" ] && continue
    [ -d "src/$to" ] || continue
    printf '%s %s %s\n' "$from" "$to" "$file"
  done
done)
printf '%s\n' "$edges" | awk '
  NF == 3 {
    if (!(($1, $2) in via)) via[$1, $2] = $3
    reach[$1, $2] = 1; node[$1] = 1; node[$2] = 1
  }
  END {
    for (k in node) for (i in node) if ((i, k) in reach) for (j in node) if ((k, j) in reach) reach[i, j] = 1
    bad = 0
    for (i in node) if ((i, i) in reach) {
      bad = 1; line = "layers: " i " is in a circle:"
      for (j in node) if (j != i && (i, j) in reach && (j, i) in reach) line = line " " j
      print line
    }
    for (i in node) for (j in node) if (i < j && (i, j) in via && (j, i) in via)
      printf "layers: %s <-> %s (%s; %s)\n", i, j, via[i, j], via[j, i]
    if (!bad) print "layers: no circles among the folders of src/"
    exit bad
  }'
