### With the precompiled bundle, core's code comes compiled: an error inside it names core's text but has none of its lines to show
$ qk -e '(into 1 [2])' | sed 's/\x1b\[[0-9;]*m//g' | grep -c -e '--> <embedded:core>' -e '^ *[0-9][0-9]* |'
1
[status 0]

### Without a bundle the core text is compiled at start-up, so the same report shows its lines
$ "$(dirname "$(readlink -f "$(command -v qk)")")/qk_nobundle" -e '(into 1 [2])' | sed 's/\x1b\[[0-9;]*m//g' | grep -c -e '--> <embedded:core>' -e '^ *[0-9][0-9]* |'
2
[status 0]

### Requiring a bundled namespace runs its chunk: nothing of its text is compiled
$ qk -e "(require 'string) (string/join 1 2)" 2>&1 | grep -c '<embedded:string>'; qk -e "(require 'string) (string/join \",\" [1 2])"
0
"1,2"
[status 0]

### A module whose code names an embedded namespace still loads that namespace when it is required
$ cd bundle && qk -c z.qkb uses_zip.qk && qk z.qkb && qk -c s.qkb uses_string.qk && qk s.qkb
[1 2]
[1 2]
1,2,3
1,2,3
[status 0]

### The same without a bundle, for a namespace that would come from it
$ cd bundle && nb="$(dirname "$(readlink -f "$(command -v qk)")")/qk_nobundle" && "$nb" -c s.qkb uses_string.qk && "$nb" s.qkb && "$nb" -c z.qkb uses_zip.qk && "$nb" z.qkb
1,2,3
1,2,3
[1 2]
[1 2]
[status 0]

### A standalone executable carries no debug information: it stays under 8 MB and prints what running its program prints
%unsanitized
$ cd aot && qk -b app hello.qk >/dev/null && [ "$(stat -c %s app)" -lt 8000000 ] && echo under 8 MB && readelf -S -W app | grep -c ' \.debug_'; ./app > ran 2>&1; echo "status $?" >> ran; qk hello.qk > direct 2>&1; echo "status $?" >> direct; cmp ran direct && cat ran
under 8 MB
0
hello from a module
42
status 0
[status 0]

### The qk command's debug information is in a file beside it that it names, where a debugger finds function names and lines
%unsanitized
$ q="$(readlink -f "$(command -v qk)")" && readelf -p .gnu_debuglink "$q" | grep -o 'qk\.debug' && test -s "$q.debug" && addr2line -f -e "$q" "0x$(nm "$q" | awk '$3 == "main" {print $1}')" | sed 's|^.*/src/|src/|; s/:[0-9][0-9]*$/:N/'
qk.debug
main
src/qk/main.cpp:N
[status 0]
