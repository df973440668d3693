### Walking a long lazy sequence with next keeps only what is still reachable: the peak resident set stays far below the whole sequence (700 MB)
$ python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 200000 else "grew")' qk -e '(defn nums [i] (lazy-seq (cons i (nums (inc i))))) (loop [s (nums 0) n 0] (if (< n 3000000) (recur (next s) (inc n)) n))'
3000000
bounded
[status 0]

### A sequence handed to a function that consumes it is not kept alive by the caller: walking 10,000,000 elements through reduce, count, dorun, doseq, nth, some, a let local and a function that loops over its argument stays far below what keeping the walked part takes (over a gigabyte)
$ python3 walk_memory.py qk
reduce bounded
reduce over take bounded
count over filter bounded
dorun bounded
doseq bounded
nth bounded
some bounded
let local bounded
walk in a function bounded
[status 0]
