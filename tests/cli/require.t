### A namespace is found in "." by its name
$ cd proj && qk -e 'local/where'
"found in ."
[status 0]

### require finds a namespace in "."; a second require loads nothing
$ cd proj && qk uses.qk
found in .
[status 0]

### "-" in a name is tried as "_"; a file requiring itself loads once
$ cd proj && qk -e "(require 'me-too) me-too/x"
loading me-too
1
[status 0]

### A namespace that is nowhere
$ qk -e "(require 'no.such-ns)"
error: unable to load namespace no.such-ns
...
[status 1]

### QK_SOURCE_PATHS adds directories after "."
$ cd proj && QK_SOURCE_PATHS=vendor:src qk -e '[(lib.util-x/twice 2) vend/kind]'
loading lib.util-x
[4 "qk"]
[status 0]

### -source-paths hides QK_SOURCE_PATHS
$ cd proj && QK_SOURCE_PATHS=vendor qk -source-paths src -e 'vend/kind'
error: Can't resolve vend/kind in this context
...
[status 1]

### A .cljc file reads the :qk branch
$ cd proj && qk -source-paths vendor -e 'vend/kind'
"qk"
[status 0]

### deps.edn gives the search paths when neither the option nor the variable does
$ cd deps && qk -e '[app.core/answer more/v]'
[42 "from extra"]
[status 0]

### An empty -source-paths leaves "." alone, deps.edn unread
$ cd deps && qk -source-paths= -e 'app.core/answer'
error: Can't resolve app.core/answer in this context
...
[status 1]

### A namespace loads once, however often it is named
$ cd proj && qk -source-paths src -e '[(lib.util-x/twice 1) (lib.util-x/twice 2)]'
loading lib.util-x
[2 4]
[status 0]

### A file that fails to load reports on stderr; what ran before the failure stays
$ cd trouble && qk -e 'broken/before-the-error'
1
--- stderr
error: failed to load broken.qk: Syntax error reading source at (broken.qk:4:1).
unexpected end of input in the form starting at line 3, column 1
[status 0]

### A namespace file that cannot be read is reported, never loaded as empty
$ mkdir -p gone/dir.qk && cd gone && qk -e "(require 'dir)"
error: unable to load namespace dir
...
--- stderr
error: failed to load dir.qk: read dir.qk: is a directory
[status 1]

### A namespace file that exists but cannot be opened says why (a socket here: as root, a file without read permission still opens)
$ mkdir sock && cd sock && python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("unr.qk")' && qk -e "(require 'unr)"
error: unable to load namespace unr
...
--- stderr
error: failed to load unr.qk: open unr.qk: no such device or address
[status 1]

### The resolver namespace reads deps.edn paths
$ qk -e '(resolver/deps-paths "deps")'
["src" "extra"]
[status 0]

### An ns form requires from the search path and from the carried library texts
$ cd proj && qk -source-paths src -e '*ns*' main.qk
loading lib.util-x
42 from main
<ns main>
[status 0]

### Threads requiring namespaces that need each other's namespaces load them whole, every run
$ cd race && for i in $(seq 30); do qk main.qk 2>&1; echo "status $?"; done | sort | uniq -c
     30 10 11 21
     30 status 0
[status 0]

### Forms read and compiled while another thread loads a namespace stay in their own namespace
$ cd race && mkdir -p slow && { echo '(ns slow.big)'; for i in $(seq 3000); do echo "(def b$i $i)"; done; } > slow/big.qk && for i in $(seq 10); do qk background.qk 2>&1; echo "status $?"; done | sort | uniq -c
     10 1999 OK 3000 nil nil <ns user>
     10 status 0
[status 0]
