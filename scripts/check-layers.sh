#!/usr/bin/env bash
# Fails on an include that points up the layers of src/, on areas of one layer that include
# each other in a cycle, on an include from one page area into another that the table
# "Includes between page areas" of docs/ARCHITECTURE.md does not list, or on units (a header
# and its source) of the chat core's folders that include each other in a cycle. That guide
# says what each layer may include.
#
#   check-layers.sh [src-dir [guide]]  checks the tree (default: the project's src/ and guide)
#   check-layers.sh --self-test        plants faults in a scratch tree and expects each to fail
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Lowest first: a file may include its own layer and those below it.
layers=(core platform l10n utils services widgets pages app)

# The rows of the guide's table of includes between page areas, as "pages/<from> <header>".
allowed_page_includes() { # <guide>
    awk '
        /^### Includes between page areas/ { inside = 1; next }
        inside && /^#/ { inside = 0 }
        inside && /^\| `pages\// {
            n = split($0, cell, "|")
            from = cell[2]; header = cell[3]
            gsub(/[ `]/, "", from); gsub(/[ `]/, "", header)
            print from, header
        }' "$1"
}

check_tree() { # <src-dir> [guide]: prints every fault, returns 1 when there is one
    local src="$1" guide="${2:-$root/docs/ARCHITECTURE.md}" allowed
    allowed="$(allowed_page_includes "$guide" | tr '\n' ';')"
    (cd "$src" && grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z0-9_]+/' \
        --include='*.h' --include='*.cpp' . || true) |
    awk -v order="${layers[*]}" -v allowed="$allowed" '
        BEGIN {
            n = split(order, names, " "); for (i = 1; i <= n; i++) rank[names[i]] = i
            m = split(allowed, rows, ";"); for (i = 1; i <= m; i++) if (rows[i] != "") listed[rows[i]] = 1
        }
        {
            file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
            line = $0; sub(/^[^:]*:/, "", line); num = line; sub(/:.*/, "", num); sub(/^[0-9]+:/, "", line)
            target = line; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
            split(file, fp, "/"); split(target, tp, "/")
            from = fp[1]; to = tp[1]
            if (!(to in rank)) next            # not a folder of src/ (a library header)
            if (!(from in rank)) next          # main.cpp and files at the top may include all
            if (rank[to] > rank[from]) {
                printf "%s:%s: layer %s includes %s (\"%s\")\n", file, num, from, to, target
                bad = 1
            }
            # Areas of one layer: <layer>/<area>/...
            if (from == "pages" && to == "pages" && fp[3] != "" && tp[3] != "" && fp[2] != tp[2] &&
                !(("pages/" fp[2] " " target) in listed)) {
                printf "%s:%s: page area %s includes %s (\"%s\"), which the guide does not list\n", file, num, fp[2], tp[2], target
                bad = 1
            }
            if (from == to && fp[3] != "" && tp[3] != "" && fp[2] != tp[2]) {
                a = from "/" fp[2]; b = to "/" tp[2]
                if (!((a, b) in edge)) { edge[a, b] = file ":" num; nodes[a]; nodes[b] }
            }
        }
        END {
            # Transitive closure over the area graph; an area that reaches itself is a cycle.
            for (k in nodes) for (i in nodes) if ((i, k) in reach || (i, k) in edge)
                for (j in nodes) if ((k, j) in reach || (k, j) in edge) reach[i, j] = 1
            for (i in nodes) for (j in nodes) if (i < j && (i, j) in edge && ((j, i) in edge || (j, i) in reach)) {
                printf "%s: areas %s and %s include each other\n", edge[i, j], i, j
                bad = 1
            }
            for (i in nodes) for (j in nodes) if (i < j && (j, i) in edge && (i, j) in reach && !((i, j) in edge)) {
                printf "%s: areas %s and %s include each other\n", edge[j, i], j, i
                bad = 1
            }
            exit bad
        }'
}

# Folders whose units must not include each other in a cycle (each folder on its own).
unit_folders=(services/chat)

check_units() { # <src-dir>: prints every unit-level cycle inside the folders above
    local src="$1" folder
    local status=0
    for folder in "${unit_folders[@]}"; do
        [ -d "$src/$folder" ] || continue
        while IFS= read -r dir; do
            (cd "$src" && grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"'"$dir"'/[A-Za-z0-9_]+\.h"' \
                "$dir"/*.h "$dir"/*.cpp 2>/dev/null || true) |
            awk -v dir="$dir" '
                {
                    file = $0; sub(/:.*/, "", file); unit = file; sub(/.*\//, "", unit); sub(/\.(h|cpp)$/, "", unit)
                    target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target); sub(/.*\//, "", target)
                    sub(/\.h$/, "", target)
                    if (unit == target) next
                    if (!((unit, target) in edge)) { edge[unit, target] = 1; nodes[unit]; nodes[target] }
                }
                END {
                    for (k in nodes) for (i in nodes) if ((i, k) in reach || (i, k) in edge)
                        for (j in nodes) if ((k, j) in reach || (k, j) in edge) reach[i, j] = 1
                    for (i in nodes) if ((i, i) in reach) {
                        printf "%s: unit %s includes itself through a cycle of units\n", dir, i
                        bad = 1
                    }
                    exit bad
                }' || status=1
        done < <(cd "$src" && find "$folder" -type d | sort)
    done
    return $status
}

self_test() {
    local scratch status=0
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' RETURN
    # The scratch guide lists one include between page areas.
    printf '### Includes between page areas\n\n| from | header | why |\n|---|---|---|\n| `pages/x` | `pages/y/Listed.h` | a test |\n\n## Next\n' \
        > "$scratch/guide.md"
    plant() { # <name> <file> <include>: a one-fault tree that must fail
        rm -rf "$scratch/src"; mkdir -p "$scratch/src/services/a" "$scratch/src/utils/b" "$scratch/src/pages/x" "$scratch/src/pages/y"
        printf '#pragma once\n' > "$scratch/src/services/a/A.h"
        mkdir -p "$(dirname "$scratch/src/$2")"
        printf '#include "%s"\n' "$3" >> "$scratch/src/$2"
        if check_tree "$scratch/src" "$scratch/guide.md" > /dev/null; then
            echo "self-test: the planted fault '$1' was not found"; status=1
        fi
    }
    plant "page in a service" services/a/A.cpp "pages/x/X.h"
    plant "widget in utils" utils/b/B.cpp "widgets/toast/ToastUtils.h"
    plant "service in core" core/C.h "services/a/A.h"
    plant "page area the guide does not list" pages/x/X.cpp "pages/y/Other.h"
    plant "listed header from another area" pages/z/Z.cpp "pages/y/Listed.h"
    # Two page areas that include each other.
    rm -rf "$scratch/src"; mkdir -p "$scratch/src/pages/x" "$scratch/src/pages/y"
    printf '#include "pages/y/Y.h"\n' > "$scratch/src/pages/x/X.h"
    printf '#include "pages/x/X.h"\n' > "$scratch/src/pages/y/Y.h"
    if check_tree "$scratch/src" "$scratch/guide.md" > /dev/null; then echo "self-test: the planted cycle was not found"; status=1; fi
    # A sound tree passes.
    rm -rf "$scratch/src"; mkdir -p "$scratch/src/pages/x" "$scratch/src/services/a"
    printf '#include "services/a/A.h"\n#include "core/Json.h"\n#include "pages/y/Listed.h"\n' > "$scratch/src/pages/x/X.cpp"
    if ! check_tree "$scratch/src" "$scratch/guide.md" > /dev/null; then echo "self-test: a sound tree was refused"; status=1; fi
    # Two units of the chat core that include each other.
    rm -rf "$scratch/src"; mkdir -p "$scratch/src/services/chat"
    printf '#include "services/chat/B.h"\n' > "$scratch/src/services/chat/A.cpp"
    printf '#include "services/chat/A.h"\n' > "$scratch/src/services/chat/B.cpp"
    if check_units "$scratch/src" > /dev/null; then echo "self-test: the planted unit cycle was not found"; status=1; fi
    printf '#pragma once\n' > "$scratch/src/services/chat/B.cpp"
    if ! check_units "$scratch/src" > /dev/null; then echo "self-test: a unit tree without cycle was refused"; status=1; fi
    return $status
}

if [ "${1:-}" = "--self-test" ]; then
    self_test && echo "check-layers self-test passed"
    exit
fi
self_test > /dev/null || { self_test; exit 1; }
tree_ok=1
check_tree "${1:-$root/src}" "${2:-$root/docs/ARCHITECTURE.md}" || tree_ok=0
check_units "${1:-$root/src}" || tree_ok=0
if [ "$tree_ok" = 1 ]; then
    echo "Layers: no include points up, no areas include each other, page areas include only what the guide lists, no units of the chat core in a cycle"
else
    echo "Layers: the includes above break the rules of docs/ARCHITECTURE.md"
    exit 1
fi
