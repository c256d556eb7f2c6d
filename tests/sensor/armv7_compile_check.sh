#!/usr/bin/env bash
# Compiles the module's sources with the board's compiler, so that the
# record layout checks, which only apply where pointers have 32 bits, run.
#   armv7_compile_check.sh SENSOR_DIR SHIM_DIR WORK_DIR
# Exit 77 (skipped) when arm-linux-gnueabihf-gcc is missing.
set -euo pipefail
sensor_dir=$1
shim_dir=$2
work_dir=$3
cc=arm-linux-gnueabihf-gcc
if ! command -v "$cc" >/dev/null; then
    echo "armv7_compile_check: $cc is not installed (scripts/setup kernel)"
    exit 77
fi
mkdir -p "$work_dir"
# The board's core (ARMv7-A, Thumb-2, hard float), its Linux 4.9's C dialect
# and default warnings (gnu89, no declarations after statements, implicit
# declarations are errors), and what W=1 adds, as errors.
kernel_49_warnings=(-Wall -Wundef -Wstrict-prototypes -Wno-trigraphs -Werror=implicit-function-declaration
                    -Wno-format-security -Wdeclaration-after-statement -Wno-pointer-sign)
w1_warnings=(-Wextra -Wno-unused-parameter -Wno-sign-compare -Wmissing-declarations -Wmissing-prototypes
             -Wold-style-definition -Wmissing-include-dirs -Wunused-but-set-variable -Wunused-const-variable)
for src in "$sensor_dir"/*.c; do
    "$cc" -march=armv7-a+fp -mthumb -mfloat-abi=hard -std=gnu89 -O2 \
        "${kernel_49_warnings[@]}" "${w1_warnings[@]}" -Werror \
        -I"$shim_dir" -I"$sensor_dir" -c "$src" -o "$work_dir/$(basename "$src" .c).o"
done
echo "armv7_compile_check: $(ls "$sensor_dir"/*.c | wc -l) sources compiled for armv7 with the layout checks"
