# Wayfarer: the two commands a new user needs are `make run` and `make test`.
# Both install what they need on a fresh Debian 12 machine first.

.PHONY: all setup run test windows fuzz bench tidy clean wine-stop

WINEPREFIX_DIR := $(CURDIR)/build/wineprefix
FUZZ_SECONDS ?= 600

all: windows

setup:
	@scripts/setup.sh

# The assistant's main job: the console checker runs the whole check sequence
# under Wine and prints every state change in the page's own words. Its exit
# code is the verdict (0 all in order, 1 a check failed, 2 a component needs
# attention, 3 both; plus 8 when the bank offers a newer assistant); only a
# failure to run at all fails this target.
# Arguments: make run ARGS="/fix /json"
# Where this machine runs no 32-bit programs, the x86_64 build (not shipped)
# runs instead, and says so.
ARGS ?= /check
run: setup
	@if scripts/wine-run.sh --can-run; then preset=windows runner=scripts/wine-run.sh prefix=$(WINEPREFIX_DIR); \
	else echo "make run: running the x86_64 build instead"; \
	     preset=windows-x64 runner=scripts/wine64-run.sh prefix=$(WINEPREFIX_DIR)64; fi; \
	cmake --preset $$preset -Wno-dev >/dev/null && cmake --build --preset $$preset || exit 1; \
	status=0; $$runner build/$$preset/app/wayfarer-cli.exe $(ARGS) || status=$$?; \
	WINEPREFIX=$$prefix wineserver -k 2>/dev/null; \
	echo "make run: wayfarer-cli exited with $$status"; [ $$status -le 3 ] || { [ $$status -ge 8 ] && [ $$status -le 11 ]; }

# Every suite: native (sanitizers), Windows under Wine, fuzz smoke, benchmark
# smoke, the release build. Ends with "N passed, N failed, N skipped".
test: setup
	@scripts/test-all.sh

windows: setup
	@cmake --preset windows -Wno-dev >/dev/null
	@cmake --build --preset windows

# Longer fuzzing: make fuzz FUZZ_SECONDS=3600
fuzz: setup
	@cmake --preset fuzz -Wno-dev -DWAYFARER_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build --preset fuzz
	@ctest --preset fuzz -j2

# The XML reader and the hosts scanner natively; then a 64 MB download over
# HTTPS under Wine (built with the Windows tests, whose fake bank server it
# uses): ours against WinINet's own loop and curl.
bench: setup
	@cmake --preset bench -Wno-dev >/dev/null
	@cmake --build --preset bench
	@build/bench/bench/xml_bench
	@build/bench/bench/hosts_bench
	@if scripts/wine-run.sh --can-run; then preset=windows-test runner=wine-run.sh; \
	else preset=windows-test-x64 runner=wine64-run.sh; echo "make bench: the download as x86_64"; fi; \
	cmake --preset $$preset -Wno-dev >/dev/null && cmake --build --preset $$preset --target download_bench && \
	bash bench/download_bench.sh $(CURDIR)/scripts/$$runner \
		$(CURDIR)/build/$$preset/bench/download_bench.exe $(CURDIR)/build/bench-download 64 5

# clang-tidy's bugprone checks (also part of make test)
tidy: setup
	@cmake --preset native -Wno-dev >/dev/null && cmake --preset windows-test -Wno-dev >/dev/null
	@scripts/tidy.sh

wine-stop:
	@WINEPREFIX=$(WINEPREFIX_DIR) wineserver -k 2>/dev/null || true
	@WINEPREFIX=$(WINEPREFIX_DIR)64 wineserver -k 2>/dev/null || true

clean: wine-stop
	rm -rf build
