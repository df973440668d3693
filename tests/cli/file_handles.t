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
