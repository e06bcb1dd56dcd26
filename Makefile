# Front door: `make test` builds and runs every suite in the Linux presets, then the 32-bit Windows
# build under Wine; `make run` runs the tabcore program's demo: the round trip through SQLite.
PRESETS  := default asan tsan
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libicu-dev \
            libsqlite3-dev sqlite3 libpq-dev postgresql libcli11-dev libfmt-dev nlohmann-json3-dev libcsv-dev
# The Windows build: MinGW-w64 i686 with the posix thread model, GoogleTest's sources, and Wine
# with its 32-bit half (from the i386 architecture).
WIN32_PACKAGES := gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix googletest wine wine32:i386
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The Wine prefix of the win32 preset, inside its build tree; the same one its tests run in.
WINE_PREFIX := $(CURDIR)/build/win32/wineprefix
WINE_ENV := WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

# The fuzz preset: clang with its libFuzzer runtime.
FUZZ_PACKAGES := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 1800

.PHONY: all deps deps-win32 deps-fuzz test test-linux test-win32 fuzz run build bench clean format

all: build

# Installs only the Debian packages of $(1) that are missing; $(2) runs first when any is.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(2) \
	  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES),)

deps-win32: deps
	$(call install_missing,$(WIN32_PACKAGES),dpkg --print-foreign-architectures | grep -qx i386 || $(SUDO) dpkg --add-architecture i386;)

deps-fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES),)

# Runs each fuzz target (packet, expr, pattern, api) for FUZZ_SECONDS on a working copy of its
# committed seed corpus.
FUZZ_TARGETS ?= packet expr pattern api
fuzz: deps-fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t; \
	  ./build/fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	    build/fuzz/corpus/$$t fuzz/corpus/$$t; \
	done

build: deps
	cmake --preset default
	cmake --build --preset default

test: test-linux test-win32

test-linux: deps
	@set -e; for p in $(PRESETS); do \
	  echo "== preset $$p"; \
	  cmake --preset $$p; \
	  cmake --build --preset $$p; \
	  ctest --preset $$p; \
	done

# A persistent wineserver for the whole build and test run (the build lists the tests by running
# them): without it every Wine program leaves a server behind that ctest waits for, and a program
# that starts just as such a server exits loses its connection. The server can only start in an
# existing prefix: a missing one is made first, and its own short-lived server awaited.
test-win32: deps-win32
	@echo "== preset win32"
	cmake --preset win32
	@[ -d $(WINE_PREFIX) ] || $(WINE_ENV) wine cmd /c exit; \
	$(WINE_ENV) wineserver -w; $(WINE_ENV) wineserver -p; $(WINE_ENV) wine cmd /c exit; \
	cmake --build --preset win32 && ctest --preset win32; status=$$?; \
	$(WINE_ENV) wineserver -k; exit $$status

# Builds only the program and what it links, not the tests and benchmarks.
run: deps
	cmake --preset default
	cmake --build --preset default --target tabcore_cli
	./build/default/tools/tabcore demo

# Every benchmark that has a SQLite twin, then one table of their times and ratios.
bench: build
	./build/default/bench/tabcore_bench --twins

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
