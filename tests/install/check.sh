#!/bin/sh
# Installs a zorv build into a scratch prefix, moves the tree elsewhere (an
# installed tree must not depend on where it was put), and checks that a
# C++ project and a C project of their own build and run against it through
# the CMake package and through pkg-config, the C one with the shared and
# with the static library, and that the programs and man pages are in place.
#
#   check.sh BUILD_DIR [VERSION]
#
# VERSION, when given, is asked of find_package and of pkg-config.
# Exits 0 on success, 77 when cmake or a C++ compiler is missing, 1 otherwise.
set -eu

build=${1:?usage: check.sh BUILD_DIR [VERSION]}
version=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
cache="$build/CMakeCache.txt"

fail() {
  echo "FAIL: $*"
  exit 1
}

# A value of the build's cache, or nothing.
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$cache" 2>/dev/null | head -n 1
}

cmake=$(cached CMAKE_COMMAND)
[ -x "$cmake" ] || cmake=$(command -v cmake || true)
if [ -z "$cmake" ]; then
  echo "SKIP: no cmake"
  exit 77
fi
cc=$(cached CMAKE_C_COMPILER)
[ -x "$cc" ] || cc=$(command -v cc || command -v gcc || true)
if [ -z "$cc" ]; then
  echo "SKIP: no C compiler"
  exit 77
fi
cxx=$(cached CMAKE_CXX_COMPILER)
[ -x "$cxx" ] || cxx=$(command -v c++ || command -v g++ || true)
if [ -z "$cxx" ]; then
  echo "SKIP: no C++ compiler"
  exit 77
fi
generator=$(cached CMAKE_GENERATOR)
make_program=$(cached CMAKE_MAKE_PROGRAM)
libdir=$(cached CMAKE_INSTALL_LIBDIR)
libdir=${libdir:-lib}
# A sanitized library can only be linked into sanitized programs.
extra_flags=
if [ "$(cached ZORV_SANITIZE)" = ON ]; then extra_flags="-fsanitize=address,undefined"; fi

shared=$(cached ZORV_BUILD_SHARED)
static=$(cached ZORV_BUILD_STATIC)
example="$here/../../examples/c_stream.c"

# Configures the outside project into $1, asking for zorv version $2.
configure_consumer() {
  dir=$1
  want=$2
  set -- -S "$here" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$extra_flags" -DZORV_VERSION="$want"
  if [ -n "$generator" ]; then set -- "$@" -G "$generator"; fi
  if [ -n "$make_program" ]; then set -- "$@" -DCMAKE_MAKE_PROGRAM="$make_program"; fi
  "$cmake" "$@" >"$dir.log" 2>&1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
staged="$scratch/staged"
prefix="$scratch/moved/prefix"

echo "== install into $staged, then move it to $prefix"
"$cmake" --install "$build" --prefix "$staged" >"$scratch/install.log" || {
  cat "$scratch/install.log"
  fail "cmake --install"
}
mkdir -p "$scratch/moved"
mv "$staged" "$prefix"

echo "== installed files"
libs=
if [ "$static" = ON ]; then libs="$libdir/libzorv.a $libdir/pkgconfig/zorv-static.pc"; fi
if [ "$shared" = ON ]; then libs="$libs $libdir/libzorv.so"; fi
for f in include/zorv/zorv.h include/zorv/zorv.hpp $libs \
  "$libdir/cmake/zorv/zorvConfig.cmake" "$libdir/cmake/zorv/zorvConfigVersion.cmake" \
  "$libdir/pkgconfig/zorv.pc" share/man/man1/zorv4.1 share/man/man1/zorv4p.1 share/man/man1/zorv.1; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ ! -e "$prefix/include/zorv/observe.h" ] || fail "the programs' own header zorv/observe.h was installed"
for p in zorv4 zorv4p zorv; do
  [ -x "$prefix/bin/$p" ] || fail "not installed as a program: bin/$p"
done

