### Walking a long lazy sequence with next keeps only what is still reachable: the peak resident set stays far below the whole sequence (700 MB)
$ python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print("bounded" if resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 200000 else "grew")' qk -e '(defn nums [i] (lazy-seq (cons i (nums (inc i))))) (loop [s (nums 0) n 0] (if (< n 3000000) (recur (next s) (inc n)) n))'
3000000
bounded
[status 0]
