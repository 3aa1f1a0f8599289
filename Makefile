# make run   builds cosimat and runs it on the bundled example (build/run/)
# make test  builds and runs every test, installing missing Debian packages first as root
# make asan  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# make bench builds and runs the benchmarks
# make valgrind runs the hardening end-to-end table with cosimat under memcheck
# make windows builds build-windows/cosimat.exe with MinGW-w64, linked statically
# make windows-test builds the Windows tests and runs them under Wine

BUILD      ?= build
MAKEFLAGS  += --no-print-directory
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES   ?= cmake g++ make libgtest-dev libbenchmark-dev tmux util-linux python3
EXAMPLE    ?= examples/karate

WIN_BUILD    ?= build-windows
WIN_PACKAGES ?= g++-mingw-w64-x86-64-posix wine wine64 googletest tmux
# A fresh Wine prefix for each test run, set up once by wineboot.
WIN_PREFIX   ?= $(abspath $(WIN_BUILD))/wineprefix

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= format_number parse_number table_open whole_run

.PHONY: install-packages all deps configure build test asan run bench fuzz valgrind clean windows windows-test windows-deps

all: build

# Installs what the build and the tests need (as root), or names what is missing.
deps:
	@$(MAKE) install-packages WANTED="$(PACKAGES)"

windows-deps:
	@$(MAKE) install-packages WANTED="$(WIN_PACKAGES)"

install-packages:
	@missing=""; for p in $(WANTED); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    (apt-get install -y --no-install-recommends $$missing || \
	     (apt-get update && apt-get install -y --no-install-recommends $$missing)) >/dev/null; \
	  else \
	    echo "missing Debian packages:$$missing (install them, or run make as root)"; exit 1; \
	  fi; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCOSIMAT_SANITIZE=ON \
	  -DCOSIMAT_BENCH=OFF >/dev/null

asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	@cp $(EXAMPLE)/matrix.dbf $(BUILD)/run/
	@cd $(BUILD)/run && ../cosimat; status=$$?; echo; \
	  echo "exit code $$status; files in $(BUILD)/run:"; ls -l; exit $$status

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	@bench/compare --cosimat $(BUILD)/cosimat --work $(BUILD)/bench-pipeline

# The hardening table with every cosimat run under memcheck: a wrapper in
# COSIMAT_BINARY starts it; any error memcheck finds makes that run exit 99.
VALGRIND_FILTER ?= *
valgrind: build
	@command -v valgrind >/dev/null || { echo "make valgrind needs valgrind (Debian valgrind)"; exit 1; }
	@printf '#!/bin/sh\nexec valgrind -q --error-exitcode=99 --leak-check=full "%s" "$$@"\n' \
	  "$(abspath $(BUILD))/cosimat" >$(BUILD)/cosimat-valgrind && chmod +x $(BUILD)/cosimat-valgrind
	COSIMAT_BINARY=$(abspath $(BUILD))/cosimat-valgrind $(BUILD)/tests/e2e/hardening_e2e_tests \
	  --gtest_filter='$(VALGRIND_FILTER)'

# Each fuzz target runs FUZZ_SECONDS on a scratch copy of its saved inputs;
# inputs worth keeping are copied back into fuzz/corpus/<target>/ by hand.
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang (Debian clang, libclang-rt-14-dev)"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCOSIMAT_FUZZ=ON -DCOSIMAT_SANITIZE=ON -DCOSIMAT_TESTS=OFF -DCOSIMAT_BENCH=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  cp -n fuzz/corpus/$$t/* $(FUZZ_BUILD)/corpus/$$t/ 2>/dev/null; \
	  echo "== $$t"; (cd $(FUZZ_BUILD) && ./fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -print_final_stats=1 corpus/$$t 2>&1 | grep -E "^(#[0-9]+ *DONE|stat::number_of_executed_units|==[0-9]+==ERROR)|SUMMARY") || exit 1; \
	done

$(WIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOSIMAT_BENCH=OFF \
	  -DCOSIMAT_GTEST_SOURCE=/usr/src/googletest >/dev/null

windows: windows-deps $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j $(JOBS) --target cosimat

windows-test: windows-deps $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j $(JOBS)
	@rm -rf $(WIN_PREFIX) && WINEPREFIX=$(WIN_PREFIX) WINEDEBUG=-all wineboot -i >/dev/null 2>&1
	cd $(WIN_BUILD) && WINEPREFIX=$(WIN_PREFIX) ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