echo "== man pages render without warnings"
if command -v groff >/dev/null 2>&1; then
  for page in zorv4 zorv4p zorv; do
    groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>"$scratch/$page.warn"
    if [ -s "$scratch/$page.warn" ]; then
      cat "$scratch/$page.warn"
      fail "$page.1 does not render cleanly"
    fi
  done
else
  echo "(no groff: rendering not checked)"
fi

echo "== installed programs compress and decode a file"
work="$scratch/run"
mkdir -p "$work"
awk 'BEGIN { for (i = 0; i < 4000; i++) printf "line %d of the link log, all quiet\n", i % 97 }' >"$work/input"
for p in zorv4 zorv4p; do
  (cd "$work" && "$prefix/bin/$p" input "$p.cmp" >/dev/null && "$prefix/bin/$p" -d "$p.cmp" "$p.dec" >/dev/null) ||
    fail "$p exited with an error"
  cmp -s "$work/input" "$work/$p.dec" || fail "$p did not give its input back"
  [ "$(wc -c <"$work/$p.cmp")" -lt "$(wc -c <"$work/input")" ] || fail "$p did not compress"
done
(cd "$work" && "$prefix/bin/zorv" -q input && "$prefix/bin/zorv" -q -d -c input.zrv >zorv.dec) ||
  fail "zorv exited with an error"
cmp -s "$work/input" "$work/zorv.dec" || fail "zorv did not give its input back"

echo "== outside CMake project: find_package(zorv ${version}) and zorv::zorv"
configure_consumer "$scratch/consumer" "$version" || {
  cat "$scratch/consumer.log"
  fail "configuring the outside project"
}
found=$(sed -n 's/^zorv_DIR:[A-Z]*=//p' "$scratch/consumer/CMakeCache.txt")
[ "$found" = "$prefix/$libdir/cmake/zorv" ] || fail "found the package in '$found', not in the installed tree"
"$cmake" --build "$scratch/consumer" >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log"
  fail "building the outside project"
}
"$scratch/consumer/consumer" || fail "the outside project's round trip"

echo "== outside C project: find_package(zorv), zorv::zorv_shared and zorv::zorv_static"
set -- -S "$here/c" -B "$scratch/c_consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$extra_flags" -DZORV_EXAMPLE="$example"
if [ -n "$generator" ]; then set -- "$@" -G "$generator"; fi
if [ -n "$make_program" ]; then set -- "$@" -DCMAKE_MAKE_PROGRAM="$make_program"; fi
"$cmake" "$@" >"$scratch/c_consumer.log" 2>&1 && "$cmake" --build "$scratch/c_consumer" >>"$scratch/c_consumer.log" 2>&1 || {
  cat "$scratch/c_consumer.log"
  fail "building the outside C project"
}
for kind in shared static; do
  if [ "$(eval echo "\$$kind")" = ON ]; then
    "$scratch/c_consumer/c_stream_$kind" || fail "the C project's round trip with the $kind library"
  fi
done

echo "== outside C project: the container library, zorv::zrv_shared and zorv::zrv_static"
[ -f "$prefix/include/zorv/zrv.h" ] || fail "not installed: include/zorv/zrv.h"
set -- -S "$here/zrv" -B "$scratch/zrv_consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$extra_flags"
if [ -n "$generator" ]; then set -- "$@" -G "$generator"; fi
if [ -n "$make_program" ]; then set -- "$@" -DCMAKE_MAKE_PROGRAM="$make_program"; fi
"$cmake" "$@" >"$scratch/zrv_consumer.log" 2>&1 && "$cmake" --build "$scratch/zrv_consumer" >>"$scratch/zrv_consumer.log" 2>&1 || {
  cat "$scratch/zrv_consumer.log"
  fail "building the outside container project"
}
for kind in shared static; do
  if [ "$(eval echo "\$$kind")" = ON ]; then
    "$scratch/zrv_consumer/zrv_round_trip_$kind" || fail "the container project's round trip with the $kind library"
  fi
done

