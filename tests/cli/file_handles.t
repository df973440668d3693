### Two read-line calls on *in* continue in one buffer; read-bytes reads past it
$ printf 'one\ntwo\nthree' | qk -e '[(read-line *in*) (read-line *in*) (read-bytes *in* 10) (read-line *in*) (read-line *in*)]'
["one" "two" nil "three" nil]
[status 0]

### *out* writes to the process's standard output, past with-out-str's capture
$ qk -e '(with-out-str (print "a") (write! *out* "b\n") (print "c"))'
b
"ac"
[status 0]

### *err* writes to standard error
$ qk -e '(write! *err* "to err\n")'
nil
--- stderr
to err
[status 0]

### flush! on a pipe fails with the system's sync error
$ qk -e '(try (flush! *out*) (catch e (ex-message e)))' | cat
"sync /dev/stdout: invalid argument"
[status 0]

### A failed write! is the path error of "write" with the system's reason
$ qk -e '(try (write! *out* "x") (catch e (write! *err* (str (ex-message e) "\n"))))' >/dev/full
--- stderr
write /dev/stdout: no space left on device
error: writing standard output: no space left on device
[status 1]

### Closing *out* keeps descriptor 1 taken: a file opened later does not receive the output, which fails and is reported at exit
$ qk -e '(close! *out*) (def f (open "x.txt" :write)) (println "lost") (close! f)'; s=$?; wc -c <x.txt; exit $s
0
--- stderr
error: writing standard output: bad file descriptor
[status 1]

### Closing *err* keeps descriptor 2 taken; later writes to it fail as on any closed handle
$ qk -e '(close! *err*) (def f (open "y.txt" :write)) (def r (try (write! *err* "e") (catch e (ex-message e)))) (close! f) (prn r)'; wc -c <y.txt
"write /dev/stderr: file already closed"
nil
0
[status 0]
