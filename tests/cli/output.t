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

### A reader that goes away ends an endless printer as command-line programs end: by SIGPIPE, status 141
$ qk -e '(loop [] (println "y") (recur))' | head -2; echo "qk: ${PIPESTATUS[0]}"
y
y
qk: 141
[status 0]

### So does a web-app build whose output's reader has gone away: it does not pass for done
$ echo '(dotimes [i 100000] (println i))' > app.qk; qk -w out app.qk | head -1; echo "qk: ${PIPESTATUS[0]}"
0
qk: 141
[status 0]

### Writing an endless sequence as JSON or Transit ends with the size error, using little more memory than the 1 GiB cap (the text's buffer never grows past it)
%unsanitized
$ ulimit -v 3200000; qk -e '(doseq [w [json/write-json transit/write]] (println (try (w (repeat (apply str (repeat 100000 "xyzw")))) (catch e (ex-message e)))))'
json: output larger than 1 GiB (an endless sequence?)
transit: output larger than 1 GiB (an endless sequence?)
nil
[status 0]
