# The two commands a new user needs: `make run` and `make test`.
JOBS  ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all deps run test tsan bench fuzz powercut clean

all: deps
	$(CMAKE) -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLENWICK_TESTS=OFF
	$(CMAKE) --build build/release -j $(JOBS)

deps:
	@bash tools/install-deps.sh

# Builds the terminal (Release) and starts it on its simulated board.
run: all
	@bash tools/run.sh build/release

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, then every test:
# the unit tests on every core, then the whole-process tests, which pace simulators
# and peers in wall time, six at a time.
test: deps
	$(CMAKE) -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLENWICK_SANITIZE=ON
	$(CMAKE) --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS) --timeout 300 -E '^e2e\.'
	cd build/debug && ctest --output-on-failure -j 6 --timeout 300 -R '^e2e\.'

# Every test under ThreadSanitizer (the concurrent ones are the point). The
# whole-process tests pace simulators and peers in wall time and each process runs
# several times slower under ThreadSanitizer, so only a few of them share the machine.
tsan: deps
	$(CMAKE) -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLENWICK_TSAN=ON
	$(CMAKE) --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) --timeout 300 -E '^e2e\.'
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j 4 --timeout 300 -R '^e2e\.'

# Google Benchmark tables of the hot paths (Release), then the whole terminal's
# measurements and one table of their goals. Every step runs even when an earlier
# one fails, so the table is always printed whole (a figure a failed script did
# not write shows as missing); the target fails at the end when a step failed, a
# figure missed its goal or an expected figure is missing.
bench: deps
	$(CMAKE) -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLENWICK_TESTS=OFF -DPLENWICK_BENCH=ON
	$(CMAKE) --build build/bench -j $(JOBS)
	@/usr/bin/python3 tests/host_guard.py snapshot build/bench/host_guard.json .
	@rm -f build/bench/figures.jsonl
	@failed=""; \
	for b in build/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || failed="$$failed $$b"; done; \
	export PLENWICK_BENCH_FIGURES=$(CURDIR)/build/bench/figures.jsonl; \
	echo "== the whole terminal"; \
	/usr/bin/python3 tools/measure_startup.py build/bench || failed="$$failed measure_startup.py"; \
	echo "== the whole terminal, events and interrogation over IEC 104"; \
	/usr/bin/python3 tools/measure_events.py build/bench || failed="$$failed measure_events.py"; \
	echo "== the whole terminal, interrogation and file reads over IEC 104 on large tables"; \
	/usr/bin/python3 tools/measure_iec104.py build/bench || failed="$$failed measure_iec104.py"; \
	echo "== the whole terminal, idle, beside its floor"; \
	/usr/bin/python3 tools/measure_idle.py build/bench || failed="$$failed measure_idle.py"; \
	/usr/bin/python3 tests/host_guard.py check build/bench/host_guard.json . || failed="$$failed host_guard"; \
	echo "== the whole terminal: goals"; \
	/usr/bin/python3 tools/bench_summary.py build/bench/figures.jsonl || failed="$$failed goals"; \
	if [ -n "$$failed" ]; then echo "bench: failed:$$failed"; exit 1; fi

# Every fuzzing harness for FUZZ_SECONDS (default 600) each, in parallel; one table of results.
FUZZ_SECONDS ?= 600
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash tools/fuzz.sh

# The whole terminal killed at random moments while it stores its files, restarted
# on the same root, every file checked after every cut: POWERCUT_CUTS (default 200)
# cuts a file kind, POWERCUT_JOBS (default 4) terminals side by side.
POWERCUT_CUTS ?= 200
POWERCUT_JOBS ?= 4
powercut: deps
	$(CMAKE) -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLENWICK_SANITIZE=ON
	$(CMAKE) --build build/debug -j $(JOBS) --target plenwick e907sim cfgwriter setwriter secretwriter
	POWERCUT_CUTS=$(POWERCUT_CUTS) POWERCUT_JOBS=$(POWERCUT_JOBS) /usr/bin/python3 tools/powercut.py --build build/debug

clean:
	rm -rf build
