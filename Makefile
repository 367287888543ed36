# SPDX-License-Identifier: GPL-3.0-or-later
# The same commands as ./qivo.sh (which the README gives, since a bare machine
# has no make): `make run`, `make test`, `make build`, `make bench`.
BUILD ?= build
TYPE  ?= RelWithDebInfo
JOBS  ?= $(shell nproc)
export BUILD TYPE JOBS

.PHONY: deps build run test bench clean

deps build run test bench:
	@./qivo.sh $@

clean:
	rm -rf $(BUILD)
