# make run   builds cosimat and runs it on the bundled example (build/run/)
# make test  builds and runs every test, installing missing Debian packages first as root;
#            it ends with one line per skipped test and its reason
# make install puts cosimat and cosimat-prepare (optimised and stripped), their manual
#            pages and the README under PREFIX (/usr/local), DESTDIR honoured; make
#            uninstall with the same PREFIX and DESTDIR removes what that install put there
# make asan  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# make test-stress runs the tests that start a program three times in a row on
#            every core, then on one core, then with every core kept busy
# make bench builds and runs the benchmarks
# make valgrind runs the hardening end-to-end table with cosimat under memcheck
# make windows builds build-windows/cosimat.exe and cosimat-prepare.exe with MinGW-w64,
#            linked statically
# make windows-test builds the Windows tests and runs them under Wine

BUILD      ?= build
MAKEFLAGS  += --no-print-directory
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
# What the tools need to build (cosimat-prepare reads its options with the
# header-only CLI11); make run and make install stop without them.
TOOL_PACKAGES ?= cmake g++ make libcli11-dev
# What the tests use besides. make test as root installs the missing ones; as
# another user it names them and runs what it can: tests that need a missing
# program skip, and the suites are not built without libgtest-dev (make test
# then fails, naming them). The outside readers and writers of our files and
# the benchmark peers are listed in .ci/packages.
PACKAGES   ?= libgtest-dev libbenchmark-dev tmux util-linux python3 man-db groff-base \
              $(shell sed -n 's/^\([a-z0-9][^ ]*\).*/\1/p' .ci/packages 2>/dev/null)
EXAMPLE    ?= examples/karate

WIN_BUILD    ?= build-windows
# The cross build (GoogleTest's sources are configured with it), then Wine
# and tmux for the tests.
WIN_PACKAGES ?= g++-mingw-w64-x86-64-posix googletest libcli11-dev
WIN_TEST_PACKAGES ?= wine wine64 tmux
# A fresh Wine prefix for each test run, set up once by wineboot.
WIN_PREFIX   ?= $(abspath $(WIN_BUILD))/wineprefix

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= format_number parse_number table_open whole_run csv_reader

.PHONY: install-packages all deps tool-deps configure build tool test asan run \
        test-stress test-stress-all-cores test-stress-one-core test-stress-busy install install-built uninstall bench fuzz valgrind clean windows windows-test windows-deps

all: build

# Installs what the build and the tests need (as root), or names what is missing.
deps:
	@$(MAKE) install-packages WANTED="$(TOOL_PACKAGES)" OPTIONAL="$(PACKAGES)"

tool-deps:
	@$(MAKE) install-packages WANTED="$(TOOL_PACKAGES)"

windows-deps:
	@$(MAKE) install-packages WANTED="$(WIN_PACKAGES)"

# WANTED must be there; OPTIONAL is installed as root and otherwise named.
# Without dpkg-query (not Debian) nothing is checked and the build goes on.
install-packages:
	@if ! command -v dpkg-query >/dev/null 2>&1; then \
	  echo "no dpkg-query: Debian packages not checked (needed: $(strip $(WANTED)); used: $(strip $(OPTIONAL)))"; \
	  exit 0; \
	fi; \
	installed() { dpkg-query -W -f='$${Status}' "$$1" 2>/dev/null | grep -q "ok installed"; }; \
	missing=""; for p in $(WANTED); do installed $$p || missing="$$missing $$p"; done; \
	optional=""; for p in $(OPTIONAL); do installed $$p || optional="$$optional $$p"; done; \
	get() { apt-get install -y --no-install-recommends "$$@" >/dev/null 2>&1 || \
	  { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends "$$@" >/dev/null 2>&1; }; }; \
	if [ "$$(id -u)" = 0 ] && [ -n "$$missing$$optional" ]; then \
	  echo "installing:$$missing$$optional"; \
	  get $$missing $$optional && exit 0; \
	  if [ -n "$$missing" ] && ! get $$missing; then echo "could not install:$$missing"; exit 1; fi; \
	  echo "could not install:$$optional (the tests that need them are skipped)"; \
	  exit 0; \
	fi; \
	if [ -n "$$optional" ]; then \
	  echo "not installed:$$optional (the tests that need them are skipped; make as root installs them)"; \
	fi; \
	if [ -n "$$missing" ]; then \
	  echo "missing Debian packages:$$missing (install them, or run make as root)"; exit 1; \
	fi

# Configured each time, so that packages installed since are found.
configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps
	@$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS)

# The tools alone: need neither GoogleTest nor the benchmark library.
tool: tool-deps
	@$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target cosimat cosimat-prepare

# After the run, one line per skipped test with its reason.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --output-junit tests.xml; status=$$?; \
	  awk -f $(CURDIR)/tests/support/skip_reasons.awk tests.xml; exit $$status
	@if [ -f $(BUILD)/tests-not-built.txt ]; then \
	  echo "not built, so not run:"; sed 's/^/  /' $(BUILD)/tests-not-built.txt; exit 1; \
	fi

