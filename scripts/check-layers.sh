#!/usr/bin/env bash
# Fails when a file under src/ includes a folder of src/ that scripts/layers.txt does not let its
# own folder reach (directly or through the folders it names). Needs no build: CTest runs it as
# the test include_layers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
table="$root/scripts/layers.txt"
src="$root/src"

declare -A direct
while read -r folder deps; do
    [[ -z "$folder" || "$folder" == \#* ]] && continue
    direct[$folder]="$deps"
done < "$table"

# Every folder a layer may include: itself and, recursively, the ones it names.
reach() {
    local seen=" $1 " queue=("$1") next
    while ((${#queue[@]})); do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        for dep in ${direct[$next]:-}; do
            [[ "$seen" == *" $dep "* ]] && continue
            seen+="$dep "
            queue+=("$dep")
        done
    done
    echo "$seen"
}

status=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    if [[ -z "${direct[$folder]+set}" ]]; then
        echo "src/$folder is not in scripts/layers.txt" >&2
        status=1
        continue
    fi
    allowed=$(reach "$folder")
    while IFS=: read -r file line text; do
        target=${text#*\"}
        target=${target%%/*}
        # Only folders of src/ are layers; generated headers (packaging/, update/ keys) sit beside.
        [[ -d "$src/$target" ]] || continue
        if [[ "$allowed" != *" $target "* ]]; then
            echo "${file#"$root"/}:$line: $folder may not include $target/ (scripts/layers.txt)" >&2
            status=1
        fi
    done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$dir" || true)
done
if ((status == 0)); then echo "include layers: every include under src/ goes down"; fi
exit $status
