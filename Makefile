# Zorvat Update: the updater image (Win32, build/win32) and the builder and
# native tests (build/native), from one CMake tree.
#   make deps    install what the builds and tests need (Debian 12)
#   make build   the three trees; prints the image sizes (make native: the
#                native tree and both images only)
#   make test    deps, build, native tests (plain and sanitized), Win32 tests under Wine:
#                the 32-bit suite where 32-bit programs run, else the x86-64 one
#                and then the 32-bit suite in an emulated 32-bit PC
#                (test-win32-emulated); then the Windows builder's tests under
#                64-bit Wine
#   make test-win32 / test-win64  that Win32 suite under 32-bit / 64-bit Wine
#   make test-win32-emulated  the 32-bit suite under 32-bit Wine inside an
#                emulated i386 PC (qemu-system-i386, Debian 12; scripts/vm32/),
#                on any machine; CTEST_ARGS picks tests (-R NAME)
#   make vm32    makes that emulated PC once (cached in ~/.cache/zorvat/vm32)
#   make install the builder: PREFIX/bin/zorvat (PREFIX default /usr/local), its
#                image PREFIX/lib/zorvat/stub.exe, manual page and bash
#                completion; DESTDIR stages it (cmake/packaging.cmake)
#   make deb     the same as a Debian package, build/zorvat_VERSION_ARCH.deb (CPack)
#   make windows-builder  the builder for Windows, build/bin/zorvat.exe (x86-64,
#                static; its libraries built from Debian's source packages,
#                fetched once into build/sources by scripts/windows-sources.sh),
#                and build/zorvat-windows-VERSION.zip: zorvat.exe and stub.exe
#   make test-windows-builder  zorvat.exe's tests under 64-bit Wine, against
#                the native builder (scripts/windows-builder-tests.sh)
#   make bench-windows-builder  zorvat.exe build under Wine against zorvat build
#                on the demo and on a 10 MB pair (bench/windows-builder-bench.sh)
#   make demo    build the sample update from examples/demo and apply it
#   make bench   deps, native tree, then the stream format's benchmarks: decoding
#                speed against zlib and libdeflate, and compressed sizes, on a
#                corpus made once in build/bench-corpus (BENCH_ARGS: options for
#                Google Benchmark); then zorvat build on trees of 1,000, 10,000
#                and 100,000 files made once in build/bench-scale (SCALE_ARGS:
#                --updater adds the updater's load, scan and update on a
#                catalogue of 100,000 entries, several minutes more)
#   make bench-scale  native tree, then every file changed in trees of 10,000
#                and 100,000 files (build/bench-scale, made once): zorvat build,
#                the scan and the update's steps natively with and without
#                flushes, each with its peak memory and beside cp -r of the new
#                version (CHANGED=N,N picks the sizes); then the tree of
#                WINE_CHANGED (10,000) files under Wine, its progress page
#                against zorvat apply (bench/wizard-bench.sh)
#   make fuzz    every fuzz target (fuzz/, clang + libFuzzer, ASan and UBSan)
#                for FUZZ_SECONDS each (default 60): executions, line coverage
#                and findings per target (scripts/fuzz.sh; FUZZ_TARGETS picks)
#   make bench-wizard  an update of 1,000 small files, one of 300 MB and the
#                demo's under Wine against zorvat apply, and the progress
#                page's longest unanswered time (bench/wizard-bench.sh)
#   make bench-patch  deps, native tree, then patch sizes and times of zorvat diff
#                against xdelta3, bsdiff and zstd on real file pairs fetched with
#                npm pack into ~/.cache/zorvat-bench (bench/patch-bench.sh)
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
NATIVE := build/native
WIN32 := build/win32
WIN64 := build/win64
WINBUILDER := build/winbuilder
BENCH_CORPUS := build/bench-corpus
BENCH_ARGS ?= --benchmark_repetitions=3 --benchmark_display_aggregates_only=true
SCALE_ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure images native build install deb test test-native test-windows test-win32 test-win64 test-win32-emulated vm32 windows-builder test-windows-builder bench bench-scale bench-wizard bench-patch bench-windows-builder fuzz clean

all: build

deps:
	@scripts/deps.sh