# The tests that start a program and wait for it (label runs-binary), each
# round three times in a row, so that a test that races the program shows:
# on every core, on core 0 alone, and with one busy loop per core beside.
STRESS = ctest --output-on-failure -j $(JOBS) --repeat until-fail:3 -L runs-binary
test-stress: test-stress-all-cores test-stress-one-core test-stress-busy

test-stress-all-cores: build
	cd $(BUILD) && $(STRESS)

test-stress-one-core: build
	cd $(BUILD) && taskset -c 0 $(STRESS)

# The busy loops are ended by their process ids, whatever the round gave.
test-stress-busy: build
	@cd $(BUILD) && busy=""; \
	  for i in $$(seq $(JOBS)); do sh -c 'while :; do :; done' & busy="$$busy $$!"; done; \
	  echo "$(STRESS) beside$$busy"; $(STRESS); status=$$?; kill $$busy; exit $$status

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCOSIMAT_SANITIZE=ON \
	  -DCOSIMAT_BENCH=OFF >/dev/null

asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

run: tool
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	@cp $(EXAMPLE)/matrix.dbf $(BUILD)/run/
	@cd $(BUILD)/run && ../cosimat; status=$$?; echo; \
	  echo "exit code $$status; files in $(BUILD)/run:"; ls -l; exit $$status

install: tool
	@$(MAKE) install-built

# Each install keeps the list of the files it put there (DESTDIR in front) in
# a manifest of its own, named for its DESTDIR and PREFIX: an install into
# another place does not overwrite it, and make uninstall with the same two
# finds it. (CMake's install_manifest.txt holds the last install only.)
INSTALLS ?= $(BUILD)/installs
INSTALL_KEY = $$(printf '%s\n%s\n' '$(DESTDIR)' '$(PREFIX)' | cksum | cut -d ' ' -f 1)

install-built:
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)' --component cosimat --strip
	@mkdir -p '$(INSTALLS)' && \
	  sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest_cosimat.txt >'$(INSTALLS)'/$(INSTALL_KEY).txt

# Removes each file of the manifest and fails naming the ones it could not
# remove, which stay listed; a file already gone is named and passed over.
uninstall:
	@manifest='$(INSTALLS)'/$(INSTALL_KEY).txt; \
	if [ ! -f "$$manifest" ]; then \
	  echo "nothing installed from $(BUILD) with DESTDIR='$(DESTDIR)' PREFIX='$(PREFIX)'" \
	    "(give make uninstall the DESTDIR and PREFIX that make install had)"; exit 1; \
	fi; \
	while IFS= read -r f || [ -n "$$f" ]; do \
	  if [ ! -e "$$f" ] && [ ! -L "$$f" ]; then echo "already gone: $$f" >&2; \
	  elif rm -f "$$f" && [ ! -e "$$f" ]; then echo "removed $$f" >&2; \
	  else echo "$$f"; fi; \
	done <"$$manifest" >"$$manifest.left"; \
	rmdir '$(DESTDIR)$(PREFIX)/share/doc/cosimat' 2>/dev/null; \
	if [ -s "$$manifest.left" ]; then \
	  mv "$$manifest.left" "$$manifest"; echo "could not remove:"; sed 's/^/  /' "$$manifest"; exit 1; \
	fi; \
	rm -f "$$manifest" "$$manifest.left"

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
	  -DCOSIMAT_GTEST_SOURCE=/usr/src/googletest \
	  -DCOSIMAT_LINUX_BINARY=$(abspath $(BUILD))/cosimat >/dev/null

windows: windows-deps $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j $(JOBS) --target cosimat cosimat-prepare

# The end-to-end tests compare with the Linux build's cosimat, built first.
windows-test: windows-deps build $(WIN_BUILD)/CMakeCache.txt
	@$(MAKE) install-packages WANTED="$(WIN_TEST_PACKAGES)"
	cmake --build $(WIN_BUILD) -j $(JOBS)
	@rm -rf $(WIN_PREFIX) && WINEPREFIX=$(WIN_PREFIX) WINEDEBUG=-all wineboot -i >/dev/null 2>&1
	@# One wine server and its services for the whole run, started before the
	@# tests (so no test's output stays held by them): a program started while
	@# the previous server is still shutting down can fail to start at all.
	@WINEPREFIX=$(WIN_PREFIX) wineserver -w && WINEPREFIX=$(WIN_PREFIX) wineserver -p && \
	  WINEPREFIX=$(WIN_PREFIX) WINEDEBUG=-all wine cmd /c exit </dev/null >/dev/null 2>&1
	@cd $(WIN_BUILD) && WINEPREFIX=$(WIN_PREFIX) ctest --output-on-failure -j $(JOBS); \
	  status=$$?; WINEPREFIX=$(WIN_PREFIX) wineserver -k; exit $$status

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
