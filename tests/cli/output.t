### Output lost to a full disk: the program still runs to its end, then the failure is reported and the status is 1
$ qk -e '(dotimes [i 3] (println i)) (+ 1 2)' >/dev/full
--- stderr
error: writing standard output: no space left on device
[status 1]

### A closed standard output is reported the same way
$ qk -e '(println "gone")' >&-
--- stderr
error: writing standard output: bad file descriptor
[status 1]

### A program that already failed keeps its own status
$ qk -e '(println "x") (throw (ex-info "boom" {}))' >/dev/full
--- stderr
error: writing standard output: no space left on device
[status 1]

### A reader that goes away ends an endless printer quietly
$ qk -e '(loop [] (println "y") (recur))' | head -2
y
y
[status 0]
