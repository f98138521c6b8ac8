# The two commands of the README, and their building blocks.
#   make run    the face with the stand-in player and its demo playlist
#   make test   every test: normal build, ASan+UBSan, TSan, the fuzzer, and a
#               packager's build without tests, installed
# The project's own builds treat warnings as errors; a packager's plain cmake
# build does not. The normal build is Release, as packagers build it; the
# sanitizer builds keep debug information for their reports.
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
WERROR := -DTEMBRA_WERROR=ON
FUZZ_SECONDS ?= 30

.PHONY: run test deps build test-normal test-asan test-tsan fuzz check-package check-fresh bench clean

run: deps build
	scripts/run-demo build

test: deps check-fresh test-normal test-asan test-tsan fuzz check-package

deps:
	@scripts/install-deps

build:
	cmake -S . -B build -G Ninja $(WERROR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

test-normal: deps build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan -G Ninja $(WERROR) -DTEMBRA_SANITIZE=address -DTEMBRA_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja $(WERROR) -DTEMBRA_SANITIZE=thread -DTEMBRA_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja $(WERROR) -DTEMBRA_FUZZ=ON -DTEMBRA_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_message_unflatten fuzz_image_read
	scripts/run-fuzzer build-fuzz/fuzz/fuzz_message_unflatten fuzz/corpus/message $(FUZZ_SECONDS)
	scripts/run-fuzzer build-fuzz/fuzz/fuzz_image_read fuzz/corpus/image $(FUZZ_SECONDS)

# A packager's build: Release without tests and benchmarks, which must not
# need GoogleTest or Google Benchmark; installed into a staging folder and
# checked.
check-package: deps
	scripts/check-package build-package

# install-deps brings every command and library of the build onto a Debian
# minbase with git.
check-fresh:
	scripts/check-fresh-machine

bench: deps build
	scripts/run-benchmarks build

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package

# The Debian package: dpkg-buildpackage on a copy of the tree, lintian with
# no errors, the packages unpacked into a scratch root and checked there.
.PHONY: check-deb
test: check-deb
check-deb: deps
	scripts/check-deb