$(NATIVE)/CMakeCache.txt:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(WIN32)/CMakeCache.txt:
	cmake -S . -B $(WIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null

# The x86-64 tree: the updater and its Win32 tests for 64-bit Wine, a test
# vehicle for machines that cannot run 32-bit programs (never shipped).
$(WIN64)/CMakeCache.txt:
	cmake -S . -B $(WIN64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null

configure: deps $(NATIVE)/CMakeCache.txt $(WIN32)/CMakeCache.txt $(WIN64)/CMakeCache.txt

# The two updater images: the native tree's image checks and the builder
# need both, whichever Win32 suite runs.
images: configure
	cmake --build $(WIN32) --target stub -j $(JOBS)
	cmake --build $(WIN64) --target stub -j $(JOBS)

native: images
	cmake --build $(NATIVE) -j $(JOBS)

build: native
	cmake --build $(WIN32) -j $(JOBS)
	cmake --build $(WIN64) -j $(JOBS)
	@cmake -DIMAGE=build/bin/stub.exe -P cmake/check-image-size.cmake
	@cmake -DIMAGE=build/bin/stub64.exe -P cmake/check-image-size.cmake

# The builder installed, and packaged for Debian, from the native tree as
# built (cmake/packaging.cmake: what goes where; the manual page and the
# completion are made by the native build).
install: native
	DESTDIR='$(DESTDIR)' cmake --install $(NATIVE) --prefix '$(PREFIX)'

deb: native
	@rm -rf $(NATIVE)/packages
	cpack --config $(NATIVE)/CPackConfig.cmake -B $(NATIVE)/packages >/dev/null
	cp $(NATIVE)/packages/*.deb build/
	@ls build/*.deb

# The Win32 suites build their own tree (scripts/wine-tests.sh), so a
# machine builds only the one it runs.
test: native test-native test-windows test-windows-builder

test-native:
	ctest --test-dir $(NATIVE) -j $(JOBS) --output-on-failure

# The Win32 suite under Wine: 32-bit where 32-bit programs run, the x86-64
# build under 64-bit Wine where they do not (scripts/wine-arch.sh decides);
# there, the x86-64 suite comes first (fast, it catches most faults), then
# the product's own 32-bit image in the emulated PC.
test-windows: native
	scripts/wine-tests.sh auto
	@if [ "$$(scripts/wine-arch.sh | head -n 1)" = win64 ]; then $(MAKE) test-win32-emulated; fi

CTEST_ARGS ?=
test-win32-emulated: native vm32
	scripts/vm32/test-suite.sh $(CTEST_ARGS)

vm32: deps
	@scripts/vm32/make-guest.sh

test-win32: native
	scripts/wine-tests.sh win32

test-win64: native
	scripts/wine-tests.sh win64

# The builder for Windows, beside the updater images it pads, and the zip
# vendors get: zorvat.exe with stub.exe. Its libraries' sources are fetched
# once (build/sources); the tree is configured once.
windows-builder: images
	@scripts/windows-sources.sh
	@[ -f $(WINBUILDER)/CMakeCache.txt ] || cmake -S . -B $(WINBUILDER) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DZORVAT_WINDOWS_BUILDER=ON >/dev/null
	cmake --build $(WINBUILDER) --target zorvat_exe -j $(JOBS)
	@rm -rf $(WINBUILDER)/packages
	cpack --config $(WINBUILDER)/CPackConfig.cmake -B $(WINBUILDER)/packages >/dev/null
	cp $(WINBUILDER)/packages/zorvat-windows-*.zip build/

# Its tests compare it with the native builder, so both are built first.
test-windows-builder: native windows-builder
	scripts/windows-builder-tests.sh

bench-windows-builder: native windows-builder
	@bench/windows-builder-bench.sh

bench: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)
	@bench/make_corpus.sh $(BENCH_CORPUS)
	$(NATIVE)/bench/decode_bench --corpus=$(BENCH_CORPUS) $(BENCH_ARGS)
	$(NATIVE)/bench/size_report --corpus=$(BENCH_CORPUS)
	$(NATIVE)/bench/scale_bench --dir=build/bench-scale $(SCALE_ARGS)

CHANGED ?= 10000,100000
WINE_CHANGED ?= 10000
bench-scale: native
	@scripts/deps.sh eatmydata libeatmydata1:i386
	$(NATIVE)/bench/scale_bench --dir=build/bench-scale --changed=$(CHANGED)
	@WIZARD_CASES=scale-$(WINE_CHANGED) bench/wizard-bench.sh

# The wizard at the engine's speed: an update of 1,000 small files and one
# of a 300 MB file under Wine against zorvat apply, in both modes, with and
# without flushes (eatmydata), and the longest time the progress page went
# unanswered (bench/wizard-bench.sh).
bench-wizard: native
	@scripts/deps.sh eatmydata libeatmydata1:i386
	@bench/wizard-bench.sh

bench-patch: deps $(NATIVE)/CMakeCache.txt
	@command -v npm >/dev/null || scripts/deps.sh npm
	@scripts/deps.sh time
	cmake --build $(NATIVE) -j $(JOBS)
	@bench/patch-bench.sh build/bin/zorvat

fuzz:
	scripts/fuzz.sh

demo: build
	scripts/demo.sh

clean:
	rm -rf build
