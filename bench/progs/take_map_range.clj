(println (reduce + (take 10000000 (map inc (range)))))
