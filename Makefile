# Thin wrapper over the CMake presets; see README.md.
JOBS ?= $(shell nproc)

.PHONY: all deps build demo check asan tsan bench fuzz fuzz-long clean format format-check docs

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: build
	@bash scripts/demo.sh build

check: build
	cd build && ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target test_engine test_sound test_encoder
	ctest --preset tsan -L 'engine|sound|encoder'

bench: build
	@for b in build/bench/bench_*; do echo "== $$b"; $$b; done

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target (and the threaded one under ThreadSanitizer) for
# FUZZ_SECONDS on FUZZ_CORES cores, then a table of runs, coverage and findings.
FUZZ_SECONDS ?= 600
FUZZ_CORES ?= $(JOBS)
fuzz-long: fuzz
	cmake --preset fuzz-tsan >/dev/null
	cmake --build --preset fuzz-tsan -j $(JOBS) --target fuzz_threaded_play
	bash scripts/fuzz.sh --tsan --seconds $(FUZZ_SECONDS) --cores $(FUZZ_CORES)

# One pinned formatter, so that every machine formats alike.
CLANG_FORMAT ?= clang-format-14

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs $(CLANG_FORMAT) -i

# Fails, listing the files, when a tracked source is not formatted.
format-check:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs $(CLANG_FORMAT) --dry-run --Werror

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz build-fuzz-tsan

# The API reference of the public headers in build/docs/html; fails when a
# public symbol is undocumented.
docs: deps
	cmake --preset release >/dev/null
	@rm -rf build/docs && mkdir -p build/docs && doxygen docs/Doxyfile
	@if [ -s build/docs/warnings.txt ]; then cat build/docs/warnings.txt; echo "docs: $$(wc -l < build/docs/warnings.txt) warnings"; exit 1; fi
	@echo "docs: build/docs/html/index.html"
