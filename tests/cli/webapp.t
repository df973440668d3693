### -w needs exactly one input file, checked before anything runs
$ cd webapp && qk -w out; echo "status $?"; qk -w out hello.qk hello.qk; echo "status $?"; ls out
status 1
status 1
--- stderr
error: -w requires exactly one input file
error: -w requires exactly one input file
ls: cannot access 'out': No such file or directory
[status 2]

### A failing toolchain step fails the build: no output directory, no temporary directory left
$ cd webapp && mkdir tmp bin && cp failing-tool bin/emcmake && cp failing-tool bin/em++ && TMPDIR=$PWD/tmp XDG_CACHE_HOME=$PWD/cache PATH=$PWD/bin:$PATH QUENK_SRC=$PWD qk -w out hello.qk 2>/dev/null; echo "status $?"; ls tmp; ls out
compiled
resolving dependencies...
status 1
--- stderr
ls: cannot access 'out': No such file or directory
[status 2]

### A failed step shows the tail of what it printed on both streams and names its full log (a failed link's is kept in the cache); the toolchain's modules follow a NODE_PATH of the user's own
$ cd webapp && mkdir bin tmp && cp fake-tool bin/cmake && export TMPDIR=$PWD/tmp XDG_CACHE_HOME=$PWD/cache PATH=$PWD/bin:$PATH QUENK_SRC=$PWD FAKE_DIR=$PWD NODE_PATH=/home/me/js && cp failing-tool bin/emcmake && qk -w out hello.qk 2>&1 | sed -E "s#$PWD#.#; s/-[0-9a-f]{16}[.]/-H./"; cp fake-tool bin/emcmake && cp failing-tool bin/em++ && qk -w out hello.qk 2>&1 | sed -E "s#$PWD#.#"; cat cache/qk/wasm-app-build.log; ls tmp; ls out
compiled
resolving dependencies...
step output: NODE_PATH=/home/me/js:/usr/share/nodejs
toolchain step failed
error: cmake wasm runtime: exit status 3 (full log: ./cache/qk/wasm-runtime-H.log)
compiled
resolving dependencies...
building wasm...
step output: NODE_PATH=/home/me/js:/usr/share/nodejs
toolchain step failed
error: em++ build wasm: exit status 3 (full log: ./cache/qk/wasm-app-build.log)
step output: NODE_PATH=/home/me/js:/usr/share/nodejs
toolchain step failed
--- stderr
ls: cannot access 'out': No such file or directory
[status 2]

### Two first builds at once: the second waits for the first to build the runtime, which is configured once, and both succeed
$ cd webapp; mkdir bin; for t in emcmake cmake em++; do cp fake-tool bin/$t; done; export XDG_CACHE_HOME=$PWD/cache PATH=$PWD/bin:$PATH QUENK_SRC=$PWD FAKE_DIR=$PWD FAKE_CONFIGURE='for i in $(seq 200); do grep -q waiting "$FAKE_DIR/b.out" && exit; sleep 0.1; done'; (qk -w a hello.qk > a.out 2>&1; echo "first $?" > a.status) & for i in $(seq 400); do [ -e configured ] && break; sleep 0.05; done; qk -w b hello.qk > b.out 2>&1; echo "second $?"; wait; cat a.status; wc -l < configured; grep -c "^waiting for another build of the runtime[.][.][.]$" b.out; ls a b
second 0
first 0
1
1
a:
coi-serviceworker.js
index.html

b:
coi-serviceworker.js
index.html
[status 0]

### A build killed by SIGTERM or SIGHUP during a toolchain step stops the step's processes and removes its temporary directory
$ cd webapp && mkdir bin tmp && cp fake-tool bin/emcmake && export TMPDIR=$PWD/tmp XDG_CACHE_HOME=$PWD/cache PATH=$PWD/bin:$PATH QUENK_SRC=$PWD FAKE_DIR=$PWD FAKE_CONFIGURE='sleep 300 & echo $! > "$FAKE_DIR/grandchild"; wait' && for sig in TERM HUP; do rm -f configured grandchild; env --default-signal=TERM,HUP qk -w out hello.qk > /dev/null & pid=$!; for i in $(seq 400); do [ -s grandchild ] && break; sleep 0.05; done; kill -$sig $pid; { wait $pid; } 2>/dev/null; echo "status $?"; for p in $(sed 's/configure //' configured) $(cat grandchild); do if ps -o stat= -p $p | grep -qv Z; then echo "$p still running"; kill -9 $p; else echo stopped; fi; done; ls tmp; done
status 143
stopped
stopped
status 129
stopped
stopped
[status 0]

### A build whose standard output is a pipe nobody reads dies of SIGPIPE at its first progress line, leaving no temporary directory and no output
$ cd webapp && mkdir bin tmp && for t in emcmake cmake em++; do cp fake-tool bin/$t; done && echo '(def quiet 1)' > quiet.qk && TMPDIR=$PWD/tmp XDG_CACHE_HOME=$PWD/cache PATH=$PWD/bin:$PATH QUENK_SRC=$PWD FAKE_DIR=$PWD python3 -c 'import os, subprocess, sys; r, w = os.pipe(); os.close(r); print("status", subprocess.call(sys.argv[1:], stdout=w))' qk -w out quiet.qk; ls tmp; ls out
status -13
--- stderr
ls: cannot access 'out': No such file or directory
[status 2]

### The output line names the page by a clean path
$ cd webapp && mkdir bin && for t in emcmake cmake em++; do cp fake-tool bin/$t; done && XDG_CACHE_HOME=$PWD/cache PATH=$PWD/bin:$PATH QUENK_SRC=$PWD FAKE_DIR=$PWD qk -w out/ hello.qk | sed -E 's/\([0-9]+\.[0-9] MB\)/(N MB)/' && ls out
compiled
resolving dependencies...
building wasm...
compressing...
output: out/index.html (N MB)
coi-serviceworker.js
index.html
[status 0]

### Without a source tree (and no prebuilt runtime) the build stops before any toolchain step
$ cd webapp && mkdir tmp && cp "$(readlink -f "$(command -v qk)")" ./qk-copy && TMPDIR=$PWD/tmp ./qk-copy -w out hello.qk; echo "status $?"; ls tmp; ls out
compiled
status 1
--- stderr
error: cannot find quenk source tree (dev build); set QUENK_SRC or run from source directory
ls: cannot access 'out': No such file or directory
[status 2]

### A program that fails to compile is reported as the build's error; nothing is made
$ cd webapp && mkdir tmp && echo '(println "runs") (/ 1 0)' > bad.qk && TMPDIR=$PWD/tmp qk -w out bad.qk; echo "status $?"; ls tmp; ls out
runs
status 1
--- stderr
error: ExecutionError: calling /
	caused by divide by zero
ls: cannot access 'out': No such file or directory
[status 2]

### A constant the module format cannot carry fails the encoding step
$ cd aot && mkdir tmp && TMPDIR=$PWD/tmp qk -w out ratio.qk; echo "status $?"; ls tmp; ls out
status 1
--- stderr
error: encoding qkb: unsupported value type for serialization: *vm.Ratio
ls: cannot access 'out': No such file or directory
[status 2]
