#!/usr/bin/env bash
# Fails on an include that points up the layers of src/, on areas of one layer that include
# each other in a cycle, on an include from one page area into another that the table
# "Includes between page areas" of docs/ARCHITECTURE.md does not list, on units (a header and
# its source) of one folder that include each other in a cycle the table "Deliberate cycles of
# units" does not list, and on a widget module (a Qt Widgets header, a link to Qt6::*Widgets)
# below widgets/. That guide says what each layer may include.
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

# The rows of the guide's table of deliberate cycles of units, as "<folder> <unit>,<unit>,..."
# with the units in sorted order.
allowed_unit_cycles() { # <guide>
    awk '
        /^### Deliberate cycles of units/ { inside = 1; next }
        inside && /^#/ { inside = 0 }
        inside && /^\| `[a-z]/ {
            split($0, cell, "|")
            folder = cell[2]; gsub(/[ `]/, "", folder)
            units = cell[3]; gsub(/[ `]/, "", units)
            n = split(units, u, ",")
            for (i = 2; i <= n; i++) for (j = i; j > 1 && u[j - 1] > u[j]; j--) { t = u[j]; u[j] = u[j - 1]; u[j - 1] = t }
            line = folder " " u[1]; for (i = 2; i <= n; i++) line = line "," u[i]
            print line
        }' "$1"
}

# Units (a header and its source) of one folder must not include each other in a cycle, in
# every folder of src/, unless the guide lists the cycle. An include of a sibling counts
# whether it is spelled with the folder ("services/x/Y.h") or by bare name ("Y.h").
check_units() { # <src-dir> [guide]: prints every unit-level cycle, returns 1 when there is one
    local src="$1" guide="${2:-$root/docs/ARCHITECTURE.md}" allowed folders=() folder
    allowed="$(allowed_unit_cycles "$guide" | tr '\n' ';')"
    for folder in "${layers[@]}"; do [ -d "$src/$folder" ] && folders+=("$folder"); done
    [ ${#folders[@]} -gt 0 ] || return 0
    (cd "$src" && grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z0-9_/]+/)?[A-Za-z0-9_]+\.h"' \
        --include='*.h' --include='*.cpp' "${folders[@]}" || true) |
    awk -v allowed="$allowed" '
        BEGIN { m = split(allowed, rows, ";"); for (i = 1; i <= m; i++) if (rows[i] != "") listed[rows[i]] = 1 }
        function node(d, u) {
            if (!((d, u) in index_of)) { index_of[d, u] = ++count[d]; name[d, count[d]] = u }
            return index_of[d, u]
        }
        {
            file = $0; sub(/:.*/, "", file)
            dir = file; sub(/\/[^\/]*$/, "", dir)
            unit = file; sub(/.*\//, "", unit); sub(/\.(h|cpp)$/, "", unit)
            target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
            tdir = dir
            if (index(target, "/")) { tdir = target; sub(/\/[^\/]*$/, "", tdir) }
            if (tdir != dir) next
            sub(/.*\//, "", target); sub(/\.h$/, "", target)
            if (unit == target) next
            edge[dir, node(dir, unit), node(dir, target)] = 1
        }
        END {
            for (d in count) {
                n = count[d]; split("", r); split("", done)
                for (i = 1; i <= n; i++) for (j = 1; j <= n; j++) if ((d, i, j) in edge) r[i, j] = 1
                # Transitive closure; a unit that reaches itself is in a cycle with those it
                # reaches and that reach it.
                for (k = 1; k <= n; k++) for (i = 1; i <= n; i++) if ((i, k) in r)
                    for (j = 1; j <= n; j++) if ((k, j) in r) r[i, j] = 1
                for (i = 1; i <= n; i++) {
                    if (!((i, i) in r) || (i in done)) continue
                    c = 0
                    for (j = 1; j <= n; j++) if ((i, j) in r && (j, i) in r) { done[j] = 1; member[++c] = name[d, j] }
                    for (a = 2; a <= c; a++) for (b = a; b > 1 && member[b - 1] > member[b]; b--) {
                        t = member[b]; member[b] = member[b - 1]; member[b - 1] = t
                    }
                    units = member[1]; for (a = 2; a <= c; a++) units = units "," member[a]
                    if ((d " " units) in listed) { used[d " " units] = 1; continue }
                    printf "%s: units %s include each other in a cycle\n", d, units
                    bad = 1
                }
            }
            for (row in listed) if (!(row in used)) {
                printf "docs/ARCHITECTURE.md: the deliberate cycle %s is not in the tree (any more); drop its row\n", row
                bad = 1
            }
            exit bad
        }'
}

# Names of the Qt headers of widget modules (<QWidget>, <QtWidgets/QDialog>, ...), one a line:
# those of the installed Qt, and always the common ones (a Qt without one of the widget
# modules, such as the web view's, still knows its headers).
widget_headers() {
    local include="" module
    include="$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)"
    if [ -n "$include" ] && [ -d "$include/QtWidgets" ]; then
        for module in "$include"/Qt*Widgets; do ls "$module" | grep -v '\.h$'; done
    fi
    printf '%s\n' QWidget QApplication QDialog QMainWindow QLabel QPushButton QToolButton QLineEdit QTextEdit \
        QBoxLayout QVBoxLayout QHBoxLayout QGridLayout QFormLayout QStackedWidget QScrollArea QMessageBox \
        QMenu QComboBox QCheckBox QFrame QListWidget QTabBar QSlider QSpinBox QStyle QFileDialog QWebEngineView
}

# No library below widgets/ links a widget module, and no source there includes one of its
# headers: the layers below widgets/ work without a window.
check_widgets() { # <src-dir>: prints every fault, returns 1 when there is one
    local src="$1" folders=() folder status=0 names
    for folder in core platform l10n utils services; do [ -d "$src/$folder" ] && folders+=("$folder"); done
    [ ${#folders[@]} -gt 0 ] || return 0
    (cd "$src" && grep -rnoE 'Qt6::[A-Za-z]*Widgets' --include=CMakeLists.txt "${folders[@]}" || true) |
        awk -F: '{ printf "%s:%s: a library below widgets/ links %s::%s\n", $1, $2, $3, $5; bad = 1 } END { exit bad }' ||
        status=1
    names="$(widget_headers | tr '\n' ' ')"
    (cd "$src" && grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' --include='*.h' --include='*.cpp' \
        "${folders[@]}" || true) |
    awk -v names="$names" '
        BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) widget[list[i]] = 1 }
        {
            header = $0; sub(/^[^<]*</, "", header); sub(/>.*/, "", header)
            module = header; sub(/\/.*/, "", module)
            base = header; sub(/.*\//, "", base); sub(/\.h$/, "", base)
            if (module ~ /^Qt[A-Za-z]*Widgets$/ || (!index(header, "/") && base in widget)) {
                file = $0; sub(/:[0-9]+:.*/, "", file); num = $0; sub(/^[^:]*:/, "", num); sub(/:.*/, "", num)
                printf "%s:%s: a layer below widgets/ includes the widget header <%s>\n", file, num, header
                bad = 1
            }
        }
        END { exit bad }' || status=1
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
    # Units of one folder in a cycle, anywhere in src/; a listed cycle passes, a listed one
    # that is gone fails.
    printf '### Deliberate cycles of units\n\n| folder | units | why |\n|---|---|---|\n| `widgets/w` | `Y`, `X` | a test |\n\n## Next\n' \
        > "$scratch/cycles.md"
    unit_cycle() { # <name> <guide> <expected: pass|fail> <file> <include> ...: pairs of file and include
        local name="$1" guide="$2" expect="$3" result=pass
        shift 3
        rm -rf "$scratch/src"; mkdir -p "$scratch/src/widgets/w"
        printf '#pragma once\n' > "$scratch/src/widgets/w/W.h"
        while [ $# -gt 0 ]; do
            mkdir -p "$(dirname "$scratch/src/$1")"
            printf '#include "%s"\n' "$2" >> "$scratch/src/$1"
            shift 2
        done
        check_units "$scratch/src" "$guide" > /dev/null || result=fail
        if [ "$result" != "$expect" ]; then echo "self-test: unit cycles, '$name': expected $expect, got $result"; status=1; fi
    }
    unit_cycle "two units of the chat core" "$scratch/guide.md" fail \
        services/chat/A.cpp services/chat/B.h services/chat/B.cpp services/chat/A.h
    unit_cycle "three units of a utils folder" "$scratch/guide.md" fail \
        utils/b/A.h utils/b/B.h utils/b/B.cpp utils/b/C.h utils/b/C.cpp utils/b/A.h
    unit_cycle "siblings included by bare name" "$scratch/guide.md" fail \
        services/a/A.cpp B.h services/a/B.cpp services/a/A.h
    unit_cycle "a listed cycle" "$scratch/cycles.md" pass \
        widgets/w/X.cpp widgets/w/Y.h widgets/w/Y.h widgets/w/X.h
    unit_cycle "a listed cycle that took in another unit" "$scratch/cycles.md" fail \
        widgets/w/X.cpp widgets/w/Y.h widgets/w/Y.cpp widgets/w/Z.h widgets/w/Z.h X.h
    unit_cycle "a listed cycle that is gone" "$scratch/cycles.md" fail widgets/w/X.cpp widgets/w/Y.h
    unit_cycle "units of different folders" "$scratch/guide.md" pass \
        services/a/A.cpp services/b/B.h services/b/B.cpp services/a/A.h
    unit_cycle "no cycle" "$scratch/guide.md" pass \
        services/chat/A.cpp services/chat/B.h services/chat/B.cpp B.h pages/p/P.cpp pages/p/Q.h
    # A widget module below widgets/: a header included, a library linked.
    widgets_case() { # <name> <expected: pass|fail> <file> <line>
        local result=pass
        rm -rf "$scratch/src"; mkdir -p "$scratch/src/services/a" "$(dirname "$scratch/src/$3")"
        printf '#include <QObject>\n#include <QScreen>\n' > "$scratch/src/services/a/A.cpp"
        printf '%s\n' "$4" >> "$scratch/src/$3"
        check_widgets "$scratch/src" > /dev/null || result=fail
        if [ "$result" != "$2" ]; then echo "self-test: widget modules, '$1': expected $2, got $result"; status=1; fi
    }
    widgets_case "a widget header in a service" fail services/a/A.cpp '#include <QWidget>'
    widgets_case "a widget header by module in utils" fail utils/b/B.h '#include <QtWidgets/QDialog>'
    widgets_case "a web view header in platform" fail platform/P.cpp '#include <QWebEngineView>'
    widgets_case "Widgets linked by a service" fail services/a/CMakeLists.txt 'kovra_add_library(a PRIVATE Qt6::Widgets)'
    widgets_case "widget headers in widgets/" pass widgets/x/X.cpp '#include <QWidget>'
    widgets_case "Core and Gui headers" pass services/a/B.cpp '#include <QGuiApplication>'
    return $status
}

if [ "${1:-}" = "--self-test" ]; then
    self_test && echo "check-layers self-test passed"
    exit
fi
self_test > /dev/null || { self_test; exit 1; }
tree_ok=1
check_tree "${1:-$root/src}" "${2:-$root/docs/ARCHITECTURE.md}" || tree_ok=0
check_units "${1:-$root/src}" "${2:-$root/docs/ARCHITECTURE.md}" || tree_ok=0
check_widgets "${1:-$root/src}" || tree_ok=0
if [ "$tree_ok" = 1 ]; then
    echo "Layers: no include points up, no areas include each other, page areas include only what the guide lists, no units of a folder in a cycle the guide does not list, no widget module below widgets/"
else
    echo "Layers: the includes above break the rules of docs/ARCHITECTURE.md"
    exit 1
fi