if [ -n "$version" ]; then
  echo "== the version file turns down the next major version"
  next_major=$((${version%%.*} + 1))
  if configure_consumer "$scratch/consumer-next" "$next_major"; then
    fail "find_package(zorv $next_major) accepted version $version"
  fi
  grep -q "zorvConfig.cmake, version: $version" "$scratch/consumer-next.log" ||
    fail "find_package(zorv $next_major) failed for another reason than the version"
fi

echo "== pkg-config"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
export PKG_CONFIG_PATH
command -v pkg-config >/dev/null 2>&1 || fail "no pkg-config"
flags=$(pkg-config --cflags --libs zorv) || fail "pkg-config --cflags --libs zorv"
echo "pkg-config --cflags --libs zorv: $flags"
pc_prefix=$(cd "$(pkg-config --variable=prefix zorv)" && pwd -P)
[ "$pc_prefix" = "$(cd "$prefix" && pwd -P)" ] || fail "zorv.pc points at $pc_prefix"
if [ -n "$version" ]; then
  [ "$(pkg-config --modversion zorv)" = "$version" ] || fail "zorv.pc gives version $(pkg-config --modversion zorv)"
fi
# The shared library, when installed, is found at run time through the rpath.
rpath="-Wl,-rpath,$(pkg-config --variable=libdir zorv)"
# shellcheck disable=SC2086 # the flags are meant to split into words
"$cxx" -std=c++20 $extra_flags "$here/consumer.cpp" $flags "$rpath" -o "$scratch/pc_consumer" ||
  fail "compiling with the pkg-config flags"
"$scratch/pc_consumer" || fail "the pkg-config build's round trip"
c_flags="-std=c99 -pedantic -Wall -Wextra -Werror $extra_flags"
# shellcheck disable=SC2086
"$cc" $c_flags "$example" $flags "$rpath" -o "$scratch/pc_c_stream" || fail "compiling the C example with zorv.pc"
"$scratch/pc_c_stream" || fail "the C example built with zorv.pc"
if [ "$shared" = ON ]; then
  ldd "$scratch/pc_c_stream" | grep -q "libzorv.so.${version%%.*} => $(pkg-config --variable=libdir zorv)" ||
    fail "the C example built with zorv.pc does not load the installed shared library"
fi
if [ "$static" = ON ]; then
  static_flags=$(pkg-config --cflags --libs zorv-static) || fail "pkg-config --cflags --libs zorv-static"
  # shellcheck disable=SC2086
  "$cc" $c_flags "$example" $static_flags -o "$scratch/pc_c_stream_static" ||
    fail "compiling the C example with zorv-static.pc"
  ! ldd "$scratch/pc_c_stream_static" | grep -q libzorv || fail "zorv-static.pc linked the shared library"
  "$scratch/pc_c_stream_static" || fail "the C example built with zorv-static.pc"
fi

zrv_flags=$(pkg-config --cflags --libs zorv-zrv) || fail "pkg-config --cflags --libs zorv-zrv"
# shellcheck disable=SC2086
"$cc" $c_flags "$here/zrv_consumer.c" $zrv_flags "$rpath" -o "$scratch/pc_zrv" || fail "compiling the container consumer with zorv-zrv.pc"
"$scratch/pc_zrv" || fail "the container consumer built with zorv-zrv.pc"
if [ "$static" = ON ]; then
  zrv_static_flags=$(pkg-config --cflags --libs zorv-zrv-static) || fail "pkg-config --cflags --libs zorv-zrv-static"
  # shellcheck disable=SC2086
  "$cc" $c_flags "$here/zrv_consumer.c" $zrv_static_flags -o "$scratch/pc_zrv_static" ||
    fail "compiling the container consumer with zorv-zrv-static.pc"
  ! ldd "$scratch/pc_zrv_static" | grep -q libzorv || fail "zorv-zrv-static.pc linked a shared library of zorv"
  "$scratch/pc_zrv_static" || fail "the container consumer built with zorv-zrv-static.pc"
fi

echo "install tree:"
(cd "$prefix" && find . -type f | sort)
echo "PASS"
