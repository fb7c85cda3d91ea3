# The two commands of a fresh clone: `make demo` and `make test` (see README.md).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_PACKAGES := cmake g++ make libpng-dev libgdal-dev libproj-dev libsqlite3-dev nlohmann-json3-dev libcsv-dev libxxhash-dev
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev gdal-bin python3-gdal snakemake git mount slurmctld slurmd slurm-client munge
# The peers topoprep-dem's results are compared with (SAGA's filling, GRASS's catchments);
# their tests are skipped where they cannot be installed.
TEST_PEERS := saga grass-core

.PHONY: all build demo install test test-normal test-sanitized bench fuzz format clean
PREFIX ?= $(HOME)/.local

all: build

build:
	@tools/ensure-packages $(BUILD_PACKAGES)
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTOPOPREP_TESTS=OFF >/dev/null
	cmake --build build/release -j $(JOBS)

# Runs topoprep on the bundled sample tile in a scratch working directory.
demo: build
	@rm -rf build/demo && mkdir -p build/demo/output/arcgis
	@cp -r examples/sample/input build/demo/input && cp examples/sample/clipArea.dat build/demo/
	cd build/demo && ../release/topoprep </dev/null
	@echo
	cd build/demo && ../release/topoprep-view --vrt
	@echo
	@echo
	cd build/demo && ../release/topoprep-catchment --gauge 135.1068 35.0262 --area 17 gauge
	@echo
	cd build/demo/gauge && ../../release/topoprep </dev/null >topoprep.log && ../../release/topoprep-view --vrt --vector
	@echo
	cd build/demo && ../release/topoprep-dem input/n35e135_elv.asc dem/sample
	@echo
	@echo "Outputs are in $(CURDIR)/build/demo/output and $(CURDIR)/build/demo/output/arcgis"
	@echo "Pictures (and VRT files for the .bin rasters) are in $(CURDIR)/build/demo/output/quicklook"
	@echo "The gauge's working directory (catchment.json, catchment.asc, catchment.gpkg for a GIS,"
	@echo "topoprep's outputs and pictures, rivers.gpkg, transcript topoprep.log) is $(CURDIR)/build/demo/gauge"
	@echo "The dataset topoprep-dem made from the sample's elevation is $(CURDIR)/build/demo/dem/sample_*"
	@echo
	@echo "To type the programs by name: make install (into $(PREFIX)/bin, no root needed), or"
	@echo "  export PATH=\"$(CURDIR)/build/release:\$$PATH\""

# The programs into $(PREFIX)/bin (PREFIX=/usr/local as root, say).
install: build
	cmake --install build/release --prefix "$(PREFIX)" >/dev/null
	@echo "Installed topoprep, topoprep-view, topoprep-view-gis, topoprep-catchment and topoprep-dem in $(PREFIX)/bin"
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; \
	  *) echo "$(PREFIX)/bin is not on PATH: export PATH=\"$(PREFIX)/bin:\$$PATH\" (and add that line to ~/.profile)" ;; esac

test: test-normal test-sanitized

test-normal:
	@tools/ensure-packages $(TEST_PACKAGES)
	@tools/ensure-packages --optional $(TEST_PEERS)
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-sanitized:
	@tools/ensure-packages $(TEST_PACKAGES)
	@tools/ensure-packages --optional $(TEST_PEERS)
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTOPOPREP_SANITIZE=ON >/dev/null
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

# Whole runs on generated 1200, 3600 and 6000 tiles against GDAL clipping the same window,
# the tokenizer and formatter micro-benchmarks (see bench/run-bench for its settings), and
# topoprep-catchment on the 3600 tile's GeoTIFFs, on a 43200 x 43200 mosaic of them and
# beside GRASS GIS when grass-core can be installed (bench/run-catchment-bench), and
# topoprep-dem on ETOPO5 upsampled to 37 million cells, beside GRASS's r.watershed
# (bench/run-dem-bench) and in tiles through examples/dem/Snakefile on a 43200 x 43200
# mosaic (bench/run-dem-tiles-bench), and how often a gauge lands on its own river, on the sample tile
# and on GRASS-made directions of ETOPO5's relief (bench/run-allocation-bench).
bench:
	@tools/ensure-packages $(BUILD_PACKAGES) gdal-bin python3-gdal libbenchmark-dev time ferret-datasets snakemake
	@tools/ensure-packages --optional grass-core
	@tools/ensure-packages --optional saga
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOPOPREP_TESTS=OFF -DTOPOPREP_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	bench/run-bench build/bench
	bench/run-catchment-bench build/bench
	bench/run-dem-bench build/bench
	bench/run-dem-tiles-bench build/bench
	bench/run-allocation-bench build/bench

# libFuzzer harnesses under AddressSanitizer and UndefinedBehaviorSanitizer, FUZZ_SECONDS
# each (FUZZ_HARNESSES to pick some); `make test` replays their committed corpora.
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES ?=
fuzz:
	@tools/ensure-packages $(BUILD_PACKAGES) clang-14 libclang-rt-14-dev
	cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTOPOPREP_TESTS=OFF -DTOPOPREP_FUZZ=ON >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	tools/run-fuzzers build/fuzz $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
