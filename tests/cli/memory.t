### Walking a long lazy sequence with next keeps only what is still reachable: the peak resident set stays far below the whole sequence (700 MB)
$ python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 200000 else "grew")' qk -e '(defn nums [i] (lazy-seq (cons i (nums (inc i))))) (loop [s (nums 0) n 0] (if (< n 3000000) (recur (next s) (inc n)) n))'
3000000
bounded
[status 0]

### Running out of memory is an error a try catches, the forms after it run, and the REPL lives on after it
$ ulimit -v 2000000; qk -e '(prn (try (reverse (range)) (catch e [:caught (ex-message e)]))) (prn (try (into () (range)) (catch e [:caught (ex-message e)]))) (prn (try (vec (range)) (catch e [:caught (ex-message e)]))) (+ 1 2)' && printf '(count (into () (range)))\n(+ 1 2)\n' | qk 2>&1 | sed 's/\x1b\[[0-9;]*m//g' | grep -c -e '^user=> error: out of memory' -e '^user=> 3'
[:caught "out of memory"]
[:caught "out of memory"]
[:caught "out of memory"]
3
2
[status 0]

### A sequence handed to a function that consumes it is not kept alive by the caller: walking 10,000,000 elements through reduce stays far below what keeping the walked part takes (over a gigabyte)
$ ulimit -v 3000000; python3 walk_memory.py qk reduce
reduce bounded
[status 0]

### The same walk through reduce over an endless source cut by take stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk "reduce over take"
reduce over take bounded
[status 0]

### The same walk through count over filter stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk "count over filter"
count over filter bounded
[status 0]

### The same walk through nth stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk nth
nth bounded
[status 0]

### The same walk through dorun stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk dorun
dorun bounded
[status 0]

### The same walk through doseq stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk doseq
doseq bounded
[status 0]

### The same walk through some stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk some
some bounded
[status 0]

### The same walk through a let local handed to reduce stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk "let local"
let local bounded
[status 0]

### The same walk through a function that loops over its argument, called from another stays bounded
$ ulimit -v 3000000; python3 walk_memory.py qk "walk in a function"
walk in a function bounded
[status 0]
