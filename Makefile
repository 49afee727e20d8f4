# Everything a developer or CI runs goes through these targets.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup build run test sanitize bench fuzz package package-test package-clean-test format clean

setup:
	@bash scripts/setup

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The application and its local stand-in only: starting it does not wait for the tests.
run: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target wrenhollow wrenhollow-devserver
	@bash scripts/run

test: build
	@bash scripts/test $(BUILD_DIR)

sanitize: setup
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWRENHOLLOW_SANITIZE=ON -DWRENHOLLOW_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@bash scripts/test $(SANITIZE_DIR)

bench: build
	@bash scripts/bench $(BUILD_DIR)

# The Debian package of a packaged-mode build: build-package/wrenhollow_<version>_amd64.deb
package: setup
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENHOLLOW_PACKAGED=ON \
	  -DWRENHOLLOW_BUILD_TESTS=OFF -DWRENHOLLOW_BUILD_BENCH=OFF
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

# Installs the package on this machine, starts it, checks its data folder, removes it again.
package-test: package
	@bash scripts/package_test

# The package on a clean Debian 12 made with debootstrap (cached in /var/cache/wrenhollow):
# installed without recommends, started under Xvfb, Depends, conffiles, modes and purge checked.
package-clean-test: package
	@bash scripts/package_clean_test

# FUZZ_SECONDS=N sets each target's time (default 180 s).
fuzz: setup
	@bash scripts/fuzz

format:
	find src tests bench tools fuzz \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) build-fuzz build-package
