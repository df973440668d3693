### -c compiles (running the program once) and the module runs from another directory
$ cd aot && qk -c hello.qkb hello.qk && mkdir elsewhere && cd elsewhere && qk ../hello.qkb
hello from a module
42
hello from a module
42
[status 0]

### A module carries the namespaces the program loaded from files: they run first
$ cd aot && qk -c shop.qkb shop/core.qk >/dev/null && rm -r shop && qk shop.qkb
loading shop.util
total 30
[status 0]

### A program without a namespace form is written under "user"
$ cd aot && qk -c nons.qkb nons.qk >/dev/null && rm -r shop && qk -e '(+ 1 2)' nons.qkb
loading shop.util
user sees 10
3
[status 0]

### The main namespace is written once and runs last, even when a cycle of requires loaded it first
$ cd aot && qk -c cyc.qkb cyc/main.qk >/dev/null && qk cyc.qkb
helper body
main body
main body
[status 0]

### Only a name ending exactly in .qkb is run as a module
$ cd aot && qk -c hello.QKB hello.qk >/dev/null; set -o pipefail; qk hello.QKB | sed 's/\x1b\[[0-9;]*m//g' | cut -c1-24
error: Can't resolve QKB
[status 1]

### -c needs exactly one input file, checked before anything runs
$ cd aot && qk -c out.qkb hello.qk nons.qk; ls out.qkb
--- stderr
error: -c requires exactly one input file
ls: cannot access 'out.qkb': No such file or directory
[status 2]

### -c and -b together: only the module is written
$ cd aot && qk -c both.qkb -b both hello.qk >/dev/null; ls both*
both.qkb
[status 0]

### A program that fails while compiling leaves an existing output as it was, and no temporary file
$ cd aot && echo keep > out.qkb && echo '(println "runs") (/ 1 0)' > bad.qk; qk -c out.qkb bad.qk; cat out.qkb; ls -a | grep -c tmp
runs
keep
0
--- stderr
error: divide by zero
...
[status 1]

### A constant the format cannot carry fails the write and keeps the old output
$ cd aot && echo keep > out.qkb && qk -c out.qkb ratio.qk; cat out.qkb; ls -a | grep -c tmp
keep
0
--- stderr
error: unsupported value type for serialization: *vm.Ratio
[status 1]

### -c and -b killed by SIGTERM while writing their output keep the old output and leave no temporary file
$ cd aot && echo keep > out && for mode in -c -b; do env --default-signal=TERM strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=20s qk $mode out hello.qk > /dev/null 2>&1 & s=$!; for i in $(seq 400); do ls -a | grep -q '^[.]out[.]tmp-' && break; sleep 0.05; done; kill -TERM $(cat /proc/$s/task/$s/children); { wait $s; } 2>/dev/null; echo "$mode status $?"; cat out; ls -a | grep tmp | wc -l; done
-c status 143
keep
0
-b status 143
keep
0
[status 0]

### The module file gets the usual permissions; an existing one keeps its own
$ cd aot && umask 022 && qk -c new.qkb hello.qk >/dev/null && touch old.qkb && chmod 600 old.qkb && qk -c old.qkb hello.qk >/dev/null && stat -c '%a %n' new.qkb old.qkb
644 new.qkb
600 old.qkb
[status 0]

### A damaged module: the report and status 1, nothing of it runs
$ cd aot && printf 'QKB\001\002\000\000\000\000\001\001\002\143\000\000\000\004\000\000\000\000\000' > bad.qkb && qk bad.qkb
error: decoding bad.qkb: ExecutionError: invalid bytecode in chunk 0 at address 0: unknown opcode
[status 1]

### A module that is not one at all
$ cd aot && echo '(println 1)' > notmodule.qkb && qk notmodule.qkb
error: decoding notmodule.qkb: invalid magic bytes: 28707269
[status 1]

### -b makes a standalone executable that runs its program and ignores every option
$ cd aot && qk -b app hello.qk >/dev/null && stat -c '%a' app && ./app -v -e '(+ 1 2)' --no-such-option
755
hello from a module
42
[status 0]

### A standalone executable found through a relative name still runs its own program
$ cd aot && qk -b app hello.qk >/dev/null && mkdir sub && cp app sub/app && cd sub && ../app
hello from a module
42
[status 0]

### -b again onto a standalone executable replaces its module: the base part stays byte-identical
$ cd aot && qk -b app hello.qk >/dev/null && qk -bundle-base app -b app2 nons.qk >/dev/null && ./app2 && cmp <(head -c $(stat -c %s "$(readlink -f "$(command -v qk)")") app2) "$(command -v qk)" && echo same base
loading shop.util
user sees 10
same base
[status 0]

### -b refuses to write onto its base executable
$ cd aot && cp "$(command -v qk)" base && cp base base.orig && qk -bundle-base base -b base hello.qk; s=$?; cmp base base.orig && echo base untouched; exit $s
base untouched
--- stderr
error: bundle output base is the base executable base
[status 1]

