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
$ cd webapp && mkdir tmp bin && cp failing-tool bin/emcmake && cp failing-tool bin/em++ && TMPDIR=$PWD/tmp PATH=$PWD/bin:$PATH QUENK_SRC=$PWD qk -w out hello.qk; echo "status $?"; ls tmp; ls out
compiled
resolving dependencies...
status 1
--- stderr
toolchain step failed
error: cmake wasm runtime: exit status 3
ls: cannot access 'out': No such file or directory
[status 2]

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
