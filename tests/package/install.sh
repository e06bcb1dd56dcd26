# Installs the build tree into a fresh prefix and builds a project outside it against the
# installed library, with CMake (find_package) and with pkg-config.
#   bash install.sh BUILD_DIR CONSUMER_SOURCE WORKDIR "SANITIZER_FLAGS"
set -eu
BUILD=$1 CONSUMER=$2 WORK=$3 FLAGS=${4:-}
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$WORK/prefix" > install.log
P=$WORK/prefix
LIBDIR=$(cd "$P" && ls -d lib* | head -1)
for f in "$LIBDIR/libtabcore.so" include/tabcore/tabcore/tabcore.h include/tabcore/tabcore/expression.h \
         include/tabcore/platform/com.h include/tabcore/platform/safearray.h include/tabcore/platform/types.h \
         "$LIBDIR/cmake/tabcore/tabcoreConfig.cmake" "$LIBDIR/cmake/tabcore/tabcoreConfigVersion.cmake" \
         "$LIBDIR/pkgconfig/tabcore.pc" bin/tabcore; do
  [ -e "$P/$f" ] || fail "not installed: $f"
done
# Only the public headers: nothing of the library's inside.
extra=$(cd "$P/include" && find . -type f | sort | grep -v -e '^./tabcore/tabcore/tabcore.h$' \
  -e '^./tabcore/tabcore/expression.h$' -e '^./tabcore/platform/\(types\|com\|safearray\).h$' || true)
[ -z "$extra" ] || fail "headers installed besides the public ones: $extra"
# The installed program finds the installed library.
"$P/bin/tabcore" --help > /dev/null || fail "the installed tabcore program does not run"

# CMake: find_package(tabcore) and tabcore::tabcore, which carries only the installed include dir.
cmake -S "$CONSUMER" -B cmake-build -G Ninja -DCMAKE_PREFIX_PATH="$P" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" > configure.log || { cat configure.log; fail "configure"; }
grep -q "tabcore include directories: $P/include/tabcore\$" configure.log ||
  { cat configure.log; fail "tabcore::tabcore carries more than its include directory"; }
cmake --build cmake-build > build.log || { cat build.log; fail "build with CMake"; }
LD_LIBRARY_PATH="$P/$LIBDIR" ./cmake-build/consumer || fail "the CMake-built consumer failed"

# pkg-config.
export PKG_CONFIG_PATH="$P/$LIBDIR/pkgconfig"
[ "$(pkg-config --modversion tabcore)" != "" ] || fail "pkg-config does not know tabcore"
c++ -std=c++17 $FLAGS "$CONSUMER/main.cpp" -o pc-consumer $(pkg-config --cflags --libs tabcore) \
  -Wl,-rpath,"$P/$LIBDIR" || fail "build with pkg-config"
./pc-consumer || fail "the pkg-config-built consumer failed"
echo "installed and used from $P"