### -c and -b refuse to write onto the program's own source
$ cd aot && cp hello.qk h.qk && qk -c h.qk h.qk; a=$?; qk -b ./h.qk h.qk; b=$?; cmp hello.qk h.qk && echo source untouched $a $b
source untouched 1 1
--- stderr
error: output h.qk is the input file h.qk
error: output ./h.qk is the input file h.qk
[status 0]

### A standalone program that fails reports on stderr with status 1
$ cd aot && qk -b late latefail.qk >/dev/null && ./late
program starts
--- stderr
error: divide by zero
...
[status 1]

### A trailer whose length does not fit the file is no module: the executable starts normally
$ cp "$(command -v qk)" fake && printf '\377\377\377\377\377\377\377\177QKBX' >> fake && ./fake -e '(+ 1 2)' && cp "$(command -v qk)" wrap && printf '\370\377\377\377\377\377\377\377QKBX' >> wrap && ./wrap -e '(+ 3 4)'
3
7
[status 0]

### Bundling onto such a base copies all of it
$ cd aot && cp "$(command -v qk)" fake && printf '\377\377\377\377\377\377\377\177QKBX' >> fake && qk -bundle-base fake -b out hello.qk >/dev/null && ./out && cmp -n $(stat -c %s fake) fake out && echo whole base
hello from a module
42
whole base
[status 0]

### The name a process was started under counts only when it holds a "/"
$ cd aot && qk -b app hello.qk >/dev/null && (exec -a app qk -e '(+ 1 2)') && (exec -a ./app qk -e '(+ 1 2)')
3
hello from a module
42
[status 0]

### A standalone program's namespace that fails to load
$ cd aot && printf '(ns shop.util)\n(def price (fn* [n] (* n 10)))\n(if *compiling-aot* nil (/ 1 0))\n' > shop/util.qk && qk -b shopapp shop/core.qk >/dev/null && ./shopapp
--- stderr
error: loading namespace shop.util: ExecutionError: calling /
	caused by divide by zero
[status 1]

### The trailer holds the module's length, little-endian, and the module is the one -c writes
$ cd aot && qk -c h.qkb hello.qk >/dev/null && qk -b app hello.qk >/dev/null && n=$(stat -c %s h.qkb) && [ "$(tail -c 12 app | od -An -tu8 -N8 | tr -d ' ')" = "$n" ] && tail -c 4 app && echo && tail -c $((n + 12)) app | head -c "$n" | cmp - h.qkb && echo same module
QKBX
same module
[status 0]

### A program that requires only embedded namespaces is one main chunk without a namespace table
$ cd aot && printf "(require 'string)\n(println (string/join [1 2]))\n" > embedded.qk && qk -c e.qkb embedded.qk && tail -c 1 e.qkb | od -An -tx1 && mkdir far && cd far && qk ../e.qkb
12
 00
12
[status 0]

### A failing -b leaves an existing output as it was, and no temporary file
$ cd aot && echo keep > app && echo '(/ 1 0)' > bad.qk && qk -b app bad.qk; cat app; ls -a | grep -c tmp
keep
0
--- stderr
error: divide by zero
...
[status 1]

### A module whose namespace fails to load: the report and status 1
$ cd aot && printf '(ns shop.util)\n(def price (fn* [n] (* n 10)))\n(if *compiling-aot* nil (/ 1 0))\n' > shop/util.qk && qk -c shop.qkb shop/core.qk >/dev/null && qk shop.qkb
error: loading namespace shop.util: ExecutionError: calling /
...
[status 1]

### Protocols, multimethods and records defined by the program keep working from its module
$ cd aot && qk -c types.qkb types.qk && mkdir far && cd far && qk ../types.qkb
hi bob 9 1
hi bob 9 1
[status 0]

### -c and -b refuse an output that is not a regular file, and leave it as it was
$ cd aot && mkfifo pipe && qk -c pipe hello.qk; a=$?; qk -b pipe hello.qk; b=$?; test -p pipe && echo still a fifo $a $b
still a fifo 1 1
--- stderr
error: output pipe is not a regular file
error: output pipe is not a regular file
[status 0]

### A symlinked output is written through to the file it names, even one that does not exist yet
$ cd aot && mkdir out && ln -s out/m.qkb link.qkb && ln -s m.qkb out/again.qkb && qk -c link.qkb hello.qk >/dev/null && test -L link.qkb && qk out/m.qkb && qk -c out/again.qkb hello.qk >/dev/null && test -L out/again.qkb && ls out
hello from a module
42
again.qkb
m.qkb
[status 0]

### -b's output is executable whatever the file it replaces was
$ cd aot && umask 022 && touch prog && chmod 600 prog && qk -b prog hello.qk >/dev/null && stat -c '%a %n' prog && ./prog
755 prog
hello from a module
42
[status 0]

### -bundle-base must name an executable regular file
$ cd aot && touch plain && qk -bundle-base plain -b p1 hello.qk; qk -bundle-base . -b p2 hello.qk; ls p1 p2 2>/dev/null; exit 0
--- stderr
error: bundle base plain is not an executable regular file
error: bundle base . is not an executable regular file
[status 0]
