### Walking a long lazy sequence with next keeps only what is still reachable: the peak resident set stays far below the whole sequence (700 MB)
%unsanitized
$ python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 200000 else "grew")' qk -e '(defn nums [i] (lazy-seq (cons i (nums (inc i))))) (loop [s (nums 0) n 0] (if (< n 3000000) (recur (next s) (inc n)) n))'
3000000
bounded
[status 0]

### Running out of memory is an error a try catches, the forms after it run, and the REPL lives on after it
%unsanitized
$ ulimit -v 2000000; qk -e '(prn (try (reverse (range)) (catch e [:caught (ex-message e)]))) (prn (try (into () (range)) (catch e [:caught (ex-message e)]))) (prn (try (vec (range)) (catch e [:caught (ex-message e)]))) (+ 1 2)' && printf '(count (into () (range)))\n(+ 1 2)\n' | qk 2>&1 | sed 's/\x1b\[[0-9;]*m//g' | grep -c -e '^user=> error: out of memory' -e '^user=> 3'
[:caught "out of memory"]
[:caught "out of memory"]
[:caught "out of memory"]
3
2
[status 0]

### The constants of code that eval compiled go when nothing uses that code any more: 400,000 distinct forms stay far below what keeping them takes (100 MB), and a function eval defined keeps its own
%unsanitized
$ python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 60000 else "grew")' qk -e "(eval '(defn kept [] [:kept \"text\" 42])) (loop [i 0] (when (< i 400000) (eval (list '+ i 1)) (recur (inc i)))) (kept)"
[:kept "text" 42]
bounded
[status 0]

### A program that does next to nothing stays small, given with -e and as a file: start-up touches about 6 MB, the bound is 10 MB
%unsanitized
$ printf '(println "hi")\n' > small.qk; for a in '-e nil' small.qk; do /usr/bin/time -f %M -o peak qk $a >/dev/null; [ "$(tail -1 peak)" -lt 10240 ] && echo small || echo "grew: $(tail -1 peak) KB"; done
small
small
[status 0]

### load-string compiles over a pool of its own too: 400,000 distinct texts stay far below what keeping their constants takes (100 MB), and a function they define keeps its own
%unsanitized
$ python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 60000 else "grew")' qk -e "(load-string \"(defn kept [] [:kept \\\"text\\\" 42])\") (dotimes [i 400000] (load-string (str \"(+ 1 \" i \")\"))) (kept)"
[:kept "text" 42]
bounded
[status 0]

### So does each REPL line: 300,000 distinct lines stay far below what keeping their constants takes (55 MB)
%unsanitized
$ python3 -c 'import resource, subprocess, sys; lines = "(defn kept [] [:kept 42])\n" + "".join("(+ 1 %d)\n" % i for i in range(300000)) + "(kept)\n"; r = subprocess.run(sys.argv[1:], input=lines.encode(), capture_output=True, check=True); print(r.stdout.decode().split("user=> ")[-2].strip()); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 45000 else "grew")' qk
[:kept 42]
bounded
[status 0]
