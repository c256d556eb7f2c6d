#!/usr/bin/env bash
# Installs a board build as a root file system build does (DESTDIR, prefix
# /usr) and checks what lands there: every program and library that was built
# is installed, is an ARM ELF file and carries no RPATH into this machine's
# build tree; kmx.h comes with libKMX.so; nothing of the tests, of GoogleTest
# or of the host MI_AO stand-in (the board has its own libmi_ao) is
# installed; a BusyBox init script names /usr/bin/KMXService; the example
# builds against the stage; no glibc function newer than the board's.
#   board_install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
problems=0
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 ||
    { cat "$stage.log" >&2; rm -f "$stage.log"; echo "board install: cmake --install failed" >&2; exit 1; }
rm -f "$stage.log"
expect() { [ -e "$stage/$1" ] || { echo "board install: $1 is missing" >&2; problems=1; }; }
[ ! -e "$build/service/KMXService" ] || expect usr/bin/KMXService
[ ! -e "$build/tool/KMXTool" ] || expect usr/bin/KMXTool
if compgen -G "$build/libkmx/libKMX.so*" >/dev/null; then expect usr/lib/libKMX.so; expect usr/include/kmx.h; fi
while IFS= read -r f; do
    case "$f" in
    usr/bin/KMXService | usr/bin/KMXTool | usr/lib/libKMX.so* | usr/include/kmx.h) ;;
    usr/lib/pkgconfig/kmx.pc | usr/lib/cmake/KMX/KMX*.cmake) ;;
    usr/share/man/man1/KMXTool.1 | usr/share/man/man8/KMXService.8) ;;
    etc/init.d/S60kmxservice)
        grep -qx 'DAEMON=/usr/bin/KMXService' "$stage/$f" ||
            { echo "board install: $f has $(grep '^DAEMON=' "$stage/$f")" >&2; problems=1; } ;;
    *) echo "board install: unexpected file $f" >&2; problems=1 ;;
    esac
    if [ -f "$stage/$f" ] && [ ! -L "$stage/$f" ] && [ "$(head -c4 "$stage/$f")" = $'\x7fELF' ]; then
        readelf -h "$stage/$f" | grep -q 'Machine: *ARM$' ||
            { echo "board install: $f is not an ARM binary" >&2; problems=1; }
        ! readelf -d "$stage/$f" | grep -qE '\((RPATH|RUNPATH)\)' ||
            { echo "board install: $f has an RPATH" >&2; problems=1; }
    fi
done < <(cd "$stage" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
# A client cross compiled against the staged files alone, through
# pkg-config with the stage as its sysroot, as Buildroot and Yocto do.
if [ -e "$stage/usr/lib/pkgconfig/kmx.pc" ]; then
        if flags=$(PKG_CONFIG_SYSROOT_DIR=$stage \
            PKG_CONFIG_LIBDIR=$stage/usr/lib/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig \
            pkg-config --cflags --libs kmx); then
        grep -q -- "-I$stage/usr/include" <<<"$flags" && grep -q -- "-L$stage/usr/lib" <<<"$flags" ||
            { echo "board install: pkg-config's flags miss the sysroot: $flags" >&2; problems=1; }
        # shellcheck disable=SC2086
        arm-linux-gnueabihf-gcc -std=c99 -Wall -Werror -o "$stage/kmx_tone" "$source/examples/tone.c" $flags -pthread -lm ||
            { echo "board install: examples/tone.c does not build from the stage" >&2; problems=1; }
        rm -f "$stage/kmx_tone"
    else
        echo "board install: pkg-config cannot read the staged kmx.pc" >&2; problems=1
    fi
fi
echo "board install: installed for the board (DESTDIR, prefix /usr):"
(cd "$stage" && find . \( -type f -o -type l \) -printf '  /%P\n' | sort)
elves=()
while IFS= read -r f; do elves+=("$f"); done < <(find "$stage" -type f \( -path '*/bin/*' -o -name '*.so*' \) | sort)
if [ ${#elves[@]} -gt 0 ]; then
    echo "board install: sizes of the ARM binaries (bytes; file size, then sections):"
    for f in "${elves[@]}"; do printf '  %-28s %8d\n' "${f#"$stage"}" "$(stat -c %s "$f")"; done
    arm-linux-gnueabihf-size "${elves[@]}" | sed "s|$stage||; s|^|  |"
    echo "board install: stripped (cmake --install --strip):"
    for f in "${elves[@]}"; do
        arm-linux-gnueabihf-strip -o "$stage/stripped" "$f"
        printf '  %-28s %8d\n' "${f#"$stage"}" "$(stat -c %s "$stage/stripped")"
    done
    rm -f "$stage/stripped"
    echo "board install: C library versions the board must provide: $(arm-linux-gnueabihf-objdump -T "${elves[@]}" |
        grep -oE '\((GLIBC|GLIBCXX|CXXABI)_[0-9.]+\)' | tr -d '()' | sort -u -V |
        awk -F_ '{max[$1]=$0} END {for (k in max) printf "%s ", max[k]}')"
    sh "$source/tests/packaging/glibc_floor_test.sh" "${elves[@]}" || problems=1
fi
rm -rf "$stage"
exit $problems
