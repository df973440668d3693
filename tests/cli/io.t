### A reader over *in* shares its buffer with read-line; copy to *out* through a pipe writes every byte once
$ printf 'one\ntwo\nthree' | qk -e '(read-line *in*) (io/copy *in* *out*)' | cat
two
three9
[status 0]

### Lines of standard input, read lazily
$ printf 'a\nb\r\nc' | qk -e '(vec (io/line-seq *in*))'
["a" "b" "c"]
[status 0]

### A full disk fails spit, copy and write-lines with the write error
$ qk -e '(doseq [f [#(io/spit "/dev/full" "x") #(io/copy (io/string-reader "abc") "/dev/full") #(io/write-lines "/dev/full" ["a"])]] (println (try (f) (catch e (ex-message e)))))'
write /dev/full: no space left on device
write /dev/full: no space left on device
write /dev/full: no space left on device
nil
[status 0]
